#pragma once
// Segmentation label images to maps of class indices.
#include "data/ColourEntry.h"

// Pixel classifier base; its only virtual operation is the destructor. ReadPixCnfClassify and ReadSegImg are
// the names the system's interfaces give these classes.
class ReadPixCnfClassify {
public:
    virtual ~ReadPixCnfClassify() = default;
};

// Owns a copy of a colour table: entries (red, green, blue, class), class = position in the list.
class ReadSegImg : public ReadPixCnfClassify {
public:
    ReadSegImg(const ColourEntry* table, int count);
    ~ReadSegImg() override;
    ReadSegImg(const ReadSegImg&) = delete;
    ReadSegImg& operator=(const ReadSegImg&) = delete;

    ColourEntry* mTable = nullptr;  // host heap; null when count is 0
    int mCount = 0;
};

// height x width floats (host heap, caller frees): for every pixel of image (3 planes blue, green, red of
// unscaled 0 ... 255 values, each truncated to int) the class of the first table entry with the same red,
// green and blue, or 0 when none matches or there is no table.
float* colourToClassMap(const ReadSegImg* table, const float* image, int height, int width);
