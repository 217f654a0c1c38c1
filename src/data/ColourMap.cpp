/*
 * Keeps a private copy of the colour table and looks up each pixel of a label image in it, by a
 * linear search, to produce a map of class numbers.
 */
#include "data/ColourMap.h"

#include <cstdlib>
#include <cstring>

#include "base/Fatal.h"

ReadSegImg::ReadSegImg(const ColourEntry* table, int count) {
    // Leaves the table null and the count 0, so colourToClassMap gives class 0 for every pixel.
    if (table == nullptr || count <= 0) return;
    mTable = static_cast<ColourEntry*>(hostAlloc(sizeof(ColourEntry) * static_cast<size_t>(count)));
    memcpy(mTable, table, sizeof(ColourEntry) * static_cast<size_t>(count));
    mCount = count;
}

ReadSegImg::~ReadSegImg() { free(mTable); }

float* colourToClassMap(const ReadSegImg* table, const float* image, int height, int width) {
    int plane = height * width;
    float* classes = static_cast<float*>(hostAlloc(sizeof(float) * static_cast<size_t>(plane)));
    const float* blue = image;
    const float* green = image + plane;
    const float* red = image + 2 * plane;
    int count = table != nullptr ? table->mCount : 0;
    for (int p = 0; p < plane; ++p) {
        int r = static_cast<int>(red[p]);
        int g = static_cast<int>(green[p]);
        int b = static_cast<int>(blue[p]);
        // Class 0 is also the first position in the list, so a colour that is not listed can't be
        // told from that entry in the result.
        int cls = 0;
        for (int e = 0; e < count; ++e) {
            const ColourEntry& entry = table->mTable[e];
            if (entry.mRed == r && entry.mGreen == g && entry.mBlue == b) {
                cls = entry.mClass;
                break;
            }
        }
        classes[p] = static_cast<float>(cls);
    }
    return classes;
}
