#pragma once
// Bilinear resizing of planar images (planeCount planes of srcHeight x srcWidth, row-major). The grid is not
// centred: destination (j, k) samples source (j * sy, k * sx) with sy = srcHeight / dstHeight and
// sx = srcWidth / dstWidth, so destination (0, 0) is source (0, 0) exactly.

// New array (host heap, free) of planeCount planes of dstHeight x dstWidth; values truncated toward zero.
unsigned char* resizeBilinearBytes(const unsigned char* planes, int planeCount, int srcHeight, int srcWidth,
                                   int dstHeight, int dstWidth);
// As above for floats (values stored unrounded). Null, and nothing allocated, when the sizes are equal.
float* resizeBilinearFloats(const float* planes, int planeCount, int srcHeight, int srcWidth, int dstHeight,
                            int dstWidth);
