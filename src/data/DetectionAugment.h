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

// Cases 0 ... 8 leave an image alone, 9 adds noise, 10 ... 14 apply transforms 1 ... 5 to image and boxes.
constexpr int kAugmentCaseCount = 15;

// The seed of one image's augmentation, from the run's seed, the epoch (1, 2, ...) and the image's position
// in the epoch's order: each image draws its own case and noise, the same in every run with that seed and
// whichever worker thread loads it, and a run continued from a save draws what the whole run would have.
unsigned int augmentSeed(unsigned int runSeed, int epoch, int position);
// The case an image of that seed gets: 0 ... 14, each with probability 1/15.
int augmentCase(unsigned int seed);
// Applies case k to one image and its record; the noise of case 9 comes from the calling thread's generator.
void augmentSample(DetectionSample* sample, float* image, int channels, int size, int k);
// Applies the case of the seed, the noise drawn after it from the same sequence (on the calling thread).
void augmentImage(DetectionSample* sample, float* image, int channels, int size, unsigned int seed);
// Augments n consecutive images and their n records in place, image j by seeds[j].
void augmentDetectionBatch(DetectionSample* samples, float* images, int n, int channels, int size,
                           const unsigned int* seeds);
// The loader's hook: a worker's share of count three-channel images, records[first ...] and
// seeds[first ...].
void augmentLoaderShare(float* images, int count, int size, DetectionSample* records, const unsigned int* seeds,
                        int first);
