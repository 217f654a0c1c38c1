// The image list with decoding: the first byte chooses the network's image size (1 ... 16), the rest is the
// image file that a one-line list names. The image is read as the loaders read images and label images.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <stb_image.h>

#include "FuzzSupport.h"
#include "data/ColourMap.h"
#include "data/ImageDecode.h"
#include "data/ImageFileGuards.h"
#include "data/ImageList.h"

namespace {
// A few bytes may rightly declare an image of a billion pixels, which takes the decoder long to fill: that
// is no finding. Larger images are skipped (their headers are still read).
const long long kLargestImage = 1 << 20;

bool imageFits(const uint8_t* data, size_t size) {
    // The header is read by the decoder too, so the bytes pass the same checks first as in decodeImagePlanar.
    std::string unsafe;
    if (!imageBytesAreSafe(data, size, &unsafe)) return true;
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(data, static_cast<int>(size), &width, &height, &channels)) return true;
    return static_cast<long long>(width) * height <= kLargestImage;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    prepareFuzzProcess();
    if (size < 1 || size > (1u << 24) || !imageFits(data + 1, size - 1)) return 0;
    const int imageSize = 1 + data[0] % 16;
    writeFuzzFile("image", data + 1, size - 1);
    const unsigned char list[] = "image 1\n";
    writeFuzzFile("train.txt", list, sizeof(list) - 1);
    ImageEntry* entries = nullptr;
    int* labels = nullptr;
    int n = 0;
    if (!runUntilFatal([&] {
            entries = readImageList(1, imageSize, &n);
            labels = readClassLabels();
            checkClassLabels(labels, n, 2);
        })) {
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        const char* reason = nullptr;
        float* image = loadImageForNet(entries[i].mPath, 1, imageSize, &reason);
        float* label = loadImageForNet(entries[i].mPath, 0, imageSize, &reason);
        if (label != nullptr) free(colourToClassMap(nullptr, label, imageSize, imageSize));
        free(image);
        free(label);
    }
    free(entries);
    free(labels);
    return 0;
}
