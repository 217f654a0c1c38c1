#pragma once
// The figures of a regression evaluation per target column, in the targets' own units: root mean square
// error, mean absolute error and the coefficient of determination R^2 = 1 - SS_res / SS_tot.
#include <cstdio>
#include <vector>

class RegressScores {
public:
    explicit RegressScores(int targetCount);
    void add(const float* targets, const float* predictions);  // targetCount values each

    long long count() const { return static_cast<long long>(mTargets.size()) / mColumns; }
    double rmse(int column) const;
    double mae(int column) const;
    // Undefined when every target of the column is equal: NaN then.
    double r2(int column) const;
    void print(FILE* out) const;

private:
    double target(long long row, int column) const { return mTargets[static_cast<size_t>(row * mColumns + column)]; }
    double error(long long row, int column) const {
        return mPredictions[static_cast<size_t>(row * mColumns + column)] - target(row, column);
    }

    int mColumns;
    std::vector<double> mTargets;  // row-major, count x mColumns
    std::vector<double> mPredictions;
};
