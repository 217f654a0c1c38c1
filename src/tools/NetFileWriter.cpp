/*
 * Builds a network's configuration text and weight bytes in memory; writing them to disk is left
 * to the caller. Each layer method works out its output shape from its producer's and passes it to
 * addLayer, which assigns the ID and appends the XML. Shapes and type codes sit in two vectors
 * indexed by ID - 1, which must grow together, since lastId, shape and record all rely on that
 * index. Producers therefore have to be added before the layers that use them.
 */
#include "tools/NetFileWriter.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/Fatal.h"

namespace {

// The text goes in as it is, without XML escaping.
std::string element(const char* name, const std::string& text) {
    return std::string("    <") + name + ">" + text + "</" + name + ">\n";
}

std::string intElement(const char* name, int value) { return element(name, std::to_string(value)); }

// Works by shifts, so the bytes do not depend on the host's byte order: 0x0102 in 4 bytes gives 02
// 01 00 00.
void appendLittleEndian(std::string* out, uint64_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) *out += static_cast<char>((value >> (8 * k)) & 0xFFu);
}

}  // namespace

std::string floatText(float value) {
    char text[32];
    // Nine significant digits tell any two floats apart: 0.1f becomes "0.100000001".
    snprintf(text, sizeof(text), "%.9g", static_cast<double>(value));
    return text;
}

NetFileWriter::NetFileWriter(int channels, int size) {
    // The input layer takes slot 0 of both vectors, which makes its ID 1 and the next layer's 2.
    mShapes.push_back({channels, size, size});
    mTypeCodes.push_back(0);
    mLayers += "  <layer Type=\"INPT\">\n" + intElement("ID", 1) + intElement("channels", channels) +
               intElement("height", size) + intElement("width", size) + "  </layer>\n";
}

int NetFileWriter::addLayer(const char* type, int typeCode, const std::vector<int>& from, const std::string& elements,
                            const NetShape& out) {
    // Read before the push below, which raises lastId.
    const int id = lastId() + 1;
    // out may refer into mShapes itself, as when batchNorm passes shape(from). push_back copes
    // with that even if it reallocates, but out must not be read after this line.
    mShapes.push_back(out);
    mTypeCodes.push_back(typeCode);
    std::string producers = "    <inputLayers>";
    for (int p : from) producers += "<inputLayer>" + std::to_string(p) + "</inputLayer>";
    producers += "</inputLayers>\n";
    mLayers += std::string("  <layer Type=\"") + type + "\">\n" + intElement("ID", id) + producers + elements +
               "  </layer>\n";
    return id;
}

int NetFileWriter::conv(int from, int kerNum, int kerSize, int stride, int pad) {
    const NetShape& in = shape(from);
    // The division rounds down: 224 pixels with kernel 7, stride 2 and pad 3 give 223 / 2 + 1 =
    // 112.
    NetShape out{kerNum, (in.mH + 2 * pad - kerSize) / stride + 1, (in.mW + 2 * pad - kerSize) / stride + 1};
    if (out.mH < 1 || out.mW < 1)
        fatalError("the input is too small: a %d x %d convolution of stride %d meets a %d x %d map\n", kerSize, kerSize,
                   stride, in.mH, in.mW);
    // One column per output position, each holding a kernel's worth of inputs: for the 112 x 112
    // map above from 3 channels, 112 * 112 * 3 * 49 = 1843968. The cast on the first factor makes
    // the whole product long long.
    mLargestColumn = std::max(mLargestColumn, static_cast<long long>(out.mH) * out.mW * in.mC * kerSize * kerSize);
    return addLayer("CONV", 1, {from},
                    intElement("kerSize", kerSize) + intElement("kerNum", kerNum) + intElement("stride", stride) +
                        intElement("pad", pad),
                    out);
}

int NetFileWriter::batchNorm(int from, const std::string& elements) {
    return addLayer("BN", 10, {from}, elements, shape(from));
}

int NetFileWriter::relu(int from) {
    return addLayer("ACTIVE", 8, {from}, element("activeType", "RELU"), shape(from));
}

int NetFileWriter::maxPool(int from, int kerSize, int stride, int pad) {
    const NetShape& in = shape(from);
    NetShape out{in.mC, (in.mH + 2 * pad - kerSize) / stride + 1, (in.mW + 2 * pad - kerSize) / stride + 1};
    if (out.mH < 1 || out.mW < 1)
        fatalError("the input is too small: a %d x %d max pool of stride %d meets a %d x %d map\n", kerSize, kerSize,
                   stride, in.mH, in.mW);
    std::string pads;
    // The same padding on all four sides, as the shape formula above assumes with its 2 * pad.
    for (const char* name : {"rtPad", "rbPad", "clPad", "crPad"}) pads += intElement(name, pad);
    return addLayer("MAXPOOL", 6, {from}, intElement("kerSize", kerSize) + intElement("stride", stride) + pads, out);
}

int NetFileWriter::globalAvePool(int from) {
    return addLayer("AVEPOOL", 4, {from}, intElement("global", 1), {shape(from).mC, 1, 1});
}

int NetFileWriter::fullConnect(int from, int outputNum) {
    return addLayer("FC", 12, {from}, intElement("outputNum", outputNum), {outputNum, 1, 1});
}

int NetFileWriter::bias(int from, const std::string& elements) {
    return addLayer("BIAS", 3, {from}, elements, shape(from));
}

int NetFileWriter::add(int a, int b) {
    // The result takes a's shape, so b has to have the same one.
    return addLayer("MFL", 25, {a, b}, element("DATA_FUSION", "DATA_ADD"), shape(a));
}

int NetFileWriter::softmaxHead(int from) {
    return addLayer("SFMVEC", 16, {from}, element("LossType", "SF"), shape(from));
}

// Fills the gap with placeholders so that ID - 1 stays the index: after ID 10, skipIds(2) makes
// the next layer 13. Their empty shapes add nothing to activationFloats. Until that layer is
// added, lastId returns a skipped ID.
void NetFileWriter::skipIds(int count) {
    for (int k = 0; k < count; ++k) {
        mShapes.push_back({});
        mTypeCodes.push_back(-1);
    }
}

// A record is the ID and type code in 4 bytes each, the value count in 8, then 4 bytes per float,
// so 3 values take 28 bytes. The layer must already exist, because its type code is looked up by
// ID. Records stand in the order of the calls.
void NetFileWriter::record(int id, const std::vector<float>& values) {
    appendLittleEndian(&mWeights, static_cast<uint32_t>(id), 4);
    appendLittleEndian(&mWeights, static_cast<uint32_t>(mTypeCodes[static_cast<size_t>(id - 1)]), 4);
    appendLittleEndian(&mWeights, static_cast<uint64_t>(values.size()), 8);
    for (float v : values) {
        uint32_t bits = 0;
        // Copies the float's bit pattern; a cast would convert the value to an integer.
        memcpy(&bits, &v, 4);
        appendLittleEndian(&mWeights, bits, 4);
    }
    mParameterCount += static_cast<long long>(values.size());
    ++mRecordCount;
}

long long NetFileWriter::activationFloats() const {
    long long sum = 0;
    for (const NetShape& s : mShapes) sum += s.count();
    return sum;
}

std::string NetFileWriter::configText(const std::string& rootKeys) const {
    return "<?xml version=\"1.0\"?>\n<trainerConfig " + rootKeys + ">\n" + mLayers + "</trainerConfig>\n";
}
