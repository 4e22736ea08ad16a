/*
 * Reads an unread count or an unread mark out of a page title. The title is trimmed first; then a
 * bracketed number at its start is tried, next one at its end, and a bullet or star last. The
 * first number found settles the answer, so "(0) Inbox (3)" yields nothing unread.
 */
#include "integration/unread_count.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <optional>

namespace quorvane::integration {
namespace {

constexpr std::size_t longest_count = 4;
// "•" (U+2022) in UTF-8, and the ASCII star.
constexpr std::array<std::string_view, 2> unread_marks{"\xE2\x80\xA2", "*"};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

// What stands between the brackets: "3", "42", or "99+" for at least 99.
std::optional<std::uint32_t> count_in(std::string_view text) {
  // "99+" becomes 99; a lone "+" is left empty and refused below.
  if (text.ends_with('+')) text.remove_suffix(1);
  if (text.empty() || text.size() > longest_count ||
      !std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint32_t count = 0;
  // At most four digits get this far, so the value is 9999 at most and the conversion can neither
  // fail nor overflow.
  std::from_chars(text.data(), text.data() + text.size(), count);
  return count;
}

std::optional<std::uint32_t> leading_count(std::string_view title) {
  if (title.empty() || (title.front() != '(' && title.front() != '[')) return std::nullopt;
  const std::size_t close = title.find(title.front() == '(' ? ')' : ']');
  if (close == std::string_view::npos) return std::nullopt;
  if (close + 1 < title.size() && !is_space(title[close + 1])) return std::nullopt;
  // "()" puts close at 1, so the slice is empty and gives no count.
  return count_in(title.substr(1, close - 1));
}

std::optional<std::uint32_t> trailing_count(std::string_view title) {
  if (!title.ends_with(')')) return std::nullopt;
  // The last opening bracket counts: "Team (a) (3)" has it at 9, and the slice of 12 - 9 - 2 = 1
  // character is "3".
  const std::size_t open = title.rfind('(');
  if (open == std::string_view::npos) return std::nullopt;
  if (open > 0 && !is_space(title[open - 1])) return std::nullopt;
  return count_in(title.substr(open + 1, title.size() - open - 2));
}

bool marked(std::string_view title) {
  return std::ranges::any_of(unread_marks, [title](std::string_view mark) {
    return title.size() > mark.size() && title.starts_with(mark) && is_space(title[mark.size()]);
  });
}

}  // namespace

Unread unread_from_title(std::string_view title) {
  title = trimmed(title);
  auto count = leading_count(title);
  if (!count) count = trailing_count(title);
  if (count) {
    return *count == 0 ? Unread{} : Unread{.kind = Unread::Kind::counted, .count = *count};
  }
  return marked(title) ? Unread{.kind = Unread::Kind::marked} : Unread{};
}

}  // namespace quorvane::integration
