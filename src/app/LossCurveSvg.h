#pragma once
// The loss curve of a training run as a self-contained SVG picture: the loss of every iteration as a thin
// line, its moving average as a thick one, both axes with ticks and labels, a title and a legend, readable
// in any browser without another program.
#include <string>
#include <vector>

// iterations and losses of equal length; window: iterations in the moving average.
std::string lossCurveSvg(const std::vector<int>& iterations, const std::vector<float>& losses, int window);
// The mean of the last window values up to and including each position (fewer at the start).
std::vector<double> movingAverage(const std::vector<float>& values, int window);
