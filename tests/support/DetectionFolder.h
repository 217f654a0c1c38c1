#pragma once
// A detection tree in a fresh folder: the first scenes of the detection example (VOC2007 layout, train.txt
// listing them) and conf.xml, a tiny YOLO3 network (the images shrink to 8 x 8, two max poolings and one
// fully connected layer make the head's input), so that detection runs take a fraction of a second a step.
#include <string>

#include "support/RunVorn.h"

// Copies the first `scenes` scenes of the detection example into dir's VOC2007 tree, train.txt listing them.
void copyDetectionScenes(const TempDir& dir, int scenes);

struct DetectionFolder {
    // batchNum, maxIterNum and saveIterNum of conf.xml; lrBase 0.01.
    DetectionFolder(int scenes, int batchNum, int maxIterNum, int saveIterNum);
    TempDir mDir;
};
