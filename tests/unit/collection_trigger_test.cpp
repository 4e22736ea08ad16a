#include "platform/collection_trigger.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace quorvane::platform {
namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

struct Readings {
  std::string name;
  std::vector<std::size_t> mebibytes;
  // Which readings ask for a collection.
  std::vector<bool> collect;
};

class CollectionTriggerReadings : public ::testing::TestWithParam<Readings> {};

TEST_P(CollectionTriggerReadings, AskAtTheRightReadings) {
  CollectionTrigger trigger;
  std::vector<bool> asked;
  for (std::size_t reading : GetParam().mebibytes)
    asked.push_back(trigger.should_collect(reading * MiB));
  EXPECT_EQ(asked, GetParam().collect);
}

INSTANTIATE_TEST_SUITE_P(
    CollectionTrigger, CollectionTriggerReadings,
    ::testing::Values(
        // The first reading is only where growth is counted from.
        Readings{"FirstReadingNeverAsks", {500}, {false}},
        Readings{"BelowTheStepNothing", {40, 44, 47, 40, 47}, {false, false, false, false, false}},
        Readings{"AStepAboveTheStartAsks", {40, 44, 48}, {false, false, true}},
        // After a request the next reading is the new start, however high.
        Readings{"TheReadingAfterARequestStartsAgain",
                 {40, 48, 60, 67, 68},
                 {false, true, false, false, true}},
        // Growth counts from the lowest reading, not the first.
        Readings{"CountedFromTheLowestReading", {60, 30, 37, 38}, {false, false, false, true}},
        // An eighth of the lowest reading once that is above 8 MiB.
        Readings{"ALargeProcessStepsByAnEighth", {400, 440, 449, 450}, {false, false, false, true}},
        Readings{"ShrinkingNeverAsks", {300, 200, 100, 50}, {false, false, false, false}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvane::platform
