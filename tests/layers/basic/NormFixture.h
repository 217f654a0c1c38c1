#pragma once
// Reads tests/fixtures/norm/torch_norm.txt (written by make_norm_fixture.py): PyTorch's layer_norm and
// normalize on small inputs, so the suite needs no Python.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

struct TorchNormCase {
    std::string mKind;  // "LN" or "L2N"
    int mN = 0, mC = 0, mH = 0, mW = 0;
    std::vector<float> mParams;  // gamma, beta (LN) or scale (L2N)
    std::vector<float> mX, mY;
};

inline std::vector<TorchNormCase> readTorchNormCases(const std::string& kind) {
    std::ifstream in(std::string(VORN_FIXTURE_DIR) + "/norm/torch_norm.txt");
    EXPECT_TRUE(in.good());
    std::vector<TorchNormCase> cases;
    std::string word;
    while (in >> word) {
        EXPECT_EQ(word, "case");
        TorchNormCase t;
        in >> t.mKind >> t.mN >> t.mC >> t.mH >> t.mW;
        t.mParams.resize(t.mKind == "LN" ? 2 : 1);
        for (float& p : t.mParams) in >> p;
        for (std::vector<float>* values : {&t.mX, &t.mY}) {
            int count = 0;
            in >> word >> count;
            values->resize(count);
            for (float& v : *values) in >> v;
        }
        EXPECT_FALSE(in.fail());
        if (t.mKind == kind) cases.push_back(t);
    }
    return cases;
}
