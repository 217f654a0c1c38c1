#pragma once
// Detection samples from a VOC 2007 style tree below the current folder: the image list
// "VOC2007//ImageSets//Main//train.txt" (one image id per line), the annotations
// "VOC2007//Annotations//<id>.xml" and the images "VOC2007//JPEGImages//<id>.jpg".
#include <string>
#include <utility>
#include <vector>

#include "data/DetectionSample.h"
#include "data/ImageList.h"

constexpr const char* kVocTrainList = "VOC2007//ImageSets//Main//train.txt";

// 1-based position of name among the ';'-separated names of list, matching whole names (white space around
// a name in the list is ignored); -1 when the list or the name is null or empty or the name is not listed.
int classIndexOf(const char* list, const char* name);
// Number of names in the list (empty names between ';' are not counted).
int classNameCount(const char* list);

// The objects of reading a tree whose names are not in the class list, counted per name in the order they
// first appear, and the images left out because none of their objects is known.
struct LeftOutObjects {
    std::vector<std::pair<std::string, int>> mByName;
    int mImages = 0;
    void add(const char* name);
    int objectCount() const;
    // One line: "<list>: 3 objects of classes outside the class list left out (bird 2, cat 1), and 1 image
    // without a known object".
    std::string report(const char* listPath) const;
};

// Reads one annotation into sample: for each object whose name is in the class list, its box (centre x,
// centre y, width, height divided by the image's width or height) and its class, in file order; objects of
// other names are left out (counted in leftOut when given). false, with an empty sample, when no object is
// left. Stops the run, naming the file (and the object), when the file cannot be read (or is no regular
// file, or larger than 16 MiB), the size is missing or not positive, an object has no name, or a known
// object has no complete bndbox, a box that leaves the image or one without area.
bool parseVocAnnotation(const char* path, DetectionSample* sample, const char* classList,
                        LeftOutObjects* leftOut = nullptr);

// One record per listed image that has a known object: entries (channels 3, height = width = size) and samples
// (returned) belong together by index; count receives their number. Arrays of one slot per list line, on
// the host heap. Stops the run when the list cannot be opened, or an image path is too long or names a
// file that cannot be opened or is no image. When objects were left out, one line on standard error counts
// them per name (LeftOutObjects::report).
// listPath: the image list ("VOC2007//ImageSets//Main//train.txt" for training, another list of the tree for
// held-out images); messages name it.
DetectionSample* readVocSamples(ImageEntry** entries, int* count, int size, const char* classList,
                                const char* listPath = kVocTrainList);

// Frees the box and class arrays of count records, then the array.
void freeDetectionSamples(DetectionSample* samples, int count);
// A copy of one record with arrays of its own (host heap).
DetectionSample copyDetectionSample(const DetectionSample& sample);
