#include "data/ImageFileGuards.h"

#include <cstdio>
#include <cstring>

namespace {

// Reads as the decoder does: past the end every byte is 0, and a skip past the end stops at the end.
struct ByteWalk {
    const unsigned char* mBytes;
    size_t mSize;
    size_t mPos = 0;

    bool atEnd() const { return mPos >= mSize; }
    int get8() { return mPos < mSize ? mBytes[mPos++] : 0; }
    int get16() {
        int high = get8();
        return (high << 8) | get8();
    }
    void skip(long long n) { mPos = n < 0 || n >= static_cast<long long>(mSize - mPos) ? mSize : mPos + n; }
};

// ---- JPEG -------------------------------------------------------------------------------------------------

const int kNoMarker = 0xff;

enum class Walk { kGoOn, kDecoderFails, kUnsafe };

struct JpegWalk {
    ByteWalk mIn;
    int mPending = kNoMarker;  // a marker met at the end of entropy-coded data
    std::string* mReason;

    // One marker: fill bytes 0xff skipped; kNoMarker when the next byte is not 0xff.
    int marker() {
        if (mPending != kNoMarker) {
            int m = mPending;
            mPending = kNoMarker;
            return m;
        }
        int x = mIn.get8();
        if (x != 0xff) return kNoMarker;
        while (x == 0xff) x = mIn.get8();
        return x;
    }

    Walk huffmanTables() {
        const size_t segment = mIn.mPos - 2;
        int left = mIn.get16() - 2;
        while (left > 0) {
            int q = mIn.get8();
            if ((q >> 4) > 1 || (q & 15) > 3) return Walk::kDecoderFails;
            int symbols = 0;
            for (int i = 0; i < 16; ++i) symbols += mIn.get8();
            if (symbols > 256) {
                char text[128];
                snprintf(text, sizeof(text), "JPEG Huffman table at byte %zu declares %d symbols, at most 256 fit",
                         segment, symbols);
                *mReason = text;
                return Walk::kUnsafe;
            }
            mIn.skip(symbols);
            left -= 17 + symbols;
        }
        return left == 0 ? Walk::kGoOn : Walk::kDecoderFails;
    }

    Walk quantisationTables() {
        int left = mIn.get16() - 2;
        while (left > 0) {
            int q = mIn.get8();
            int precision = q >> 4;
            if ((precision != 0 && precision != 1) || (q & 15) > 3) return Walk::kDecoderFails;
            mIn.skip(precision != 0 ? 128 : 64);
            left -= precision != 0 ? 129 : 65;
        }
        return left == 0 ? Walk::kGoOn : Walk::kDecoderFails;
    }

    // The markers the decoder accepts outside frame and scan headers; any other is its failure.
    Walk segment(int m) {
        if (m == 0xc4) return huffmanTables();
        if (m == 0xdb) return quantisationTables();
        if (m == 0xdd) {
            if (mIn.get16() != 4) return Walk::kDecoderFails;
            mIn.get16();
            return Walk::kGoOn;
        }
        if ((m >= 0xe0 && m <= 0xef) || m == 0xfe) {
            int length = mIn.get16();
            if (length < 2) return Walk::kDecoderFails;
            mIn.skip(length - 2);
            return Walk::kGoOn;
        }
        return Walk::kDecoderFails;
    }

    // Entropy-coded data ends at the first marker other than a restart marker (0xff 0x00 is a stuffed byte).
    void entropyData() {
        while (!mIn.atEnd()) {
            if (mIn.get8() != 0xff) continue;
            int c = mIn.get8();
            while (c == 0xff) c = mIn.get8();
            if (c == 0 || (c >= 0xd0 && c <= 0xd7)) continue;
            mPending = c;
            return;
        }
    }

    static bool startOfFrame(int m) { return m == 0xc0 || m == 0xc1 || m == 0xc2; }

    Walk run() {
        if (marker() != 0xd8) return Walk::kGoOn;  // not a JPEG to the decoder
        int m = marker();
        while (!startOfFrame(m)) {
            Walk w = segment(m);
            if (w != Walk::kGoOn) return w;
            m = marker();
            while (m == kNoMarker) {  // padding between segments is scanned over
                if (mIn.atEnd()) return Walk::kDecoderFails;
                m = marker();
            }
        }
        int frameLength = mIn.get16();
        if (frameLength < 11) return Walk::kDecoderFails;
        mIn.skip(frameLength - 2);
        for (m = marker(); m != 0xd9; m = marker()) {
            if (m == 0xda) {
                int length = mIn.get16();
                int components = mIn.get8();
                if (components < 1 || components > 4 || length != 6 + 2 * components) return Walk::kDecoderFails;
                mIn.skip(length - 3);
                entropyData();
            } else if (m == 0xdc) {
                if (mIn.get16() != 4) return Walk::kDecoderFails;
                mIn.get16();
            } else {
                Walk w = segment(m);
                if (w != Walk::kGoOn) return w;
            }
        }
        return Walk::kGoOn;
    }
};

// ---- PNG --------------------------------------------------------------------------------------------------

constexpr unsigned int chunkType(char a, char b, char c, char d) {
    return (static_cast<unsigned int>(a) << 24) | (static_cast<unsigned int>(b) << 16) |
           (static_cast<unsigned int>(c) << 8) | static_cast<unsigned int>(d);
}

unsigned int get32(ByteWalk& in) {
    unsigned int high = static_cast<unsigned int>(in.get16());
    return (high << 16) | static_cast<unsigned int>(in.get16());
}

bool pngChunksAreSafe(ByteWalk in, std::string* reason) {
    static const unsigned char kSignature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (in.mSize < 8 || memcmp(in.mBytes, kSignature, 8) != 0) return true;  // not a PNG to the decoder
    in.mPos = 8;
    bool first = true;  // no IHDR yet: the decoder fails on any chunk but CgBI and IHDR
    for (;;) {
        const size_t at = in.mPos;
        const bool pastEnd = in.mSize - in.mPos < 8;
        unsigned int length = get32(in);
        unsigned int type = get32(in);
        switch (type) {
        case chunkType('C', 'g', 'B', 'I'): break;
        case chunkType('I', 'H', 'D', 'R'):
            if (!first || length != 13) return true;
            first = false;
            break;
        case chunkType('I', 'E', 'N', 'D'): return true;
        case chunkType('P', 'L', 'T', 'E'):
        case chunkType('t', 'R', 'N', 'S'):
        case chunkType('I', 'D', 'A', 'T'):
            if (first) return true;
            break;
        default: {
            if (first) return true;                      // the decoder fails safely: "first not IHDR"
            if ((type & (1u << 29)) != 0) break;         // an ancillary chunk: skipped
            char text[96];
            if (pastEnd) {
                snprintf(text, sizeof(text), "PNG file ends at byte %zu before its IEND chunk", at);
            } else {
                char name[5];
                for (int i = 0; i < 4; ++i) {
                    char c = static_cast<char>((type >> (24 - 8 * i)) & 0xff);
                    name[i] = c >= 0x20 && c < 0x7f ? c : '?';
                }
                name[4] = '\0';
                snprintf(text, sizeof(text), "%s PNG chunk not known (at byte %zu)", name, at);
            }
            *reason = text;
            return false;
        }
        }
        in.skip(static_cast<long long>(length) + 4);  // the data and the CRC
    }
}

// ---- PNM --------------------------------------------------------------------------------------------------

bool pnmSpace(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The header numbers (width, height, maximum value) are read digit by digit into an int that the decoder
// lets overflow. A grey file of 16-bit samples (maximum value above 255) is widened to three channels as if
// its samples were bytes, into a buffer half the size that is then read as 16-bit samples.
bool pnmHeaderIsSafe(ByteWalk in, std::string* reason) {
    if (in.mSize < 2 || in.mBytes[0] != 'P' || (in.mBytes[1] != '5' && in.mBytes[1] != '6')) return true;
    in.mPos = 2;
    int c = static_cast<char>(in.get8());
    for (int number = 0; number < 3; ++number) {
        for (;;) {  // white space and # comments, as the decoder skips them
            while (!in.atEnd() && pnmSpace(c)) c = static_cast<char>(in.get8());
            if (in.atEnd() || c != '#') break;
            while (!in.atEnd() && c != '\n' && c != '\r') c = static_cast<char>(in.get8());
        }
        long long value = 0;
        while (!in.atEnd() && c >= '0' && c <= '9') {
            value = value * 10 + (c - '0');
            if (value > 2147483647LL) {
                char text[96];
                snprintf(text, sizeof(text), "PNM header number at byte %zu does not fit an int", in.mPos - 1);
                *reason = text;
                return false;
            }
            c = static_cast<char>(in.get8());
        }
        if (number == 2 && in.mBytes[1] == '5' && value > 255 && value <= 65535) {
            *reason = "16-bit grey PNM files (maximum value " + std::to_string(value) + ") are not read";
            return false;
        }
    }
    return true;
}

}  // namespace

bool imageBytesAreSafe(const unsigned char* bytes, size_t size, std::string* reason) {
    JpegWalk jpeg{ByteWalk{bytes, size}, kNoMarker, reason};
    if (jpeg.run() == Walk::kUnsafe) return false;
    return pngChunksAreSafe(ByteWalk{bytes, size}, reason) && pnmHeaderIsSafe(ByteWalk{bytes, size}, reason);
}
