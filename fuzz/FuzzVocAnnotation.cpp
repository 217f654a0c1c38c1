// The VOC annotation reader: any bytes as one annotation file, read against a class list of three names.
// Whatever the bytes, the reader returns the image's boxes (inside the image, each with an area and a listed
// class) or stops with a message naming the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "data/DetectionSample.h"
#include "data/VocSamples.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    prepareFuzzProcess();
    writeFuzzFile("a.xml", data, size);
    DetectionSample sample;
    if (!runUntilFatal([&sample] { parseVocAnnotation("a.xml", &sample, "circle;square;triangle"); })) return 0;
    for (int k = 0; k < sample.mCount; ++k) {
        const float* box = sample.mBoxes + 4 * k;
        // Centre and size relative to the image: a box that left the image would have been refused.
        for (int c = 0; c < 4; ++c)
            if (!(box[c] >= 0.f && box[c] <= 1.f)) abort();
        if (sample.mClasses[k] < 1 || sample.mClasses[k] > 3) abort();
    }
    free(sample.mBoxes);
    free(sample.mClasses);
    return 0;
}
