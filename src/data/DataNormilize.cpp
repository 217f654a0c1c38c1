/*
 * Learns the minimum and maximum of each column, scales rows with them and keeps them in a text
 * file. The statistics come either from fitAndNormalize or from loadStats, and normalizeRows,
 * columnWithInfiniteRange and saveStats work on whichever ran last. With no columns the loops over
 * mDim do nothing.
 */
#include "data/DataNormilize.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/Fatal.h"
#include "base/RegularFile.h"
#include "base/SafeOutput.h"

DataNormilize::DataNormilize() = default;

DataNormilize::~DataNormilize() {
    free(mMax);
    free(mMin);
}

void DataNormilize::fitAndNormalize(float* samples, int rows, int dim) {
    free(mMax);
    free(mMin);
    mMax = nullptr;
    mMin = nullptr;
    mDim = dim;
    if (dim <= 0) return;
    mMax = static_cast<float*>(hostAlloc(sizeof(float) * static_cast<size_t>(dim)));
    mMin = static_cast<float*>(hostAlloc(sizeof(float) * static_cast<size_t>(dim)));
    for (int c = 0; c < dim; ++c) {
        // Both start at row 0 and are replaced only by strictly larger, resp. smaller, values.
        float hi = rows > 0 ? samples[c] : 0.f;
        float lo = hi;
        for (int r = 1; r < rows; ++r) {
            float v = samples[static_cast<long long>(r) * dim + c];
            if (v > hi) hi = v;
            if (v < lo) lo = v;
        }
        mMax[c] = hi;
        mMin[c] = lo;
    }
    normalizeRows(samples, rows);
}

void DataNormilize::normalizeRows(float* samples, int rows) const {
    for (int r = 0; r < rows; ++r) {
        float* row = samples + static_cast<long long>(r) * mDim;
        for (int c = 0; c < mDim; ++c) {
            float range = mMax[c] - mMin[c];
            // With minimum 2 and maximum 10, a value of 4 becomes 0.25. Nothing is clamped: rows
            // that were not part of the fit can leave 0 ... 1, as 12 does with 1.25. The range
            // test also avoids a division by zero for a constant column.
            row[c] = std::fabs(range) < 1e-5f ? 1.0f : (row[c] - mMin[c]) / range;
        }
    }
}

int DataNormilize::columnWithInfiniteRange() const {
    for (int c = 0; c < mDim; ++c)
        if (!std::isfinite(mMax[c] - mMin[c])) return c;
    return -1;
}

void DataNormilize::saveStats(const char* path) const {
    std::string text;
    // Large enough for two floats printed with %f: the longest takes 47 characters with its sign,
    // so a line needs at most 97 with the terminator.
    char line[128];
    snprintf(line, sizeof(line), "%d %d\n", mMethod, mDim);
    text += line;
    for (int c = 0; c < mDim; ++c) {
        snprintf(line, sizeof(line), "%f %f\n", mMax[c], mMin[c]);
        text += line;
    }
    std::string problem;
    if (!writeWholeFile(path, text, true, &problem))
        fatalError("can not write the normaliser file %s: %s\n", path, problem.c_str());
}

// Reads everything into temporary vectors first, so a failed load leaves the present statistics as
// they were and puts the reason in problem.
bool DataNormilize::loadStats(const char* path, int dim, std::string* problem) {
    FILE* file = openRegularFile(path, problem);
    if (file == nullptr) return false;
    int method = 0, columns = 0;
    bool good = fscanf(file, "%d %d", &method, &columns) == 2 && method == 1 && columns >= 0;
    // Checked before the values are read, so that a wrong column count gets its own message
    // instead of the general format one.
    if (good && columns != dim) {
        *problem = "holds " + std::to_string(columns) + " columns, the network has " + std::to_string(dim);
        fclose(file);
        return false;
    }
    std::vector<float> hi(static_cast<size_t>(dim)), lo(static_cast<size_t>(dim));
    for (size_t c = 0; good && c < hi.size(); ++c) good = fscanf(file, "%f %f", &hi[c], &lo[c]) == 2;
    fclose(file);
    if (!good) {
        *problem = "is not a normaliser file (a line \"1 columns\", then one \"maximum minimum\" line per column)";
        return false;
    }
    free(mMax);
    free(mMin);
    mDim = dim;
    // Asks for at least one element, so the allocation is never of size zero when dim is 0.
    mMax = static_cast<float*>(hostAlloc(sizeof(float) * static_cast<size_t>(dim > 0 ? dim : 1)));
    mMin = static_cast<float*>(hostAlloc(sizeof(float) * static_cast<size_t>(dim > 0 ? dim : 1)));
    for (int c = 0; c < dim; ++c) {
        mMax[c] = hi[static_cast<size_t>(c)];
        mMin[c] = lo[static_cast<size_t>(c)];
    }
    return true;
}
