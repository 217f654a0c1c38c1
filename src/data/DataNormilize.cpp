#include "data/DataNormilize.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/Fatal.h"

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
    FILE* file = fopen(path, "w+");
    if (file == nullptr) fatalError("can not create the normaliser file %s\n", path);
    fprintf(file, "%d %d\n", mMethod, mDim);
    for (int c = 0; c < mDim; ++c) fprintf(file, "%f %f\n", mMax[c], mMin[c]);
    if (fclose(file) != 0) fatalError("can not write the normaliser file %s\n", path);
}
