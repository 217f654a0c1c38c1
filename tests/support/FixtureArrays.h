#pragma once
// Reading the reference fixtures the scripts in tests/ store (lines "name count v1 v2 ..."), and comparing
// against them.
#include <istream>
#include <vector>

#include "support/InnerParams.h"

// The next array, which must carry this name.
std::vector<float> readFixtureArray(std::istream& in, const char* name);

// |got - want| <= tol * max(1, |want|) element by element. Entries of 1e30 or more in want mark values the
// reference cannot give; they are skipped.
void expectNearFixture(const std::vector<float>& got, const std::vector<float>& want, float tol, const char* what);

// One case of a layer reference as the scripts write it: x, one p per parameter (written into the
// parameters, in order), then r (the objective's weights, the output delta), y and dx.
struct ReferenceCase {
    std::vector<float> mX, mR, mY, mDx;
};
ReferenceCase readReferenceCase(std::istream& in, const std::vector<ParamRef>& params);
