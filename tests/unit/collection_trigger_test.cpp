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
        Readings{"BelowTheStepNothing", {40, 50, 55, 40, 55}, {false, false, false, false, false}},
        Readings{"AStepAboveTheStartAsks", {40, 50, 56}, {false, false, true}},
        // After a request the next reading is the new start, however high.
        Readings{"TheReadingAfterARequestStartsAgain",
                 {40, 56, 60, 70, 76},
                 {false, true, false, false, true}},
        // Growth counts from the lowest reading, not the first.
        Readings{"CountedFromTheLowestReading", {60, 30, 45, 46}, {false, false, false, true}},
        // A quarter of the lowest reading once that is above 16 MiB.
        Readings{"ALargeProcessStepsByAQuarter", {400, 480, 499, 500}, {false, false, false, true}},
        Readings{"ShrinkingNeverAsks", {300, 200, 100, 50}, {false, false, false, false}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvane::platform
