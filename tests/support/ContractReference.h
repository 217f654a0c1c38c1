#pragma once
// The host's results of one contract step, kept in tests/fixtures/contract-reference so that a build on
// another backend (the GPU build) is held to them: per array its length, sum, sum of magnitudes and 16 values
// at evenly spaced positions. VORN_WRITE_CONTRACT_REFERENCE=1 writes the files instead of comparing.
#include <string>
#include <vector>

struct ArraySummary {
    std::string mName;  // no spaces
    int mCount = 0;
    double mSum = 0.0;
    double mAbsSum = 0.0;
    std::vector<float> mSamples;
};

ArraySummary summariseArray(const std::string& name, const std::vector<float>& values);
bool writingContractReference();
void writeContractReference(const std::string& path, const std::vector<ArraySummary>& arrays);
// Empty when the file is missing or unreadable.
std::vector<ArraySummary> readContractReference(const std::string& path);
// gtest failures for every array of got that is missing from want, has another length, or differs by more
// than relTol times its typical magnitude (sums: relTol times the reference's sum of magnitudes).
void expectMatchesContractReference(const std::vector<ArraySummary>& got, const std::vector<ArraySummary>& want,
                                    double relTol);
