#include "app/profile_files.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

namespace quorvane::app {
namespace {

constexpr std::string_view sqlite_magic{"SQLite format 3\0", 16};
constexpr std::size_t sqlite_header_size = 100;
// Beside a database, SQLite's journal (rollback or write-ahead) and the
// write-ahead log's index.
constexpr std::array<std::string_view, 3> journal_suffixes{"-journal", "-wal", "-shm"};
// More files set aside in one second than anyone makes by hand.
constexpr unsigned max_attempts = 100;

// The checks SQLite makes of the header before it reads anything else; a
// file that fails one is "not a database" to it.
bool is_sqlite_database(std::string_view start) {
  if (start.empty()) return true;
  // A shorter file is read as a header padded with zeros: no page size.
  if (start.size() < sqlite_header_size || !start.starts_with(sqlite_magic)) return false;
  const auto byte = [start](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(start[at]));
  };
  // Big-endian at 16, where 1 stands for 65536.
  const std::uint32_t page_size = byte(16) << 8 | byte(17) << 16;
  const bool page_size_valid =
      page_size >= 512 && page_size <= 65536 && (page_size & (page_size - 1)) == 0;
  const std::uint32_t read_version = byte(19);
  // Payload fractions, fixed since SQLite 3.6.
  const bool fractions_valid = byte(21) == 64 && byte(22) == 32 && byte(23) == 32;
  // The reserved space at the end of each page leaves room for cells.
  return page_size_valid && read_version <= 2 && fractions_valid && page_size - byte(20) >= 480;
}

bool is_json_object(std::string_view start) {
  if (start.empty()) return true;
  return nlohmann::json::parse(start.begin(), start.end(), nullptr, false).is_object();
}

// Why a file that is there is not ours to judge or move; nothing when it is.
std::optional<std::string> not_ours(const platform::FileStart& found) {
  using platform::FileFinding;
  switch (found.finding) {
    case FileFinding::readable:
    case FileFinding::missing:
      return std::nullopt;
    case FileFinding::symbolic_link:
      return "it is a symbolic link";
    case FileFinding::not_a_file:
      return "it is not a file";
    case FileFinding::foreign_owner:
      return "it belongs to another user";
    case FileFinding::unreadable:
      return "it cannot be read: " + found.reason;
  }
  return std::nullopt;
}

std::string quoted(const std::filesystem::path& path) {
  return "\"" + path.string() + "\"";
}

std::string utc_stamp(std::chrono::sys_seconds when) {
  const auto day = std::chrono::floor<std::chrono::days>(when);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss time(when - day);
  std::array<char, 64> text{};
  std::snprintf(text.data(), text.size(), "%04d%02u%02uT%02d%02d%02dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
  return text.data();
}

// Under the first free name of this second.
std::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& file,
                                                             std::chrono::sys_seconds now) {
  for (unsigned attempt = 1; attempt <= max_attempts; ++attempt) {
    std::filesystem::path target = set_aside_name(file, now, attempt);
    auto moved = platform::move_file_aside(file, target);
    if (!moved) return std::unexpected(moved.error());
    if (*moved) return target;
  }
  return std::unexpected("every name for this second is taken");
}

// The journals hold pages of the damaged database: replayed into the new one
// they would damage it again. Under the set-aside name SQLite finds them
// with their database.
void move_journals_along(const std::filesystem::path& file, const std::filesystem::path& aside,
                         std::vector<std::string>& notes) {
  for (const auto suffix : journal_suffixes) {
    std::filesystem::path journal = file;
    journal += suffix;
    std::filesystem::path target = aside;
    target += suffix;
    const auto found = platform::read_file_start(journal, 0);
    if (!found) {
      notes.push_back("could not check " + quoted(journal) + ": " + found.error());
      continue;
    }
    if (found->finding == platform::FileFinding::missing) continue;
    if (const auto reason = not_ours(*found)) {
      notes.push_back("left " + quoted(journal) + " as it is: " + *reason);
      continue;
    }
    const auto moved = platform::move_file_aside(journal, target);
    if (!moved) {
      notes.push_back("could not set aside " + quoted(journal) + ": " + moved.error());
    } else if (!*moved) {
      notes.push_back("could not set aside " + quoted(journal) + ": " + quoted(target) +
                      " is taken");
    } else {
      notes.push_back("set aside " + quoted(journal) + " as " + quoted(target) +
                      " with its database");
    }
  }
}

}  // namespace

std::size_t bytes_to_judge(StoreFormat format) {
  // The answers' reader reads the whole file; so does its judge.
  return format == StoreFormat::sqlite ? sqlite_header_size
                                       : std::numeric_limits<std::size_t>::max();
}

bool is_readable_store(StoreFormat format, std::string_view start) {
  return format == StoreFormat::sqlite ? is_sqlite_database(start) : is_json_object(start);
}

Decision decide(StoreFormat format, const platform::FileStart& found) {
  if (found.finding == platform::FileFinding::missing) return {};
  if (auto reason = not_ours(found)) {
    return {.verdict = Verdict::leave_alone, .reason = std::move(*reason)};
  }
  if (is_readable_store(format, found.bytes)) return {};
  return {.verdict = Verdict::set_aside,
          .reason = format == StoreFormat::sqlite ? "it is not an SQLite database"
                                                  : "it is not a JSON object"};
}

std::filesystem::path set_aside_name(const std::filesystem::path& file,
                                     std::chrono::sys_seconds when, unsigned attempt) {
  std::filesystem::path name = file;
  name += ".damaged-" + utc_stamp(when);
  if (attempt > 1) name += "." + std::to_string(attempt);
  return name;
}

std::vector<std::string> set_aside_damaged_files(const std::vector<OwnedFile>& files,
                                                 std::chrono::sys_seconds now) {
  std::vector<std::string> notes;
  for (const auto& [path, format] : files) {
    const auto found = platform::read_file_start(path, bytes_to_judge(format));
    if (!found) {
      notes.push_back("could not check " + quoted(path) + ": " + found.error());
      continue;
    }
    const Decision decision = decide(format, *found);
    if (decision.verdict == Verdict::leave_alone) {
      notes.push_back("left " + quoted(path) + " as it is: " + decision.reason);
    }
    if (decision.verdict != Verdict::set_aside) continue;
    const auto aside = move_aside(path, now);
    if (!aside) {
      notes.push_back("could not set aside " + quoted(path) + ": " + aside.error());
      continue;
    }
    notes.push_back("set aside " + quoted(path) + " as " + quoted(*aside) + ": " + decision.reason +
                    "; a new one is started");
    if (format == StoreFormat::sqlite) move_journals_along(path, *aside, notes);
  }
  return notes;
}

}  // namespace quorvane::app
