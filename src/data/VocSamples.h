#pragma once
// Detection samples from a VOC 2007 style tree below the current folder: the image list
// "VOC2007//ImageSets//Main//train.txt" (one image id per line), the annotations
// "VOC2007//Annotations//<id>.xml" and the images "VOC2007//JPEGImages//<id>.jpg".
#include "data/DetectionSample.h"
#include "data/ImageList.h"

constexpr const char* kVocTrainList = "VOC2007//ImageSets//Main//train.txt";

// 1-based position of name among the ';'-separated names of list, matching whole names (white space around
// a name in the list is ignored); -1 when the list or the name is null or empty or the name is not listed.
int classIndexOf(const char* list, const char* name);
// Number of names in the list (empty names between ';' are not counted).
int classNameCount(const char* list);

// Reads one annotation into sample: for each object, its box (centre x, centre y, width, height divided by
// the image's width or height) and its class; false, with an empty sample, when it has no object. Stops the
// run, naming the file (and the object), when the file cannot be read (or is no regular file, or larger
// than 16 MiB), the size is missing or not positive, an object has no name or no complete bndbox, a box
// leaves the image or has no area, or a name is not in the class list.
bool parseVocAnnotation(const char* path, DetectionSample* sample, const char* classList);

// One record per listed image that has objects: entries (channels 3, height = width = size) and samples
// (returned) belong together by index; count receives their number. Arrays of one slot per list line, on
// the host heap. Stops the run when the list cannot be opened, or an image path is too long or names a
// file that cannot be opened or is no image.
// listPath: the image list ("VOC2007//ImageSets//Main//train.txt" for training, another list of the tree for
// held-out images); messages name it.
DetectionSample* readVocSamples(ImageEntry** entries, int* count, int size, const char* classList,
                                const char* listPath = kVocTrainList);

// Frees the box and class arrays of count records, then the array.
void freeDetectionSamples(DetectionSample* samples, int count);
// A copy of one record with arrays of its own (host heap).
DetectionSample copyDetectionSample(const DetectionSample& sample);
