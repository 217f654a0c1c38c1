// The checks made on image bytes before stb_image decodes them: they stop the inputs that make the decoder
// unsafe, follow the file's structure (bytes that only look like a marker or chunk inside other data do not
// count), and let every other file through to the decoder; and decoding fails with a true reason per thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "data/ImageDecode.h"
#include "data/ImageFileGuards.h"
#include "data/ImageFixtures.h"
#include "support/RunVorn.h"

namespace {

using Bytes = std::vector<unsigned char>;

const std::string kGreyJpeg = VORN_FIXTURE_DIR "/data/grey16x8.jpg";
const std::string kHostile = VORN_FIXTURE_DIR "/hostile/";

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The grey JPEG with a segment inserted right after its start-of-image marker.
Bytes jpegWithSegmentFirst(const Bytes& segment) {
    Bytes jpeg = readBinaryFile(kGreyJpeg);
    jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
    return jpeg;
}

// A DHT segment of one table whose 16 counts are all `count`, with no symbol bytes after them.
Bytes huffmanSegment(unsigned char count) {
    Bytes s(21, count);
    const unsigned char head[5] = {0xff, 0xc4, 0x00, 19, 0x00};
    for (int i = 0; i < 5; ++i) s[i] = head[i];
    return s;
}

// A 1 x 1 PNG as stb_image_write writes it, with a chunk inserted after IHDR (8 + 25 bytes in).
Bytes pngWithChunk(const std::string& type, bool truncateAfterIt) {
    TempDir dir;
    writeSolidPng(dir.path("p.png"), 1, 1, 9, 9, 9);
    Bytes png = readBinaryFile(dir.path("p.png"));
    Bytes chunk = {0, 0, 0, 0};
    chunk.insert(chunk.end(), type.begin(), type.end());
    chunk.insert(chunk.end(), 4, 0);  // CRC, which the decoder does not check here
    png.insert(png.begin() + 33, chunk.begin(), chunk.end());
    if (truncateAfterIt) png.resize(33 + chunk.size());
    return png;
}

struct GuardCase {
    const char* mName;
    Bytes mBytes;
    const char* mReason;  // "" when the bytes may be decoded
};

TEST(ImageFileGuards, StopOnlyWhatMakesTheDecoderUnsafe) {
    // An APP1 segment whose payload holds bytes that look like an oversized DHT: not a table to the decoder.
    Bytes app = {0xff, 0xe1, 0x00, 21};
    Bytes fakeTable = huffmanSegment(0xff);
    app.insert(app.end(), fakeTable.begin(), fakeTable.begin() + 19);
    const GuardCase cases[] = {
        {"valid JPEG", readBinaryFile(kGreyJpeg), ""},
        {"JPEG table of 16 x 255 symbols", jpegWithSegmentFirst(huffmanSegment(0xff)),
         "JPEG Huffman table at byte 2 declares 4080 symbols, at most 256 fit"},
        {"JPEG table of 16 x 16 symbols fits", jpegWithSegmentFirst(huffmanSegment(16)), ""},
        {"JPEG with a DHT look-alike inside APP1", jpegWithSegmentFirst(app), ""},
        {"the hostile fixture", readBinaryFile(kHostile + "image_jpeg_huffman_overflow/h.jpg"),
         "JPEG Huffman table at byte 84 declares 4080 symbols, at most 256 fit"},
        // Found by the fuzzer: a frame header inside a quantisation table's data is no frame header; the
        // decoder scans on to the next marker, a table of 473 symbols.
        {"table after a swallowed frame header", readBinaryFile(VORN_FIXTURE_DIR "/fuzz/jpeg_table_after_swallowed_frame.jpg"),
         "JPEG Huffman table at byte 100 declares 473 symbols, at most 256 fit"},
        {"valid PNG", pngWithChunk("tEXt", false), ""},
        {"unknown critical PNG chunk", pngWithChunk("ABCD", false), "ABCD PNG chunk not known (at byte 33)"},
        {"PNG cut after a chunk", pngWithChunk("tEXt", true), "PNG file ends at byte 45 before its IEND chunk"},
        {"PNM without pixels is the decoder's to reject", bytesOf("P6 8 0 255\n"), ""},
        {"PNM width past the int range (found by the fuzzer)",
         readBinaryFile(VORN_FIXTURE_DIR "/fuzz/pnm_width_past_int.pgm"), "PNM header number at byte 12 does not fit an int"},
        {"PNM height of 2147483647 fits", bytesOf("P5 # note\n1 2147483647 255\n"), ""},
        {"16-bit grey PNM (found by the fuzzer)", readBinaryFile(VORN_FIXTURE_DIR "/fuzz/pgm_16_bit.pgm"),
         "16-bit grey PNM files (maximum value 62626) are not read"},
        {"16-bit colour PNM is the decoder's", bytesOf("P6 1 1 65535\n\1\2\3\4\5\6"), ""},
        {"empty", Bytes(), ""},
    };
    for (const GuardCase& t : cases) {
        SCOPED_TRACE(t.mName);
        std::string reason;
        bool safe = imageBytesAreSafe(t.mBytes.data(), t.mBytes.size(), &reason);
        EXPECT_EQ(safe, std::string(t.mReason).empty());
        EXPECT_EQ(reason, t.mReason);
    }
}

TEST(ImageFileGuards, AnImageWithoutPixelsIsRejected) {
    TempDir dir;
    writeTextFile(dir.path("z.ppm"), "P6 8 0 255\n");
    const char* reason = nullptr;
    int ch = 0, h = 0, w = 0;
    EXPECT_EQ(decodeImagePlanar(dir.path("z.ppm").c_str(), &ch, &h, &w, &reason), nullptr);
    ASSERT_NE(reason, nullptr);
    EXPECT_STREQ(reason, "the image decodes to 8 x 0 pixels");
}

// Workers that fail at the same time each read their own file's reason.
TEST(ImageFileGuards, FailingDecodesOnManyThreadsEachGetTheirOwnReason) {
    TempDir dir;
    const char* const types[] = {"ABCD", "EFGH", "IJKL", "MNOP"};
    for (int i = 0; i < 4; ++i) {
        Bytes png = pngWithChunk(types[i], false);
        writeTextFile(dir.path(std::to_string(i) + ".png"), std::string(png.begin(), png.end()));
    }
    std::vector<std::string> reasons(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            std::string path = dir.path(std::to_string(i) + ".png");
            for (int round = 0; round < 50; ++round) {
                const char* reason = nullptr;
                float* image = loadImageForNet(path.c_str(), 1, 4, &reason);
                free(image);
                std::string got = reason != nullptr ? reason : "";
                if (round == 0 || got != reasons[i]) reasons[i] = round == 0 ? got : "changed: " + got;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(reasons[i], std::string(types[i]) + " PNG chunk not known (at byte 33)");
}

}  // namespace
