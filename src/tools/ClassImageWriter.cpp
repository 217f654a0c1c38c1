#include "tools/ClassImageWriter.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic pop

#include "base/WholeFile.h"

namespace {

void appendBytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

bool writeClassImage(const std::string& path, const float* classes, int height, int width,
                     const std::vector<ColourEntry>& colours) {
    std::vector<unsigned char> rgb(static_cast<size_t>(height) * width * 3, 0);
    for (int p = 0; p < height * width; ++p) {
        int k = static_cast<int>(classes[p]);
        if (k < 0 || k >= static_cast<int>(colours.size())) continue;
        const ColourEntry& c = colours[static_cast<size_t>(k)];
        rgb[static_cast<size_t>(p) * 3] = static_cast<unsigned char>(c.mRed);
        rgb[static_cast<size_t>(p) * 3 + 1] = static_cast<unsigned char>(c.mGreen);
        rgb[static_cast<size_t>(p) * 3 + 2] = static_cast<unsigned char>(c.mBlue);
    }
    std::string png;
    if (stbi_write_png_to_func(appendBytes, &png, width, height, 3, rgb.data(), width * 3) == 0) return false;
    return writeWholeFile(path, png);
}
