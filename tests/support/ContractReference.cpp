/*
 * Condenses float arrays into short summaries, stores them as text with one line per array, and
 * holds a later set of summaries to the stored ones. summariseArray makes the records that are
 * either written out or checked; writingContractReference tells a caller which of the two is
 * wanted. The reader parses the fields in the order the writer puts them, so the two must change
 * together.
 */
#include "support/ContractReference.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {
constexpr int kSamples = 16;
}

ArraySummary summariseArray(const std::string& name, const std::vector<float>& values) {
    ArraySummary s;
    s.mName = name;
    s.mCount = static_cast<int>(values.size());
    for (float v : values) {
        s.mSum += v;
        s.mAbsSum += std::fabs(v);
    }
    const int samples = s.mCount < kSamples ? s.mCount : kSamples;
    // Position k * count / samples spreads the picks over the array: 100 values give 0, 6, 12 and
    // so on up to 93, while 5 values are all taken. The long long product cannot overflow int, and
    // an empty array skips the loop and its division.
    for (int k = 0; k < samples; ++k)
        s.mSamples.push_back(values[static_cast<size_t>(static_cast<long long>(k) * s.mCount / samples)]);
    return s;
}

bool writingContractReference() {
    const char* text = std::getenv("VORN_WRITE_CONTRACT_REFERENCE");
    return text != nullptr && std::string(text) == "1";
}

void writeContractReference(const std::string& path, const std::vector<ArraySummary>& arrays) {
    std::ofstream out(path);
    // Nine significant digits bring a float back exactly.
    out.precision(9);
    for (const ArraySummary& a : arrays) {
        out << a.mName << ' ' << a.mCount << ' ' << a.mSum << ' ' << a.mAbsSum;
        for (float v : a.mSamples) out << ' ' << v;
        out << '\n';
    }
}

std::vector<ArraySummary> readContractReference(const std::string& path) {
    std::vector<ArraySummary> arrays;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        ArraySummary a;
        fields >> a.mName >> a.mCount >> a.mSum >> a.mAbsSum;
        float v = 0.f;
        while (fields >> v) a.mSamples.push_back(v);
        // A blank line leaves the name empty and adds no record.
        if (!a.mName.empty()) arrays.push_back(a);
    }
    return arrays;
}

void expectMatchesContractReference(const std::vector<ArraySummary>& got, const std::vector<ArraySummary>& want,
                                    double relTol) {
    for (const ArraySummary& g : got) {
        SCOPED_TRACE(g.mName);
        const ArraySummary* w = nullptr;
        for (const ArraySummary& candidate : want)
            if (candidate.mName == g.mName) w = &candidate;
        // ASSERT leaves the function, so a null w is never dereferenced below.
        ASSERT_NE(w, nullptr) << "not in the reference";
        ASSERT_EQ(g.mCount, w->mCount);
        ASSERT_EQ(g.mSamples.size(), w->mSamples.size());
        // The mean magnitude keeps the tolerance useful for samples near zero: with 4 values of
        // magnitude sum 8 it is 2, so a reference sample of 0 at relTol 1e-3 may differ by about
        // 0.002.
        const double typical = w->mCount > 0 ? w->mAbsSum / w->mCount : 0.0;
        EXPECT_NEAR(g.mSum, w->mSum, relTol * w->mAbsSum + 1e-6);
        EXPECT_NEAR(g.mAbsSum, w->mAbsSum, relTol * w->mAbsSum + 1e-6);
        for (size_t k = 0; k < g.mSamples.size(); ++k)
            EXPECT_NEAR(g.mSamples[k], w->mSamples[k], relTol * (std::fabs(w->mSamples[k]) + typical) + 1e-6) << k;
    }
}
