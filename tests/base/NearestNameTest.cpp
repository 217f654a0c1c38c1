/*
 * Checks how far apart two names are in single-letter edits, case aside, and which name of a list,
 * if any, is near enough to be suggested for a mistyped one. The tables pair an input with the
 * exact result, and an empty string stands for no suggestion.
 */
#include "base/NearestName.h"

#include <gtest/gtest.h>

namespace {

const std::vector<std::string> kConvNames = {"ID",     "maxSeq",  "inputLayers", "kerSize", "kerNum",   "lambda",
                                             "alpha",  "pad",     "stride",      "dilate",  "standPad", "learnRate"};

TEST(NearestName, EditDistanceIgnoresCase) {
    const struct {
        const char* mA;
        const char* mB;
        int mDistance;
    } cases[] = {{"lamda", "lambda", 1}, {"lambda", "lambda", 0}, {"LAMBDA", "lambda", 0}, {"kersize", "kerSize", 0},
                 {"", "pad", 3},         {"stirde", "stride", 2}, {"abc", "xyz", 3},       {"padd", "pad", 1}};
    for (const auto& t : cases) {
        SCOPED_TRACE(std::string(t.mA) + " / " + t.mB);
        EXPECT_EQ(nameDistance(t.mA, t.mB), t.mDistance);
        // The distance must not depend on the order of the arguments: "" to "pad" is three
        // insertions, "pad" to "" three deletions.
        EXPECT_EQ(nameDistance(t.mB, t.mA), t.mDistance);
    }
}

TEST(NearestName, OnlyCloseNamesAreSuggested) {
    const struct {
        const char* mName;
        const char* mNearest;
    } cases[] = {
        {"lamda", "lambda"},          // one letter missing
        {"kersize", "kerSize"},       // case alone
        {"stirde", "stride"},         // two letters swapped: two edits
        {"inputLayer", "inputLayers"},
        {"kerNum", ""},               // known: nothing to suggest
        {"xy", ""},                   // short names are not guessed at
        {"foo", ""},
        {"outputNum", ""},            // far from every CONV name
        {"learnrate", "learnRate"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.mName);
        EXPECT_EQ(nearestName(t.mName, kConvNames), t.mNearest);
    }
}

TEST(NearestName, TiesGoToTheNameListedFirst) {
    // "bat" is one letter from both names, so list order alone decides. Three letters are enough
    // for a suggestion, while "xy" above gets none.
    EXPECT_EQ(nearestName("bat", {"cat", "hat"}), "cat");
    EXPECT_EQ(nearestName("bat", {"hat", "cat"}), "hat");
}

}  // namespace
