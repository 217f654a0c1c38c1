/*
 * Resizes planar images bilinearly, each plane on its own. Both public functions go through
 * resizePlanes, which allocates the result and runs resizePlane per plane; they differ in element
 * type and in store, which turns the interpolated float into an element. Source sizes must be at
 * least 1, because the index limit would otherwise give -1.
 */
#include "data/ImageResize.h"

#include <cmath>

#include "base/Fatal.h"

namespace {

// One plane. The interpolation keeps its order of operations, in single precision:
//   ((TR - TL) * fx + TL) + (BL - TL) * fy + (((BR - TR) - BL) + TL) * fx * fy
// Corner indices are limited to the last row / column; the fractions come from the unlimited floor, so
// the last destination columns of an enlargement repeat the edge column.
template <class T, class Store>
void resizePlane(T* dst, const T* src, int srcHeight, int srcWidth, int dstHeight, int dstWidth, Store store) {
    float sy = static_cast<float>(srcHeight) / static_cast<float>(dstHeight);
    float sx = static_cast<float>(srcWidth) / static_cast<float>(dstWidth);
    for (int j = 0; j < dstHeight; ++j) {
        float y = static_cast<float>(j) * sy;
        float fy = y - std::floor(y);
        int y0 = static_cast<int>(std::floor(y));
        int y1 = static_cast<int>(std::ceil(y));
        if (y0 > srcHeight - 1) y0 = srcHeight - 1;
        if (y1 > srcHeight - 1) y1 = srcHeight - 1;
        for (int k = 0; k < dstWidth; ++k) {
            // Enlarging 2 columns to 4 gives sx = 0.5: k = 1 lands on x = 0.5 and blends columns 0
            // and 1 equally, while k = 3 lands on 1.5, where both indices become 1 and the edge
            // value repeats. At a whole x, floor and ceil agree and fx is 0, so the source column
            // is taken unchanged. Reducing 4 columns to 2 reads only columns 0 and 2, with no
            // averaging.
            float x = static_cast<float>(k) * sx;
            float fx = x - std::floor(x);
            int x0 = static_cast<int>(std::floor(x));
            int x1 = static_cast<int>(std::ceil(x));
            if (x0 > srcWidth - 1) x0 = srcWidth - 1;
            if (x1 > srcWidth - 1) x1 = srcWidth - 1;
            float tl = static_cast<float>(src[y0 * srcWidth + x0]);
            float tr = static_cast<float>(src[y0 * srcWidth + x1]);
            float bl = static_cast<float>(src[y1 * srcWidth + x0]);
            float br = static_cast<float>(src[y1 * srcWidth + x1]);
            float top = (tr - tl) * fx + tl;
            float left = (bl - tl) * fy;
            float cross = (((br - tr) - bl) + tl) * fx * fy;
            dst[j * dstWidth + k] = store((top + left) + cross);
        }
    }
}

template <class T, class Store>
T* resizePlanes(const T* planes, int planeCount, int srcHeight, int srcWidth, int dstHeight, int dstWidth,
                Store store) {
    // Widened before multiplying, so the plane sizes and the offsets p * srcPlane and p * dstPlane
    // are not computed in int.
    size_t srcPlane = static_cast<size_t>(srcHeight) * srcWidth;
    size_t dstPlane = static_cast<size_t>(dstHeight) * dstWidth;
    T* out = static_cast<T*>(hostAlloc(sizeof(T) * dstPlane * static_cast<size_t>(planeCount)));
    for (int p = 0; p < planeCount; ++p)
        resizePlane(out + p * dstPlane, planes + p * srcPlane, srcHeight, srcWidth, dstHeight, dstWidth, store);
    return out;
}

}  // namespace

unsigned char* resizeBilinearBytes(const unsigned char* planes, int planeCount, int srcHeight, int srcWidth,
                                   int dstHeight, int dstWidth) {
    // Halfway between bytes 10 and 15 the result 12.5 is stored as 12.
    return resizePlanes(planes, planeCount, srcHeight, srcWidth, dstHeight, dstWidth,
                        [](float v) { return static_cast<unsigned char>(static_cast<int>(v)); });
}

float* resizeBilinearFloats(const float* planes, int planeCount, int srcHeight, int srcWidth, int dstHeight,
                            int dstWidth) {
    // The caller has to keep using its own planes on null; the byte version has no such shortcut
    // and returns a new array even at equal sizes.
    if (srcHeight == dstHeight && srcWidth == dstWidth) return nullptr;
    return resizePlanes(planes, planeCount, srcHeight, srcWidth, dstHeight, dstWidth, [](float v) { return v; });
}
