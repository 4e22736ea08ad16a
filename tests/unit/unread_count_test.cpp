#include "integration/unread_count.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::integration {
namespace {

constexpr Unread nothing{};
constexpr Unread marked{.kind = Unread::Kind::marked};
constexpr Unread counted(std::uint32_t count) {
  return {.kind = Unread::Kind::counted, .count = count};
}

TEST(UnreadCount, ComesFromTheShapesChatServicesGiveTheirTitles) {
  struct Case {
    std::string title;
    Unread expected;
  };
  for (const Case& c : std::vector<Case>{
           // Counts before the name, in either bracket, or after it.
           {"(3) Quorvane", counted(3)},
           {"(12) WhatsApp", counted(12)},
           {"[3] Element | General", counted(3)},
           {"Quorvane (3)", counted(3)},
           {"Inbox (9999)", counted(9999)},
           {"(3)", counted(3)},
           {"  (3) Quorvane  ", counted(3)},
           // "At least": the launcher shows the number given.
           {"(99+) Discord | #general", counted(99)},
           // A count and a mark: the count says more.
           {"(2) * Town Square - Mattermost", counted(2)},
           // Something unread, not counted.
           {"\xE2\x80\xA2 Discord | #general", marked},
           {"* Slack | general | Team", marked},
           // Nothing unread.
           {"Quorvane", nothing},
           {"", nothing},
           {"(0) Quorvane", nothing},
           {"Quorvane (0)", nothing},
           // Numbers that are not counts.
           {"Room 101", nothing},
           {"2024 plans", nothing},
           {"(1 of 3) Photos", nothing},
           {"Photos (1 of 3)", nothing},
           {"Inbox (3) - me@example.org - Mail", nothing},
           {"(3 new) Quorvane", nothing},
           {"(-1) Quorvane", nothing},
           {"(10000) Quorvane", nothing},
           {"Meeting (UTC)", nothing},
           // Brackets or marks run into a word.
           {"(3)Quorvane", nothing},
           {"Quorvane(3)", nothing},
           {"*nix tips", nothing},
           {"\xE2\x80\xA2", nothing},
           {"*", nothing},
       }) {
    const Unread found = unread_from_title(c.title);
    EXPECT_EQ(found.kind, c.expected.kind) << c.title;
    EXPECT_EQ(found.count, c.expected.count) << c.title;
  }
}

}  // namespace
}  // namespace quorvane::integration
