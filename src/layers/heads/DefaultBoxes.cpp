#include "layers/heads/DefaultBoxes.h"

#include <cmath>

#include "backend/DefaultBoxRecord.h"

namespace {

void setBox(float* table, int u, float x, float y, float w, float h, int classCount) {
    float* record = table + static_cast<long long>(u) * kBoxRecordLength;
    for (int f = 0; f < kBoxRecordLength; ++f) record[f] = 0.0f;
    record[kBoxNumber] = static_cast<float>(u);
    record[kBoxX] = x;
    record[kBoxY] = y;
    record[kBoxW] = w;
    record[kBoxH] = h;
    record[kBoxOffset] = static_cast<float>(u * (classCount + 4));
    record[kBoxState] = static_cast<float>(kBoxUnassigned);
}

struct YoloScale {
    int mGrid;
    float mAnchors[3][2];  // width, height in pixels of a 416 x 416 input
};

const YoloScale kYoloScales[3] = {
    {13, {{116, 90}, {156, 198}, {373, 326}}},
    {26, {{30, 61}, {62, 45}, {59, 119}}},
    {52, {{10, 13}, {16, 30}, {33, 23}}},
};

struct SsdMap {
    int mGrid;      // W = H
    int mPerCell;   // K
};

const SsdMap kSsdMaps[6] = {{38, 4}, {19, 6}, {10, 6}, {5, 6}, {3, 4}, {1, 4}};
// Aspect ratios of the boxes m >= 1 of a cell; 0.3333f is that decimal, not 1/3.
const float kRatiosOfSix[5] = {1.0f, 2.0f, 3.0f, 0.5f, 0.3333f};
const float kRatiosOfFour[3] = {1.0f, 2.0f, 0.5f};

// Scale s_j and next scale s'_j of map j, in single precision.
float ssdScale(int j) { return j == 0 ? 0.1f : static_cast<float>(j - 1) * 0.7f * 0.25f + 0.2f; }
float ssdNextScale(int j) { return j == 5 ? 1.05f : static_cast<float>(j) * 0.7f * 0.25f + 0.2f; }

float sqrtAsDouble(float v) { return static_cast<float>(std::sqrt(static_cast<double>(v))); }

}  // namespace

void fillYolo3DefaultBoxes(float* table, int classCount) {
    int u = 0;
    for (const YoloScale& scale : kYoloScales) {
        const int g = scale.mGrid;
        for (int r = 0; r < g; ++r) {
            for (int c = 0; c < g; ++c) {
                for (const float* anchor : scale.mAnchors) {
                    setBox(table, u, static_cast<float>(c) / static_cast<float>(g),
                           static_cast<float>(r) / static_cast<float>(g), anchor[0] / 416.0f, anchor[1] / 416.0f,
                           classCount);
                    ++u;
                }
            }
        }
    }
}

void fillSsdDefaultBoxes(float* table, int classCount) {
    int u = 0;
    for (int j = 0; j < 6; ++j) {
        const SsdMap& map = kSsdMaps[j];
        const float s = ssdScale(j);
        const float square = sqrtAsDouble(s * ssdNextScale(j));
        const float* ratios = map.mPerCell == 6 ? kRatiosOfSix : kRatiosOfFour;
        const float side = static_cast<float>(map.mGrid);
        // Row outer, column inner: the order in which a channel-last map (and so MFL's DATA_CAT_N_HW_C)
        // delivers its cells, so the prediction made at a cell belongs to the boxes centred on that cell.
        for (int row = 0; row < map.mGrid; ++row) {
            for (int col = 0; col < map.mGrid; ++col) {
                const float x = (static_cast<float>(col) + 0.5f) / side;
                const float y = (static_cast<float>(row) + 0.5f) / side;
                setBox(table, u++, x, y, square, square, classCount);
                for (int m = 1; m < map.mPerCell; ++m) {
                    const float q = sqrtAsDouble(ratios[m - 1]);
                    setBox(table, u++, x, y, s / q, s * q, classCount);
                }
            }
        }
    }
}
