/*
 * Parses named arrays from a text stream and checks computed values against them. The stream is
 * read strictly forward, so callers must ask for arrays in the order they are stored.
 */
#include "support/FixtureArrays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "memory/Tensor.h"
#include "support/LayerRig.h"

std::vector<float> readFixtureArray(std::istream& in, const char* name) {
    std::string word;
    int count = 0;
    in >> word >> count;
    EXPECT_EQ(word, name);
    // A failed or negative count gives an empty array.
    std::vector<float> values(static_cast<size_t>(count > 0 ? count : 0));
    for (float& v : values) in >> v;
    return values;
}

void expectNearFixture(const std::vector<float>& got, const std::vector<float>& want, float tol, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        // The cut lies below the 1e30 marker, so rounding cannot bring a marker back into the
        // comparison.
        if (std::fabs(want[i]) >= 1e29f) continue;
        EXPECT_NEAR(got[i], want[i], tol * std::max(1.0f, std::fabs(want[i]))) << what << " " << i;
    }
}

ReferenceCase readReferenceCase(std::istream& in, const std::vector<ParamRef>& params) {
    ReferenceCase c;
    c.mX = readFixtureArray(in, "x");
    // This overwrites the layer's live parameters.
    for (const ParamRef& p : params) writeBlock(p.mValue->mBlock, readFixtureArray(in, "p"));
    c.mR = readFixtureArray(in, "r");
    c.mY = readFixtureArray(in, "y");
    c.mDx = readFixtureArray(in, "dx");
    return c;
}
