#pragma once
// The record of one default box in a detection head's table: kBoxRecordLength consecutive floats. The
// whole-number fields (box number, matched truth box, offset, state) hold their values as floats, exact
// far beyond any table size.
constexpr int kBoxRecordLength = 15;

enum DefaultBoxField : int {
    kBoxNumber = 0,
    kBoxX = 1,          // centre x, y, width, height relative to the image: fields 1 ... 4
    kBoxY = 2,
    kBoxW = 3,
    kBoxH = 4,
    kBoxIou = 5,        // IOU with the matched truth box
    kBoxTruth = 6,      // number of the matched truth box within its image
    kBoxSpare = 7,      // cleared for every image, never read
    kBoxClassLoss = 8,  // class loss of a chosen box
    kBoxOffset = 9,     // start of the box's values in one image's predictions: number x (classes + 4)
    kBoxState = 10,
    kBoxError = 11,     // regression errors (prediction - target) of x, y, w, h: fields 11 ... 14
};

enum DefaultBoxState : int {
    kBoxUnassigned = 0,
    kBoxMatched = 1,
    kBoxPositive = 2,
    kBoxNegative = 4,
};
