#pragma once
// Reading the reference fixtures the scripts in tests/ store (lines "name count v1 v2 ..."), and comparing
// against them.
#include <istream>
#include <vector>

// The next array, which must carry this name.
std::vector<float> readFixtureArray(std::istream& in, const char* name);

// |got - want| <= tol * max(1, |want|) element by element. Entries of 1e30 or more in want mark values the
// reference cannot give; they are skipped.
void expectNearFixture(const std::vector<float>& got, const std::vector<float>& want, float tol, const char* what);
