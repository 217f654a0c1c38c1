#pragma once
// Random augmentation of detection images (channels planes of size x size floats, row-major) together
// with their truth boxes (centre x, centre y, width, height relative to the image).
#include "data/DetectionSample.h"

// A normal random number from two draws of the calling thread's generator (Box-Muller).
float gaussRandom(float mean, float deviation);

// The four image operations, on every plane; element (r, c) is row r, column c.
void mirrorLeftRight(float* image, int channels, int size);  // (r, c) <-> (r, size - 1 - c)
void mirrorUpDown(float* image, int channels, int size);     // rows r <-> size - 1 - r
void transposeMain(float* image, int channels, int size);    // (r, c) <-> (c, r)
void transposeAnti(float* image, int channels, int size);    // (r, c) <-> (size - 1 - c, size - 1 - r)

// Moves count boxes as the image operations move their pixels. transform 1: mirror left-right;
// 2: mirror up-down; 3: both (rotation by 180 degrees); 4: anti-diagonal; 5: main diagonal.
void transformBoxes(float* boxes, int count, int transform);

// The case sample j of a call gets from the call's clock value: (clock + 10 j) mod 15. Cases 0 ... 8 leave
// the sample alone, 9 adds noise, 10 ... 14 apply transforms 1 ... 5 to image and boxes.
int augmentCase(int clock, int j);
// Applies case k to one image and its record.
void augmentSample(DetectionSample* sample, float* image, int channels, int size, int k);
// Augments n consecutive images and their n records in place, the clock read once per call.
void augmentDetectionBatch(DetectionSample* samples, float* images, int n, int channels, int size);
// The loader's hook: a worker's share of count three-channel images and records[first ...].
void augmentLoaderShare(float* images, int count, int size, DetectionSample* records, int first);
