#include "data/ImageDecode.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/Fatal.h"
#include "base/RegularFile.h"
#include "data/ImageFileGuards.h"
#include "data/ImageResize.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>
#pragma GCC diagnostic pop


namespace {

// Failure texts of our own (the decoder's are string literals kept per thread by stb_image itself): one
// buffer per thread, so loader workers that fail at once never share one.
thread_local std::string tFailureText;

void setReason(const char** reason, const std::string& text) {
    tFailureText = text;
    if (reason != nullptr) *reason = tFailureText.c_str();
}

// The whole file, so the checks and the decoder see the same bytes: only a regular file (a FIFO or a device
// would wait or run without end), of at most the INT_MAX bytes the decoder takes. false with the reason set.
bool readImageFile(const char* path, std::string* bytes, const char** reason) {
    std::string problem;
    bool refused = false;
    if (readRegularFile(path, INT_MAX, bytes, &problem, &refused)) return true;
    if (refused) setReason(reason, "the file " + problem);
    else if (reason != nullptr) *reason = "can't fopen";
    return false;
}

}  // namespace

unsigned char* decodeImagePlanar(const char* path, int* channels, int* height, int* width, const char** reason) {
    int w = 0, h = 0, fileChannels = 0;
    std::string text;
    if (!readImageFile(path, &text, reason)) return nullptr;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::string unsafe;
    if (!imageBytesAreSafe(bytes, text.size(), &unsafe)) {
        setReason(reason, unsafe);
        return nullptr;
    }
    unsigned char* rgb =
        stbi_load_from_memory(bytes, static_cast<int>(text.size()), &w, &h, &fileChannels, 3);
    if (rgb == nullptr) {
        if (reason != nullptr) *reason = stbi_failure_reason();
        return nullptr;
    }
    if (w < 1 || h < 1) {
        // The resize and every later step need at least one pixel.
        stbi_image_free(rgb);
        setReason(reason, "the image decodes to " + std::to_string(w) + " x " + std::to_string(h) + " pixels");
        return nullptr;
    }
    size_t plane = static_cast<size_t>(w) * static_cast<size_t>(h);
    unsigned char* planes = static_cast<unsigned char*>(hostAlloc(plane * 3));
    // Pixel triples arrive as red, green, blue; plane 0 takes the third byte (blue), plane 2 the first.
    for (size_t p = 0; p < plane; ++p) {
        planes[p] = rgb[3 * p + 2];
        planes[plane + p] = rgb[3 * p + 1];
        planes[2 * plane + p] = rgb[3 * p];
    }
    stbi_image_free(rgb);
    if (channels != nullptr) *channels = 3;
    *height = h;
    *width = w;
    return planes;
}

float* loadImageForNet(const char* path, int scaleMode, int size, const char** reason) {
    int channels = 0, height = 0, width = 0;
    unsigned char* planes = decodeImagePlanar(path, &channels, &height, &width, reason);
    if (planes == nullptr) return nullptr;
    if (height != size || width != size) {
        unsigned char* resized = resizeBilinearBytes(planes, 3, height, width, size, size);
        free(planes);
        planes = resized;
    }
    int count = size * size * 3;
    float* values = static_cast<float*>(hostAlloc(sizeof(float) * static_cast<size_t>(count)));
    // A plain loop: this runs on the loader's workers, which are the parallelism already (a parallel loop
    // here would start a thread team per worker, whose spinning threads then compete with training).
    const float scale = scaleMode == 1 ? kImageByteScale : 1.0f;
    for (int i = 0; i < count; ++i) values[i] = scale * static_cast<float>(planes[i]);
    free(planes);
    return values;
}

bool probeImageFile(const char* path, const char** reason) {
    std::string problem;
    bool refused = false;
    FILE* file = openRegularFile(path, &problem, nullptr, &refused);
    if (file == nullptr) {
        if (refused) setReason(reason, "the file " + problem);
        else if (reason != nullptr) *reason = "can't fopen";
        return false;
    }
    int w = 0, h = 0, fileChannels = 0;
    int known = stbi_info_from_file(file, &w, &h, &fileChannels);
    fclose(file);
    if (known == 0 && reason != nullptr) *reason = stbi_failure_reason();
    return known != 0;
}
