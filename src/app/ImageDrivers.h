#pragma once
// Drivers of the image tasks: the epoch loop with batches from background loaders.
#include "config/NetConfig.h"
#include "data/DetectionSample.h"
#include "data/ImageList.h"

struct Network;

// netType 1: entries and their 1-based class labels (n each).
void trainImageClassify(Network* network, const ImageEntry* entries, const int* labels, int n);
// netType 2: images and label images (n each) and the colour table that maps label colours to classes.
void trainSegmentation(Network* network, const ColourEntry* colours, int colourCount, const ImageEntry* images,
                       const ImageEntry* labelImages, int n);
// netType 3: entries and their truth-box records (n each). Each epoch trains on deep copies of the records
// in the epoch's order, which the loader augments with their images; the records given stay unchanged.
void trainDetection(Network* network, const ImageEntry* entries, const DetectionSample* samples, int n);

// The segmentation driver's label maps (n maps of labelSize x labelSize) at the head's h x w: bilinear,
// into a new host array left in *resized (the caller frees it), or maps itself (*resized null) when the
// sizes agree.
const float* labelMapsAtHeadSize(const float* maps, int n, int labelSize, int headH, int headW, float** resized);

// Time the training thread spent waiting in takeBatch during the last image driver run, and its calls.
struct LoaderWaitReport {
    long long mWaitNanos = 0;
    int mTakeCount = 0;
};
LoaderWaitReport lastLoaderWait();
