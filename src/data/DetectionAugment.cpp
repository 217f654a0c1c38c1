/*
 * Varies training images at random and keeps their truth boxes in step. A seed derived from run,
 * epoch and position restarts the calling thread's generator for each image; the first accepted
 * draw picks the case, and the noise, if that is the case, continues the same sequence.
 * augmentSample then changes the pixels in place and passes the matching transform number to
 * transformBoxes. Results therefore depend on the number and order of draws, which must stay fixed
 * for runs to be repeatable.
 */
#include "data/DetectionAugment.h"

#include <cmath>

#include "backend/Random.h"

namespace {

template <class Swap>
void forEachPlane(float* image, int channels, int size, const Swap& swapInPlane) {
    const long long plane = static_cast<long long>(size) * size;
    for (int ch = 0; ch < channels; ++ch) swapInPlane(image + ch * plane);
}

void swapValues(float* a, float* b) {
    float v = *a;
    *a = *b;
    *b = v;
}

void addNoise(float* image, int channels, int size) {
    const long long count = static_cast<long long>(channels) * size * size;
    for (long long i = 0; i < count; ++i) {
        float v = gaussRandom(0.0f, 0.1f) + image[i];
        // Clamped because noise can push a value out of 0 ... 1, the range this step expects of
        // its images.
        image[i] = v > 1.0f ? 1.0f : (v < 0.0f ? 0.0f : v);
    }
}

}  // namespace

float gaussRandom(float mean, float deviation) {
    const int r1 = vornRand();
    const int r2 = vornRand();
    // The parity of the sum decides which draw sets the radius and which the angle: draws 3 and 4
    // give u = 4 and v = 3, while 2 and 4 stay in order.
    const bool odd = ((r1 + r2) & 1) != 0;
    const int u = odd ? r2 : r1;
    const int v = odd ? r1 : r2;
    const float scale = 1.0f / 32768.0f;  // 2^-15
    // The added 1 keeps the logarithm away from zero. The smallest argument is 1/32768, which
    // limits the result to about 4.56 deviations from the mean; the largest is 1, which gives the
    // mean itself.
    const float uu = (static_cast<float>(u) + 1.0f) * scale;
    const float vv = (static_cast<float>(v) + 1.0f) * scale * 6.28318f;
    const float s = -2.0f * logf(uu) / logf(2.71828f);
    return sqrtf(s) * cosf(vv) * deviation + mean;
}

void mirrorLeftRight(float* image, int channels, int size) {
    forEachPlane(image, channels, size, [size](float* p) {
        for (int r = 0; r < size; ++r) {
            float* row = p + static_cast<long long>(r) * size;
            // Stops at the middle, since going on would swap the pairs back. With an odd size the
            // middle column stays in place.
            for (int c = 0; c < size / 2; ++c) swapValues(row + c, row + size - 1 - c);
        }
    });
}

void mirrorUpDown(float* image, int channels, int size) {
    forEachPlane(image, channels, size, [size](float* p) {
        for (int r = 0; r < size / 2; ++r) {
            float* top = p + static_cast<long long>(r) * size;
            float* bottom = p + static_cast<long long>(size - 1 - r) * size;
            for (int c = 0; c < size; ++c) swapValues(top + c, bottom + c);
        }
    });
}

void transposeMain(float* image, int channels, int size) {
    forEachPlane(image, channels, size, [size](float* p) {
        for (int r = 0; r < size; ++r) {
            // Starts right of the diagonal so that each pair is swapped once; a full loop would
            // undo its own work.
            for (int c = r + 1; c < size; ++c) swapValues(p + r * size + c, p + c * size + r);
        }
    });
}

void transposeAnti(float* image, int channels, int size) {
    forEachPlane(image, channels, size, [size](float* p) {
        // Each pair once: the elements strictly above the anti-diagonal (r + c < size - 1).
        for (int r = 0; r < size; ++r) {
            // For size 3 this swaps (0, 0) with (2, 2), (0, 1) with (1, 2) and (1, 0) with (2, 1).
            for (int c = 0; r + c < size - 1; ++c)
                swapValues(p + r * size + c, p + (size - 1 - c) * size + (size - 1 - r));
        }
    });
}

// Converts each box to its edges, moves those and converts back. For the box centred at (0.3,
// 0.4), 0.2 wide and 0.1 high, transform 1 gives centre (0.7, 0.4) and the same size; transform 4
// gives centre (0.6, 0.7) with width 0.1 and height 0.2, as both transpositions exchange the
// sides.
void transformBoxes(float* boxes, int count, int transform) {
    for (int k = 0; k < count; ++k) {
        float* box = boxes + 4 * k;
        const float w = box[2];
        const float h = box[3];
        const float left = box[0] - w * 0.5f;
        const float top = box[1] - h * 0.5f;
        const float bottom = h + top;
        const float a = 1.0f - left;
        const float b = a - w;
        float x0, x1, y0, y1;
        switch (transform) {
            case 1: x0 = b; x1 = a; y0 = top; y1 = bottom; break;
            case 2: x0 = left; x1 = w + left; y0 = 1.0f - bottom; y1 = (1.0f - bottom) + h; break;
            case 3: x0 = b; x1 = a; y0 = (1.0f - top) - h; y1 = 1.0f - top; break;
            case 4:
                x0 = (1.0f - h) - top;
                x1 = ((1.0f - h) - top) + h;
                y0 = (1.0f - w) - left;
                y1 = ((1.0f - w) - left) + w;
                break;
            case 5: x0 = top; x1 = bottom; y0 = left; y1 = w + left; break;
            // An unknown transform leaves the box alone; the edges are unset here and must not
            // reach the lines below.
            default: continue;
        }
        box[0] = (x0 + x1) * 0.5f;
        box[2] = x1 - x0;
        box[1] = (y0 + y1) * 0.5f;
        box[3] = y1 - y0;
    }
}

namespace {

// A 32-bit finaliser (xor-shift-multiply): nearby inputs give unrelated outputs.
unsigned int mixBits(unsigned int h) {
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

// 0 ... 14, each with probability 1/15: the draws of the last 8 of the 32768 values are thrown back.
int drawCase() {
    // 32768 - 32768 % 15 = 32760 = 15 x 2184, so each case owns 2184 values. Without the limit,
    // cases 0 ... 7 would come up slightly more often.
    const int usable = (kVornRandMax + 1) - (kVornRandMax + 1) % kAugmentCaseCount;
    int r = vornRand();
    while (r >= usable) r = vornRand();
    return r % kAugmentCaseCount;
}

}  // namespace

unsigned int augmentSeed(unsigned int runSeed, int epoch, int position) {
    unsigned int h = mixBits(runSeed ^ 0x9E3779B9u);
    // Epoch and position enter in separate rounds with different multipliers, so exchanging the
    // two numbers does not simply give the same seed. The casts make the products wrap as unsigned
    // values.
    h = mixBits(h ^ static_cast<unsigned int>(epoch) * 0x85EBCA6Bu);
    return mixBits(h ^ static_cast<unsigned int>(position) * 0xC2B2AE35u);
}

// Seeds and draws just as augmentImage does, so both arrive at the same case. The calling thread's
// generator is left restarted.
int augmentCase(unsigned int seed) {
    vornSrand(seed);
    return drawCase();
}

void augmentImage(DetectionSample* sample, float* image, int channels, int size, unsigned int seed) {
    vornSrand(seed);  // the case, then the noise values, from this image's own sequence
    augmentSample(sample, image, channels, size, drawCase());
}

void augmentSample(DetectionSample* sample, float* image, int channels, int size, int k) {
    switch (k) {
        // Noise moves no pixels, so the boxes are left alone.
        case 9: addNoise(image, channels, size); return;
        case 10: mirrorLeftRight(image, channels, size); break;
        case 11: mirrorUpDown(image, channels, size); break;
        case 12:
            mirrorLeftRight(image, channels, size);
            mirrorUpDown(image, channels, size);
            break;
        case 13: transposeAnti(image, channels, size); break;
        case 14: transposeMain(image, channels, size); break;
        default: return;  // cases 0 ... 8
    }
    // Maps cases 10 ... 14 to transforms 1 ... 5: case 13, the anti-diagonal, becomes transform 4.
    // The two numberings must be changed together.
    transformBoxes(sample->mBoxes, sample->mCount, k - 9);
}

void augmentDetectionBatch(DetectionSample* samples, float* images, int n, int channels, int size,
                           const unsigned int* seeds) {
    const long long perImage = static_cast<long long>(channels) * size * size;
    for (int j = 0; j < n; ++j) augmentImage(samples + j, images + j * perImage, channels, size, seeds[j]);
}

void augmentLoaderShare(float* images, int count, int size, DetectionSample* records, const unsigned int* seeds,
                        int first) {
    // images already points at the share's first image, while records and seeds cover the whole
    // epoch order, so these two alone are advanced by first.
    augmentDetectionBatch(records + first, images, count, 3, size, seeds + first);
}
