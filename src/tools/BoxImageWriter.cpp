/*
 * Decodes an image, copies its pixels into an interleaved RGB canvas, draws each detection onto it
 * and hands the result to the PNG encoder and then the file writer. Outlines and letters both end
 * in Canvas::fill, which does the clipping, so the drawing code may pass coordinates beyond the
 * picture. The output is written only after decoding, drawing and encoding have succeeded.
 */
#include "tools/BoxImageWriter.h"

#include <cstdio>
#include <cstdlib>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <stb_easy_font.h>
#pragma GCC diagnostic pop

#include "base/SafeOutput.h"
#include "data/ImageDecode.h"
#include "data/ImageEncode.h"

namespace {

const unsigned char kPalette[][3] = {{230, 25, 75}, {60, 180, 75}, {0, 130, 200}, {245, 130, 48},
                                     {145, 30, 180}, {70, 240, 240}, {240, 50, 230}, {255, 225, 25}};

struct Canvas {
    std::vector<unsigned char> mRgb;
    int mWidth = 0, mHeight = 0;
    // Both corners are inclusive, so fill(3, 3, 3, 3, colour) sets one pixel. Parts beyond the
    // picture are clipped, and x1 < x0 or y1 < y0 paints nothing.
    void fill(int x0, int y0, int x1, int y1, const unsigned char* colour) {
        for (int y = y0 < 0 ? 0 : y0; y <= y1 && y < mHeight; ++y)
            for (int x = x0 < 0 ? 0 : x0; x <= x1 && x < mWidth; ++x)
                for (int c = 0; c < 3; ++c) mRgb[(static_cast<size_t>(y) * mWidth + x) * 3 + c] = colour[c];
    }
    void outline(int x0, int y0, int x1, int y1, const unsigned char* colour) {
        fill(x0, y0, x1, y0, colour);
        fill(x0, y1, x1, y1, colour);
        fill(x0, y0, x0, y1, colour);
        fill(x1, y0, x1, y1, colour);
    }
    // stb_easy_font's quads (four vertices of x, y, z and a colour each), filled as their bounding rectangles.
    void text(int x, int y, const char* words, const unsigned char* colour) {
        static char buffer[64 * 1024];
        int quads = stb_easy_font_print(static_cast<float>(x), static_cast<float>(y), const_cast<char*>(words),
                                        nullptr, buffer, sizeof(buffer));
        // A vertex takes 16 bytes (three floats and four colour bytes), so a quad spans 16 floats:
        // v[0], v[1] are its first corner and v[8], v[9] the opposite one. The 1 subtracted below
        // turns that outer edge into fill's inclusive one.
        const float* v = reinterpret_cast<const float*>(buffer);
        for (int q = 0; q < quads; ++q, v += 16)
            fill(static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[8]) - 1,
                 static_cast<int>(v[9]) - 1, colour);
    }
};

}  // namespace

bool writeBoxImage(const std::string& path, const std::string& imagePath, const std::vector<DetectedBox>& boxes,
                   const std::vector<std::string>& names, std::string* problem) {
    int channels = 0, height = 0, width = 0;
    const char* reason = nullptr;
    unsigned char* planes = decodeImagePlanar(imagePath.c_str(), &channels, &height, &width, &reason);
    if (planes == nullptr) {
        if (problem != nullptr)
            *problem = "the image " + imagePath + " can not be read (" + (reason != nullptr ? reason : "unknown") + ")";
        return false;
    }
    Canvas canvas;
    canvas.mWidth = width;
    canvas.mHeight = height;
    canvas.mRgb.resize(static_cast<size_t>(width) * height * 3);
    const size_t plane = static_cast<size_t>(width) * height;
    for (size_t p = 0; p < plane; ++p)
        for (int c = 0; c < 3; ++c) canvas.mRgb[p * 3 + c] = planes[(2 - c) * plane + p];  // planes are B, G, R
    // The planes belong to this function until here, so a return added between the null check and
    // this line would have to free them too.
    free(planes);
    for (const DetectedBox& b : boxes) {
        const unsigned char* colour = kPalette[(b.mClass - 1) % 8];
        // Boxes hold centre and size as fractions of the picture: on a width of 640, centre 0.5
        // and width 0.25 give x0 = 240 and x1 = 400.
        int x0 = static_cast<int>((b.mBox[0] - b.mBox[2] / 2) * width);
        int x1 = static_cast<int>((b.mBox[0] + b.mBox[2] / 2) * width);
        int y0 = static_cast<int>((b.mBox[1] - b.mBox[3] / 2) * height);
        int y1 = static_cast<int>((b.mBox[1] + b.mBox[3] / 2) * height);
        canvas.outline(x0, y0, x1, y1, colour);
        char label[96];
        const bool named = b.mClass - 1 < static_cast<int>(names.size());
        const char* name = named ? names[static_cast<size_t>(b.mClass - 1)].c_str() : "?";
        snprintf(label, sizeof(label), "%s %.2f", name, b.mScore);
        // The label starts 8 pixels above the box, or just inside it when there is no room: y0 =
        // 100 puts it at 92, y0 = 5 at 7.
        canvas.text(x0 + 1, y0 > 8 ? y0 - 8 : y0 + 2, label, colour);
    }
    std::string png;
    if (!encodePngRgb(canvas.mRgb.data(), width, height, &png)) {
        if (problem != nullptr) *problem = "the picture can not be encoded as PNG";
        return false;
    }
    return writeWholeFile(path, png, true, problem);
}
