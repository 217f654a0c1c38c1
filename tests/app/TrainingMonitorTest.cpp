// The pieces of the training log: the fast number formatting, the moving average, the loss curve's structure
// and the progress text.
#include "app/TrainingMonitor.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/LossCurveSvg.h"

namespace {

// The search resumes one character after a hit, so overlapping matches count as well: "aa" occurs
// twice in "aaa".
int countOf(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

}  // namespace

TEST(TrainingMonitorTest, FixedFormattingAgreesWithPrintf) {
    // Chosen for rounding: at six decimals 0.0000004 becomes 0.000000 and 0.0000006 becomes
    // 0.000001, 99.99995 carries into 100 at one decimal, 0.5 and 2.25 are exact ties, and 7e9
    // exceeds a 32-bit integer.
    const double kValues[] = {0.0, 1.0, 0.5, 0.0000004, 0.0000006, 2.25, 123456.789012, 99.99995, -3.125, 7e9};
    for (int decimals : {0, 1, 6}) {
        for (double v : kValues) {
            // appendFixed returns the end of the text and the terminator is written there by the
            // caller, so the buffer needs one byte more than the digits.
            char mine[64], theirs[64];
            *appendFixed(mine, v, decimals) = '\0';
            snprintf(theirs, sizeof(theirs), "%.*f", decimals, v);
            EXPECT_STREQ(mine, theirs) << v << " with " << decimals;
        }
    }
}

TEST(TrainingMonitorTest, MovingAverageOverTheLastWindowValues) {
    // Until the window is full, the mean covers just the values seen so far: 2 alone, then (2 + 4)
    // / 2 = 3. A window longer than the data never drops a value.
    std::vector<double> mean = movingAverage({2, 4, 6, 8, 10}, 2);
    EXPECT_EQ(mean, (std::vector<double>{2, 3, 5, 7, 9}));
    EXPECT_EQ(movingAverage({1, 2, 3}, 10), (std::vector<double>{1, 1.5, 2}));
}

TEST(TrainingMonitorTest, LossCurveHasAxesLabelsLegendAndBothLines) {
    std::vector<int> iterations;
    std::vector<float> losses;
    for (int i = 1; i <= 30; ++i) {
        iterations.push_back(i);
        losses.push_back(3.0f / static_cast<float>(i));
    }
    std::string svg = lossCurveSvg(iterations, losses, 5);
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    EXPECT_EQ(countOf(svg, "<polyline"), 2);
    EXPECT_EQ(countOf(svg, "class=\"loss\""), 1);
    EXPECT_EQ(countOf(svg, "class=\"average\""), 1);
    for (const char* label : {">iteration</text>", ">loss</text>", ">Training loss</text>", "moving average of 5"})
        EXPECT_NE(svg.find(label), std::string::npos) << label;
    // One point per iteration, inside the picture.
    size_t points = svg.find("points=\"", svg.find("class=\"loss\""));
    // The offset 8 skips the text points=" itself. Points are written as x,y, so the commas in the
    // list count them.
    std::string list = svg.substr(points + 8, svg.find('"', points + 8) - points - 8);
    EXPECT_EQ(countOf(list, ","), 30);
    float x = 0, y = 0;
    ASSERT_EQ(sscanf(list.c_str(), "%f,%f", &x, &y), 2);
    EXPECT_FLOAT_EQ(x, 80.f);  // the first iteration at the left axis
    EXPECT_GE(y, 50.f);
    EXPECT_LE(y, 420.f);
    // A long run is drawn with at most 2000 points a line.
    std::vector<int> many(10000);
    std::vector<float> flat(10000, 1.f);
    for (int i = 0; i < 10000; ++i) many[static_cast<size_t>(i)] = i + 1;
    std::string big = lossCurveSvg(many, flat, 50);
    size_t at = big.find("points=\"", big.find("class=\"average\""));
    EXPECT_EQ(countOf(big.substr(at, big.find('"', at + 8) - at), ","), 2000);
}

// Samples per second are the iteration rate times the batch size, 16 x 4 = 64. The time left is
// the remaining iterations over the rate: (100 - 12) / 16 = 5.5 s.
TEST(TrainingMonitorTest, ProgressTextShowsIterationLossRatesAndTimeLeft) {
    EXPECT_EQ(progressText(12, 100, 0.5f, 16.0, 4, "img"),
              "iteration 12/100  loss 0.500000  16.0 it/s  64.0 img/s  5.5 s left");
    EXPECT_EQ(progressText(990, 1000, 1.25f, 2.5, 10, "samples"),
              "iteration 990/1000  loss 1.250000  2.5 it/s  25.0 samples/s  4.0 s left");
}
