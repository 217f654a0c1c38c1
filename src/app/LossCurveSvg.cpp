/*
 * Builds the loss chart as one SVG string. lossCurveSvg fixes both axis ranges, clips the losses,
 * averages them, thins the points and then appends axes, grid, curves and legend; later elements
 * are painted over earlier ones. polyline and the tick loops each hold the same linear mapping
 * from data to drawing units, so a change to one must be made in the others.
 */
#include "app/LossCurveSvg.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The plot area spans x 80 to 770 and y 50 to 420, that is 690 by 370 units. The svg header, the
// title and the legend carry fixed coordinates, so a new size must be entered there too.
constexpr double kWidth = 800, kHeight = 480;
constexpr double kLeft = 80, kRight = 30, kTop = 50, kBottom = 60;
constexpr size_t kMaxPoints = 2000;

// A tick step of 1, 2 or 5 times a power of ten giving about five ticks over the range.
double tickStep(double range) {
    // The logarithm below needs a positive argument.
    if (range <= 0.0) return 1.0;
    double raw = range / 5.0;
    double power = std::pow(10.0, std::floor(std::log10(raw)));
    // A range of 1000 gives raw 200 and power 100, so the step is 200. A range of 3.2 gives raw
    // 0.64 and power 0.1; even 5 * 0.1 is too small, and the last return gives 1.
    for (double m : {1.0, 2.0, 5.0})
        if (m * power >= raw) return m * power;
    return 10.0 * power;
}

// The %g format also hides the rounding errors that repeated adding of a step leaves in a tick
// value.
std::string number(double v) {
    char text[32];
    snprintf(text, sizeof(text), "%g", v);
    return text;
}

std::string polyline(const std::vector<int>& xs, const std::vector<double>& ys, double x0, double x1, double y0,
                     double y1, const char* style) {
    std::string points;
    char pair[64];
    for (size_t i = 0; i < xs.size(); ++i) {
        double px = kLeft + (xs[i] - x0) / (x1 - x0) * (kWidth - kLeft - kRight);
        // SVG's y grows downwards, hence the subtraction: on an axis from 0 to 4 a loss of 2 lands
        // at 420 - 0.5 * 370 = 235.
        double py = kHeight - kBottom - (ys[i] - y0) / (y1 - y0) * (kHeight - kTop - kBottom);
        snprintf(pair, sizeof(pair), "%.1f,%.1f ", px, py);
        points += pair;
    }
    return "<polyline fill=\"none\" " + std::string(style) + " points=\"" + points + "\"/>\n";
}

}  // namespace

// Keeps one running sum, so the cost does not depend on the window. The first entries average what
// there is so far: window 3 over 1, 2, 3, 4 gives 1, 1.5, 2, 3. A window of 0 or less averages
// everything up to each point.
std::vector<double> movingAverage(const std::vector<float>& values, int window) {
    std::vector<double> mean(values.size());
    double sum = 0.0;
    for (size_t i = 0; i < values.size(); ++i) {
        sum += values[i];
        if (window > 0 && i >= static_cast<size_t>(window)) sum -= values[i - static_cast<size_t>(window)];
        size_t count = window > 0 && i + 1 > static_cast<size_t>(window) ? static_cast<size_t>(window) : i + 1;
        mean[i] = sum / static_cast<double>(count);
    }
    return mean;
}

std::string lossCurveSvg(const std::vector<int>& iterations, const std::vector<float>& losses, int window) {
    // Takes the first and last iteration as the range, so iterations must ascend, and losses must
    // hold at least as many values.
    double x0 = iterations.empty() ? 0 : iterations.front(), x1 = iterations.empty() ? 1 : iterations.back();
    // A single iteration would otherwise give a zero width to divide by.
    if (x1 <= x0) x1 = x0 + 1;
    double top = 0.0;
    for (float v : losses)
        if (std::isfinite(v)) top = std::max(top, static_cast<double>(v));
    double yStep = tickStep(top > 0 ? top : 1.0);
    // Rounded up to a whole step so that the top grid line is the top of the axis: a largest loss
    // of 3.2 has step 1 and gives 4. Without a positive finite loss the axis is laid out for 1.
    double y1 = std::ceil((top > 0 ? top : 1.0) / yStep) * yStep, y0 = 0.0;
    // Values beyond the axis (and non-finite ones) are drawn at its top; a long run is drawn with at most
    // kMaxPoints points per line, the average taken over every iteration first.
    std::vector<float> clipped(losses.begin(), losses.end());
    for (float& v : clipped) v = std::isfinite(v) ? std::min(v, static_cast<float>(y1)) : static_cast<float>(y1);
    // Works on the clipped values, since one NaN or infinity would stay in the running sum and
    // spoil every later average.
    std::vector<double> average = movingAverage(clipped, window);
    // Rounds up: 4500 iterations give stride 3 and 1500 points, where rounding down would give 2
    // and pass the limit.
    const size_t stride = (iterations.size() + kMaxPoints - 1) / kMaxPoints;
    std::vector<int> xs;
    std::vector<double> raw, smooth;
    for (size_t i = 0; i < iterations.size(); i += stride > 0 ? stride : 1) {
        xs.push_back(iterations[i]);
        raw.push_back(clipped[i]);
        smooth.push_back(average[i]);
    }

    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"800\" height=\"480\" viewBox=\"0 0 800 480\" "
                      "font-family=\"sans-serif\" font-size=\"13\">\n"
                      "<rect width=\"800\" height=\"480\" fill=\"white\"/>\n"
                      "<text x=\"400\" y=\"28\" text-anchor=\"middle\" font-size=\"16\">Training loss</text>\n";
    // snprintf cuts a fragment longer than 255 characters, which would leave broken markup, so
    // longer fragments need a larger buffer.
    char line[256];
    // Axes, ticks and grid.
    snprintf(line, sizeof(line), "<path d=\"M%.0f %.0f V%.0f H%.0f\" stroke=\"black\" fill=\"none\"/>\n", kLeft, kTop,
             kHeight - kBottom, kWidth - kRight);
    svg += line;
    double xStep = tickStep(x1 - x0);
    // Ticks sit on multiples of the step, not on x0: iterations 1 to 1000 are marked at 200, 400
    // and so on to 1000. The small margin keeps the last tick when the additions round slightly
    // upwards.
    for (double x = std::ceil(x0 / xStep) * xStep; x <= x1 + 1e-9; x += xStep) {
        double px = kLeft + (x - x0) / (x1 - x0) * (kWidth - kLeft - kRight);
        snprintf(line, sizeof(line),
                 "<line x1=\"%.1f\" y1=\"%.0f\" x2=\"%.1f\" y2=\"%.0f\" stroke=\"black\"/>"
                 "<text x=\"%.1f\" y=\"%.0f\" text-anchor=\"middle\">%s</text>\n",
                 px, kHeight - kBottom, px, kHeight - kBottom + 5, px, kHeight - kBottom + 20, number(x).c_str());
        svg += line;
    }
    for (double y = y0; y <= y1 + 1e-12; y += yStep) {
        double py = kHeight - kBottom - (y - y0) / (y1 - y0) * (kHeight - kTop - kBottom);
        snprintf(line, sizeof(line),
                 "<line x1=\"%.0f\" y1=\"%.1f\" x2=\"%.0f\" y2=\"%.1f\" stroke=\"#dddddd\"/>"
                 "<text x=\"%.0f\" y=\"%.1f\" text-anchor=\"end\">%s</text>\n",
                 kLeft, py, kWidth - kRight, py, kLeft - 6, py + 4, number(y).c_str());
        svg += line;
    }
    snprintf(line, sizeof(line), "<text x=\"%.0f\" y=\"%.0f\" text-anchor=\"middle\">iteration</text>\n",
             (kLeft + kWidth - kRight) / 2, kHeight - 18);
    svg += line;
    snprintf(line, sizeof(line),
             "<text x=\"20\" y=\"%.0f\" text-anchor=\"middle\" transform=\"rotate(-90 20 %.0f)\">loss</text>\n",
             (kTop + kHeight - kBottom) / 2, (kTop + kHeight - kBottom) / 2);
    svg += line;
    if (!xs.empty()) {
        svg += polyline(xs, raw, x0, x1, y0, y1, "stroke=\"#9ecae1\" stroke-width=\"1\" class=\"loss\"");
        // Drawn after the raw losses so that the average lies on top of them.
        svg += polyline(xs, smooth, x0, x1, y0, y1, "stroke=\"#08519c\" stroke-width=\"2.5\" class=\"average\"");
    }
    snprintf(line, sizeof(line),
             "<line x1=\"560\" y1=\"62\" x2=\"590\" y2=\"62\" stroke=\"#9ecae1\"/>"
             "<text x=\"596\" y=\"66\">loss</text>\n"
             "<line x1=\"560\" y1=\"82\" x2=\"590\" y2=\"82\" stroke=\"#08519c\" stroke-width=\"2.5\"/>"
             "<text x=\"596\" y=\"86\">moving average of %d</text>\n",
             window);
    svg += line;
    svg += "</svg>\n";
    return svg;
}
