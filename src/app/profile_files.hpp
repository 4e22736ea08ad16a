// The files of a web view's profile that the program itself names (not the
// engine's site storage). One its reader cannot read stays broken for good:
// a cookie store that is not a database loses every cookie set afterwards,
// and the user is signed out at every start. So at start, before the web
// view opens them, such a file is moved aside under a dated name, kept for
// whoever wants to look at it, and a new one is started.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.hpp"

namespace quorvane::app {

enum class StoreFormat {
  // An SQLite 3 database: the cookie store.
  sqlite,
  // A JSON object: the remembered permission answers.
  json_object,
};

struct OwnedFile {
  std::filesystem::path path;
  StoreFormat format;
};

// How many bytes from a file's start `is_readable_store` needs.
std::size_t bytes_to_judge(StoreFormat format);

// Whether a file starting with `start` can be read as `format`. An empty
// file can: it is a new one.
bool is_readable_store(StoreFormat format, std::string_view start);

enum class Verdict { keep, set_aside, leave_alone };

struct Decision {
  Verdict verdict = Verdict::keep;
  // Why it is set aside or left alone: "it is not an SQLite database".
  std::string reason;
  friend bool operator==(const Decision&, const Decision&) = default;
};

// What to do with a file, from what was found at its path. Only a readable
// file of this user is ours to judge and move.
Decision decide(StoreFormat format, const platform::FileStart& found);

// "<file>.damaged-20261218T131500Z" for the first file set aside that
// second, then "….2", "….3".
std::filesystem::path set_aside_name(const std::filesystem::path& file,
                                     std::chrono::sys_seconds when, unsigned attempt);

// Moves each damaged file aside, never over an earlier one, and makes it
// private; a database's journal files go with it. Returns one line for
// standard error per file moved, left alone or that could not be moved.
std::vector<std::string> set_aside_damaged_files(const std::vector<OwnedFile>& files,
                                                 std::chrono::sys_seconds now);

}  // namespace quorvane::app
