#pragma once
// The truth boxes of one detection image, as read from its annotation (host heap).
struct DetectionSample {
    float* mBoxes = nullptr;  // mCount × 4: centre x, centre y, width, height, relative to the image size
    int* mClasses = nullptr;  // mCount classes, 1-based
    int mCount = 0;           // objects whose name is in the class list
};
