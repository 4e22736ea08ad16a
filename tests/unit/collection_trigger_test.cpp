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
        // After a request the next reading is the new start, however high
        // (the collection freed 6 MiB, enough to keep the step).
        Readings{"TheReadingAfterARequestStartsAgain",
                 {40, 56, 50, 57, 58},
                 {false, true, false, false, true}},
        // Growth counts from the lowest reading, not the first.
        Readings{"CountedFromTheLowestReading", {60, 30, 37, 38}, {false, false, false, true}},
        // An eighth of the lowest reading once that is above 8 MiB.
        Readings{"ALargeProcessStepsByAnEighth", {400, 440, 449, 450}, {false, false, false, true}},
        Readings{"ShrinkingNeverAsks", {300, 200, 100, 50}, {false, false, false, false}},
        // A collection asked for at a step of 8 MiB is useful when the next
        // reading is 2 MiB (a quarter) below the one that asked.
        Readings{"FreeingAQuarterOfTheStepKeepsIt", {40, 48, 46, 54}, {false, true, false, true}},
        Readings{"FreeingLessDoublesTheStep",
                 {40, 48, 47, 55, 62, 63},
                 {false, true, false, false, false, true}},
        // Memory that went on growing after the request: nothing was freed,
        // and what grew is counted from the reading that asked (a page still
        // making garbage while the collection ran has it collected at a
        // later reading, a doubled step above that).
        Readings{"GrowthAfterTheRequestDoublesTheStepFromTheRequest",
                 {40, 48, 60, 63, 64, 75, 77},
                 {false, true, false, false, true, false, false}},
        Readings{"AUsefulCollectionBringsTheStepBack",
                 {40, 48, 48, 64, 50, 58},
                 {false, true, false, true, false, true}},
        // Swings without garbage: steps of 8, 16, 32 and 64 MiB, then eight
        // times an eighth of 121 MiB, not sixteen; a collection that frees
        // 92 MiB of its 121 brings the step back to an eighth of 150 MiB.
        Readings{"FruitlessCollectionsDoubleTheStepUpToEightTimes",
                 {1, 9, 9, 24, 25, 25, 56, 57, 57, 120, 121, 121, 241, 242, 150, 168, 169},
                 {false, true, false, false, true, false, false, true, false, false, true, false,
                  false, true, false, false, true}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvane::platform
