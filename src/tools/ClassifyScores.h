#pragma once
// The figures of a classification evaluation, gathered sample by sample: the confusion matrix (rows the
// true class, columns the predicted one), accuracy, top-5 accuracy (with more than five classes) and the
// per-class precision and recall.
#include <cstdio>
#include <vector>

class ClassifyScores {
public:
    explicit ClassifyScores(int classCount);
    // trueClass and the prediction 0-based; probs: the classCount probabilities of the sample.
    void add(int trueClass, const float* probs);
    // The predicted class: the first largest probability.
    static int predictedClass(const float* probs, int classCount);

    long long count() const { return mCount; }
    long long cell(int trueClass, int predicted) const;
    double accuracy() const;
    double top5Accuracy() const;
    // A class never predicted has no precision, a class never present no recall: -1 then.
    double precision(int k) const;
    double recall(int k) const;
    // Samples, accuracy, top-5, the per-class table and the matrix; classes shown 1 ... C as in the files.
    void print(FILE* out) const;

private:
    int mClasses;
    std::vector<long long> mConfusion;  // mClasses x mClasses
    long long mCount = 0;
    long long mTop5Hits = 0;
};
