#include "support/FixtureArrays.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

std::vector<float> readFixtureArray(std::istream& in, const char* name) {
    std::string word;
    int count = 0;
    in >> word >> count;
    EXPECT_EQ(word, name);
    std::vector<float> values(static_cast<size_t>(count > 0 ? count : 0));
    for (float& v : values) in >> v;
    return values;
}

void expectNearFixture(const std::vector<float>& got, const std::vector<float>& want, float tol, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::fabs(want[i]) >= 1e29f) continue;
        EXPECT_NEAR(got[i], want[i], tol * std::max(1.0f, std::fabs(want[i]))) << what << " " << i;
    }
}
