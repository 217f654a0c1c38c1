/*
 * Collects classification results in one confusion matrix and derives the figures from it on
 * demand. add is the only place that changes the counts; accuracy, precision and recall are sums
 * over the matrix's diagonal, columns and rows, so they can be asked for at any time between
 * samples. The top-5 hits are counted separately, because the matrix keeps only the winning class
 * of a sample.
 */
#include "tools/ClassifyScores.h"

ClassifyScores::ClassifyScores(int classCount)
    : mClasses(classCount), mConfusion(static_cast<size_t>(classCount) * classCount, 0) {}

int ClassifyScores::predictedClass(const float* probs, int classCount) {
    int best = 0;
    for (int k = 1; k < classCount; ++k)
        if (probs[k] > probs[best]) best = k;
    return best;
}

// trueClass indexes both probs and a matrix row, so it must lie in 0 ... mClasses - 1; no range
// check is made here.
void ClassifyScores::add(int trueClass, const float* probs) {
    int predicted = predictedClass(probs, mClasses);
    mConfusion[static_cast<size_t>(trueClass) * mClasses + predicted] += 1;
    mCount += 1;
    // Top 5: fewer than five classes score higher than the true one (ties ranked by the lower index first).
    int above = 0;
    for (int k = 0; k < mClasses; ++k)
        if (probs[k] > probs[trueClass] || (probs[k] == probs[trueClass] && k < trueClass)) ++above;
    // With seven equal probabilities, true class 4 has four classes ranked above it and counts as
    // a hit, while class 5 has five and does not. With five classes or fewer this holds for every
    // sample, which is why print leaves the top-5 line out then.
    if (above < 5) mTop5Hits += 1;
}

long long ClassifyScores::cell(int trueClass, int predicted) const {
    return mConfusion[static_cast<size_t>(trueClass) * mClasses + predicted];
}

double ClassifyScores::accuracy() const {
    long long hits = 0;
    for (int k = 0; k < mClasses; ++k) hits += cell(k, k);
    return mCount > 0 ? static_cast<double>(hits) / static_cast<double>(mCount) : 0.0;
}

double ClassifyScores::top5Accuracy() const {
    return mCount > 0 ? static_cast<double>(mTop5Hits) / static_cast<double>(mCount) : 0.0;
}

// Divides the diagonal cell by its column, where recall uses its row: with cell(0, 0) = 8, cell(0,
// 1) = 2, cell(1, 0) = 4 and the rest 0, precision(0) is 8 / 12 and recall(0) is 8 / 10.
double ClassifyScores::precision(int k) const {
    long long predicted = 0;
    for (int t = 0; t < mClasses; ++t) predicted += cell(t, k);
    return predicted > 0 ? static_cast<double>(cell(k, k)) / static_cast<double>(predicted) : -1.0;
}

double ClassifyScores::recall(int k) const {
    long long present = 0;
    for (int p = 0; p < mClasses; ++p) present += cell(k, p);
    return present > 0 ? static_cast<double>(cell(k, k)) / static_cast<double>(present) : -1.0;
}

// A negative value is the mark for an undefined ratio and becomes a dash of the same width, so the
// columns stay aligned.
static void printRatio(FILE* out, double value) {
    if (value < 0.0)
        fprintf(out, " %9s", "-");
    else
        fprintf(out, " %9.4f", value);
}

void ClassifyScores::print(FILE* out) const {
    long long hits = 0;
    for (int k = 0; k < mClasses; ++k) hits += cell(k, k);
    fprintf(out, "samples %lld, classes %d\n", mCount, mClasses);
    fprintf(out, "accuracy %.6f (%lld of %lld)\n", accuracy(), hits, mCount);
    if (mClasses > 5) fprintf(out, "top-5 accuracy %.6f (%lld of %lld)\n", top5Accuracy(), mTop5Hits, mCount);
    fprintf(out, "class precision    recall   samples\n");
    for (int k = 0; k < mClasses; ++k) {
        long long present = 0;
        for (int p = 0; p < mClasses; ++p) present += cell(k, p);
        fprintf(out, "%5d", k + 1);
        printRatio(out, precision(k));
        printRatio(out, recall(k));
        fprintf(out, " %9lld\n", present);
    }
    fprintf(out, "confusion matrix (row: true class, column: predicted class)\n");
    fprintf(out, "     ");
    for (int p = 0; p < mClasses; ++p) fprintf(out, " %5d", p + 1);
    fprintf(out, "\n");
    for (int t = 0; t < mClasses; ++t) {
        fprintf(out, "%5d", t + 1);
        for (int p = 0; p < mClasses; ++p) fprintf(out, " %5lld", cell(t, p));
        fprintf(out, "\n");
    }
}
