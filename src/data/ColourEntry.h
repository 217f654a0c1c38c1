#pragma once
// One entry of the segmentation colour table: a label-image colour and the class it stands for (its
// 0-based position in the configuration's list). Sixteen bytes, four 32-bit ints in this order.
struct ColourEntry {
    int mRed;
    int mGreen;
    int mBlue;
    int mClass;
};
