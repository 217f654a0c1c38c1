#pragma once
// The default-box tables of the two one-stage detection heads (records of kBoxRecordLength floats, layout
// in backend/DefaultBoxRecord.h). A box's predictions start at box number x (classCount + 4) in one image's
// prediction vector: 4 regression values, then classCount class scores, class 0 (background) first.

// YOLOv3 anchors on grids of 13, 26 and 52 cells: boxes count over the grids, then rows, then columns, then
// the grid's three anchors; centre at the cell's top-left corner (c / G, r / G), size anchor / 416.
constexpr int kYolo3BoxCount = 10647;
void fillYolo3DefaultBoxes(float* table, int classCount);

// SSD boxes of a 300 x 300 detector on six maps (38, 19, 10, 5, 3, 1 cells; 4 or 6 boxes per cell): boxes
// count over the maps, then rows (outer), then columns, then the cell's boxes (the order of a channel-last
// map); centre at the cell's centre.
constexpr int kSsdBoxCount = 8732;
void fillSsdDefaultBoxes(float* table, int classCount);
