/*
 * Writes small images with known pixels, decodes them again and compares the resulting planes
 * value by value. decodeImagePlanar is checked for its bytes and dimensions, loadImageForNet for
 * the scaled or resized floats built for the network. Both hand back a buffer that the caller
 * releases with free, and null when the file can not be read. The PNG writers and the directory
 * guard are defined outside any anonymous namespace so that other tests can link to them, and the
 * stb_image_write implementation is compiled here, which may happen in only one source file of a
 * program.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "data/ImageDecode.h"
#include "support/RunVorn.h"
#include "ImageFixtures.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#pragma GCC diagnostic pop

void writePng(const std::string& path, int width, int height, int channels, const std::vector<unsigned char>& pixels) {
    // The last argument is the row stride in bytes, so pixels must be packed without padding. A
    // failed ASSERT leaves only this function; the calling test carries on.
    ASSERT_NE(stbi_write_png(path.c_str(), width, height, channels, pixels.data(), width * channels), 0) << path;
}

void writeSolidPng(const std::string& path, int width, int height, unsigned char r, unsigned char g, unsigned char b) {
    std::vector<unsigned char> pixels;
    for (int i = 0; i < width * height; ++i) pixels.insert(pixels.end(), {r, g, b});
    writePng(path, width, height, 3, pixels);
}

// Changes the directory of the whole process, so relative paths on every thread are affected while
// the object lives. The checks are EXPECT because gtest's ASSERT macros return and can not be used
// in constructors or destructors.
ScopedChdir::ScopedChdir(const std::string& dir) {
    char buf[4096];
    // If the old directory can not be read, "." is kept and the destructor then stays where it is.
    mOld = getcwd(buf, sizeof(buf)) != nullptr ? buf : ".";
    EXPECT_EQ(chdir(dir.c_str()), 0) << dir;
}

ScopedChdir::~ScopedChdir() { EXPECT_EQ(chdir(mOld.c_str()), 0); }

TEST(ImageDecode, PlanesAreBlueGreenRedRowByRow) {
    TempDir dir;
    // 2 x 2, pixel (x, y) = (10 + x + 2y, 100 + x + 2y, 200 + x + 2y) in red, green, blue.
    std::vector<unsigned char> px;
    // i equals x + 2y, so the pixel at (1, 1) has i = 3 and the colour 13, 103, 203.
    for (int i = 0; i < 4; ++i) {
        px.push_back(static_cast<unsigned char>(10 + i));
        px.push_back(static_cast<unsigned char>(100 + i));
        px.push_back(static_cast<unsigned char>(200 + i));
    }
    writePng(dir.path("c.png"), 2, 2, 3, px);
    int channels = 0, h = 0, w = 0;
    unsigned char* planes = decodeImagePlanar(dir.path("c.png").c_str(), &channels, &h, &w);
    ASSERT_NE(planes, nullptr);
    EXPECT_EQ(channels, 3);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(w, 2);
    // Each plane holds 2 x 2 = 4 bytes, so green starts at 4 and red at 8.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(planes[i], 200 + i);      // blue
        EXPECT_EQ(planes[4 + i], 100 + i);  // green
        EXPECT_EQ(planes[8 + i], 10 + i);   // red
    }
    free(planes);
}

TEST(ImageDecode, FullIntensityScalesByTheFloatFactor) {
    TempDir dir;
    writeSolidPng(dir.path("w.png"), 1, 1, 255, 0, 128);
    // The second argument switches the scaling on, the third is the side of the square result.
    float* scaled = loadImageForNet(dir.path("w.png").c_str(), 1, 1);
    float* raw = loadImageForNet(dir.path("w.png").c_str(), 0, 1);
    ASSERT_NE(scaled, nullptr);
    ASSERT_NE(raw, nullptr);
    // Slightly less than 1 / 255, so full intensity ends at about 0.9996 and not at 1. The exact
    // comparisons below hold only if the loader multiplies by this same float.
    const float factor = 0.00392f;
    EXPECT_EQ(scaled[2], 255.0f * factor);  // red plane
    EXPECT_LT(scaled[2], 1.0f);
    EXPECT_NE(scaled[2], 255.0f / 255.0f);
    EXPECT_EQ(scaled[1], 0.0f);
    EXPECT_EQ(scaled[0], 128.0f * factor);
    EXPECT_EQ(raw[0], 128.0f);
    EXPECT_EQ(raw[2], 255.0f);
    free(scaled);
    free(raw);
}

TEST(ImageDecode, GreyFilesGiveThreeEqualPlanes) {
    TempDir dir;
    std::vector<unsigned char> grey;
    for (int i = 0; i < 16; ++i) grey.push_back(static_cast<unsigned char>(i * 16));
    writePng(dir.path("g.png"), 4, 4, 1, grey);
    // A one-component (grey-scale) baseline JPEG of 16 x 8: left half 128, right half 144. stb_image_write
    // only writes three-component JPEGs, so this file is a hand-made fixture.
    struct Case { std::string mPath; int mWidth, mHeight; std::vector<int> mRow; };
    // mRow is the top row only: the PNG's first four pixels are i * 16 for i = 0 to 3.
    const Case cases[] = {{dir.path("g.png"), 4, 4, {0, 16, 32, 48}},
                          {VORN_FIXTURE_DIR "/data/grey16x8.jpg", 16, 8,
                           {128, 128, 128, 128, 128, 128, 128, 128, 144, 144, 144, 144, 144, 144, 144, 144}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mPath);
        int channels = 0, h = 0, w = 0;
        unsigned char* planes = decodeImagePlanar(c.mPath.c_str(), &channels, &h, &w);
        ASSERT_NE(planes, nullptr);
        ASSERT_EQ(w, c.mWidth);
        ASSERT_EQ(h, c.mHeight);
        EXPECT_EQ(channels, 3);
        // The planes lie one after another, so the same pixel is found at i, plane + i and 2 *
        // plane + i.
        int plane = w * h;
        for (int i = 0; i < plane; ++i) {
            EXPECT_EQ(planes[i], planes[plane + i]);
            EXPECT_EQ(planes[i], planes[2 * plane + i]);
        }
        for (int x = 0; x < w; ++x) EXPECT_EQ(planes[x], c.mRow[x]) << x;
        free(planes);
    }
}

TEST(ImageDecode, LoadResizesToTheNetworkSize) {
    TempDir dir;
    std::vector<unsigned char> px = {0, 0, 0, 100, 100, 100, 0, 0, 0, 100, 100, 100};  // 2 x 2: columns 0, 100
    writePng(dir.path("r.png"), 2, 2, 3, px);
    float* img = loadImageForNet(dir.path("r.png").c_str(), 0, 4);
    ASSERT_NE(img, nullptr);
    // The source step is 2 / 4 = 0.5 pixels, so x = 1 lies midway between 0 and 100. Both source
    // rows are equal, so all four output rows must match this one.
    const float row[4] = {0.f, 50.f, 100.f, 100.f};  // x = 0, 0.5, 1, 1.5 (limited to column 1)
    for (int p = 0; p < 3; ++p)
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) EXPECT_EQ(img[p * 16 + y * 4 + x], row[x]);
    free(img);
}

TEST(ImageDecode, UnreadableFilesGiveNullWithAReason) {
    TempDir dir;
    writeTextFile(dir.path("bad.png"), "not an image at all");
    struct Case { std::string mPath; bool mOpenable; };
    const Case cases[] = {{dir.path("missing.png"), false}, {dir.path("bad.png"), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mPath);
        const char* reason = nullptr;
        int ch = 0, h = 0, w = 0;
        EXPECT_EQ(decodeImagePlanar(c.mPath.c_str(), &ch, &h, &w, &reason), nullptr);
        ASSERT_NE(reason, nullptr);
        // Only the missing file has a fixed message; the text file opens and fails later, in
        // decoding, where any reason will do.
        if (!c.mOpenable) {
            EXPECT_STREQ(reason, "can't fopen");
        }
        // Cleared so that the reason left by the first call can not satisfy the check on the
        // second.
        reason = nullptr;
        EXPECT_EQ(loadImageForNet(c.mPath.c_str(), 1, 4, &reason), nullptr);
        EXPECT_NE(reason, nullptr);
    }
}
