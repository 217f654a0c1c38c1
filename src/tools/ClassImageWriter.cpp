/*
 * Turns a map of class values into interleaved RGB through the colour table, encodes it as PNG in
 * memory and only then writes the file.
 */
#include "tools/ClassImageWriter.h"

#include "base/SafeOutput.h"
#include "data/ImageEncode.h"

bool writeClassImage(const std::string& path, const float* classes, int height, int width,
                     const std::vector<ColourEntry>& colours, std::string* problem) {
    std::vector<unsigned char> rgb(static_cast<size_t>(height) * width * 3, 0);
    for (int p = 0; p < height * width; ++p) {
        int k = static_cast<int>(classes[p]);
        // Skipped pixels keep the zeros the buffer was created with, which makes them black. With
        // 21 entries, classes 0 to 20 are drawn and 21 is skipped.
        if (k < 0 || k >= static_cast<int>(colours.size())) continue;
        const ColourEntry& c = colours[static_cast<size_t>(k)];
        rgb[static_cast<size_t>(p) * 3] = static_cast<unsigned char>(c.mRed);
        rgb[static_cast<size_t>(p) * 3 + 1] = static_cast<unsigned char>(c.mGreen);
        rgb[static_cast<size_t>(p) * 3 + 2] = static_cast<unsigned char>(c.mBlue);
    }
    std::string png;
    if (!encodePngRgb(rgb.data(), width, height, &png)) {
        if (problem != nullptr) *problem = "the picture can not be encoded as PNG";
        return false;
    }
    return writeWholeFile(path, png, true, problem);
}
