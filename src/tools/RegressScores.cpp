/*
 * Keeps targets and predictions as doubles in two parallel row-major arrays and works out each
 * column's figures from them on demand. No figure is cached, so rows may be added between calls,
 * and print walks the rows afresh for each one.
 */
#include "tools/RegressScores.h"

#include <cmath>

RegressScores::RegressScores(int targetCount) : mColumns(targetCount) {}

void RegressScores::add(const float* targets, const float* predictions) {
    for (int j = 0; j < mColumns; ++j) {
        mTargets.push_back(targets[j]);
        mPredictions.push_back(predictions[j]);
    }
}

double RegressScores::rmse(int column) const {
    double sum = 0.0;
    long long n = count();
    for (long long i = 0; i < n; ++i) sum += error(i, column) * error(i, column);
    return n > 0 ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

double RegressScores::mae(int column) const {
    double sum = 0.0;
    long long n = count();
    for (long long i = 0; i < n; ++i) sum += std::fabs(error(i, column));
    return n > 0 ? sum / static_cast<double>(n) : 0.0;
}

double RegressScores::r2(int column) const {
    long long n = count();
    double mean = 0.0;
    for (long long i = 0; i < n; ++i) mean += target(i, column);
    // Without samples the divisor becomes 1, which avoids 0 / 0; total then stays 0 and the result
    // is NaN.
    mean /= n > 0 ? static_cast<double>(n) : 1.0;
    double residual = 0.0, total = 0.0;
    for (long long i = 0; i < n; ++i) {
        residual += error(i, column) * error(i, column);
        total += (target(i, column) - mean) * (target(i, column) - mean);
    }
    // Targets 1, 2, 3 with predictions 1, 2, 4 give residual 1 and total 2, so 0.5. Predictions
    // worse than the plain mean make the result negative.
    return total > 0.0 ? 1.0 - residual / total : std::nan("");
}

void RegressScores::print(FILE* out) const {
    fprintf(out, "samples %lld, targets %d (original units)\n", count(), mColumns);
    fprintf(out, "target          RMSE           MAE            R2\n");
    for (int j = 0; j < mColumns; ++j)
        fprintf(out, "%6d %13.6f %13.6f %13.6f\n", j + 1, rmse(j), mae(j), r2(j));
}
