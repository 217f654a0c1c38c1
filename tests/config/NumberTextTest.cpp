// Strict number readings of the configuration: the whole text is the number, space around it allowed.
#include "config/NumberText.h"

#include <gtest/gtest.h>

namespace {

// Feeds accepted and refused texts to the integer and real parsers and checks both the returned
// flag and the output value. Each output starts at -99, so a refused text that still wrote
// something would show. The table's value column counts only for accepted rows.
struct IntCase {
    const char* mText;
    bool mOk;
    int mValue;
};

TEST(NumberText, IntegersAreTheWholeTextAndFitAnInt) {
    // The int limits are accepted and one past the upper limit is refused. The lowest value is
    // written as a subtraction because the literal 2147483648 does not fit an int.
    const IntCase cases[] = {{"12", true, 12},          {" 12 ", true, 12},         {"-3", true, -3},
                             {"+7", true, 7},           {"2147483647", true, 2147483647},
                             {"-2147483648", true, -2147483647 - 1},                {"2147483648", false, 0},
                             {"99999999999", false, 0}, {"12abc", false, 0},        {"abc", false, 0},
                             {"", false, 0},            {"-", false, 0},            {"1e3", false, 0},
                             {"3.5", false, 0},         {"1 2", false, 0}};
    for (const IntCase& t : cases) {
        SCOPED_TRACE(t.mText);
        int value = -99;
        EXPECT_EQ(parseIntText(t.mText, &value), t.mOk);
        EXPECT_EQ(value, t.mOk ? t.mValue : -99);  // a refused text leaves the value alone
    }
    // Null text is refused before the output pointer is used, which is null here too.
    EXPECT_FALSE(parseIntText(nullptr, nullptr));
}

struct FloatCase {
    const char* mText;
    bool mOk;
    float mValue;
};

TEST(NumberText, RealsAreTheWholeTextAndFiniteAsFloat) {
    // 3e38 fits a float. 1e39 is refused although a double could hold it, and 1e999 is too large
    // even for a double.
    const FloatCase cases[] = {{"0.9", true, 0.9f},  {" 1e-2\n", true, 0.01f}, {"-3", true, -3.f},
                               {"3e38", true, 3e38f}, {"1e39", false, 0.f},     {"1e999", false, 0.f},
                               {"nan", false, 0.f},  {"inf", false, 0.f},      {"0.7junk", false, 0.f},
                               {"", false, 0.f},     {"  ", false, 0.f},       {"x", false, 0.f}};
    for (const FloatCase& t : cases) {
        SCOPED_TRACE(t.mText);
        float value = -99.f;
        EXPECT_EQ(parseFloatText(t.mText, &value), t.mOk);
        EXPECT_EQ(value, t.mOk ? t.mValue : -99.f);
    }
}

}  // namespace
