// What a chat page's document title says is waiting. Web chat services put
// their unread count there ("(3) Inbox", "[3] Inbox", "Inbox (3)") or, when
// they do not count, a mark ("• Inbox", "* Inbox"); the window keeps its own
// title, so the title is read, never shown.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvane::integration {

struct Unread {
  enum class Kind { nothing, marked, counted };
  Kind kind = Kind::nothing;
  // With `counted`: 1 to 9999.
  std::uint32_t count = 0;
  friend bool operator==(const Unread&, const Unread&) = default;
};

// A leading "(N)" or "[N]", or a trailing "(N)", each set apart from the rest
// by a space, with N of one to four digits ("N+", as in "(99+)", counts N);
// otherwise a leading "•" or "*" followed by a space. A count of 0 is
// nothing unread; numbers in other places ("Room 101", "(1 of 3)") are not
// counts.
Unread unread_from_title(std::string_view title);

}  // namespace quorvane::integration
