/*
 * Encodes RGB pixels to a PNG held in memory: stb_image_write hands its output to a callback that
 * appends it to the caller's string.
 */
#include "data/ImageEncode.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

void appendBytes(void* context, void* data, int size) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(data), static_cast<size_t>(size));
}

}  // namespace

bool encodePngRgb(const unsigned char* rgb, int width, int height, std::string* png) {
    // The callback only appends, so bytes left from an earlier use would precede the PNG
    // signature.
    png->clear();
    return stbi_write_png_to_func(appendBytes, png, width, height, 3, rgb, width * 3) != 0;
}
