/*
 * Lays the boxes out as consecutive fixed-length records in one flat array, leaving every field
 * not set here at zero.
 */
#include "support/DefaultBoxTable.h"

#include <cstddef>

#include "backend/DefaultBoxRecord.h"

std::vector<float> makeDefaultBoxTable(const std::vector<TestBox>& boxes, int classCount) {
    std::vector<float> table(boxes.size() * kBoxRecordLength, 0.0f);
    for (std::size_t b = 0; b < boxes.size(); ++b) {
        float* r = table.data() + b * kBoxRecordLength;
        r[kBoxNumber] = static_cast<float>(b);
        r[kBoxX] = boxes[b].mX;
        r[kBoxY] = boxes[b].mY;
        r[kBoxW] = boxes[b].mW;
        r[kBoxH] = boxes[b].mH;
        // Each box takes classCount + 4 slots: with 3 classes, box 2 starts at 14.
        r[kBoxOffset] = static_cast<float>(b * (classCount + 4));
    }
    return table;
}
