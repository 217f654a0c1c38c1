/*
 * Encodes RGB pixels to PNG in memory before the target file is opened, and decodes image files
 * back to the same three-byte layout.
 */
#include "support/PngFile.h"

#include <stb_image.h>

#include <fstream>

#include "data/ImageEncode.h"

bool writeRgbPng(const std::string& path, int width, int height, const std::vector<unsigned char>& rgb) {
    std::string png;
    if (!encodePngRgb(rgb.data(), width, height, &png)) return false;
    std::ofstream out(path, std::ios::binary);
    out << png;
    return static_cast<bool>(out);
}

std::vector<unsigned char> readRgbPixels(const std::string& path, int* width, int* height) {
    int channels = 0;
    // The 3 makes stb_image convert to RGB whatever channels the file has, so the size copied
    // below holds.
    unsigned char* pixels = stbi_load(path.c_str(), width, height, &channels, 3);
    if (pixels == nullptr) return {};
    std::vector<unsigned char> rgb(pixels, pixels + static_cast<size_t>(*width) * *height * 3);
    stbi_image_free(pixels);
    return rgb;
}
