#pragma once
// Per-column min/max scaling of row-major sample arrays to 0 ... 1, with its statistics file:
// "%d %d\n" (method, columns), then one "%f %f\n" line (maximum, minimum) per column.
// DataNormilize, spelt so, is the name the system's interfaces give this class.
class DataNormilize {
public:
    DataNormilize();
    virtual ~DataNormilize();
    DataNormilize(const DataNormilize&) = delete;
    DataNormilize& operator=(const DataNormilize&) = delete;

    // samples: rows x dim floats. Takes every column's maximum and minimum, then normalises in place.
    void fitAndNormalize(float* samples, int rows, int dim);
    // (value - min) / (max - min); a column whose range is below 1e-5 becomes 1.0.
    void normalizeRows(float* samples, int rows) const;
    // The first column whose maximum minus minimum is not a finite float (values of both signs near the float
    // limit), which would normalise to NaN; -1 when every range is finite.
    int columnWithInfiniteRange() const;
    // Written anew; a file that cannot be created ends the process with a message.
    void saveStats(const char* path) const;

    float* mMax = nullptr;   // mDim values, host heap
    float* mMin = nullptr;
    int mDim = 0;
    int mMethod = 1;         // 1: min/max
};
