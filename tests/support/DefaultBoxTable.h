#pragma once
// Small hand-made default-box tables for the detection tests (records as in backend/DefaultBoxRecord.h).
#include <vector>

struct TestBox {
    float mX, mY, mW, mH;  // centre x, centre y, width, height, relative
};

// One unassigned record per box, numbered in order, with offsets for classCount classes.
std::vector<float> makeDefaultBoxTable(const std::vector<TestBox>& boxes, int classCount);
