// The protobuf wire format of the ONNX writer, byte by byte against encodings worked out by hand from the
// protobuf encoding rules (key = field << 3 | wire type; varints of 7 bits, lowest first).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/OnnxWriter.h"

namespace {

std::vector<int> bytesOf(const std::string& s) {
    std::vector<int> out;
    for (char c : s) out.push_back(static_cast<unsigned char>(c));
    return out;
}

struct WireCase {
    const char* mWhat;
    void (*mWrite)(ProtoMessage& m);
    std::vector<int> mBytes;
};

const WireCase kWireCases[] = {
        {"varint below 128", [](ProtoMessage& m) { m.varintField(1, 5); }, {0x08, 0x05}},
        {"varint of two bytes", [](ProtoMessage& m) { m.varintField(1, 300); }, {0x08, 0xac, 0x02}},
        {"field number above 15", [](ProtoMessage& m) { m.varintField(20, 7); }, {0xa0, 0x01, 0x07}},
        {"negative int64 as ten bytes", [](ProtoMessage& m) { m.int64Field(2, -1); },
         {0x10, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}},
        {"float as fixed32", [](ProtoMessage& m) { m.floatField(2, 1.0f); }, {0x15, 0x00, 0x00, 0x80, 0x3f}},
        {"bytes", [](ProtoMessage& m) { m.bytesField(4, "ab"); }, {0x22, 0x02, 0x61, 0x62}},
        {"nested message",
         [](ProtoMessage& m) {
             ProtoMessage inner;
             inner.varintField(1, 150);
             m.messageField(3, inner);
         },
         {0x1a, 0x03, 0x08, 0x96, 0x01}},
        {"fields in the order written",
         [](ProtoMessage& m) {
             m.varintField(2, 1);
             m.varintField(1, 2);
         },
         {0x10, 0x01, 0x08, 0x02}},
};

TEST(OnnxWriterTest, WireEncodingOfEachFieldKind) {
    for (const WireCase& c : kWireCases) {
        ProtoMessage m;
        c.mWrite(m);
        EXPECT_EQ(bytesOf(m.bytes()), c.mBytes) << c.mWhat;
    }
}

TEST(OnnxWriterTest, NamesStayUniqueAndCountsFollowTheGraph) {
    OnnxGraph g("g");
    EXPECT_EQ(g.uniqueName("x"), "x");
    EXPECT_EQ(g.uniqueName("x"), "x_2");
    EXPECT_EQ(g.uniqueName("x"), "x_3");
    EXPECT_EQ(g.addFloats("w", {2}, {1.0f, 2.0f}), "w");
    EXPECT_EQ(g.addInt64s("w", {1}, {3}), "w_2");
    g.addNode("Relu", {"x"}, {"y"});
    EXPECT_EQ(g.nodeCount(), 1);
    EXPECT_EQ(g.initializerCount(), 2);
    EXPECT_EQ(g.initializerFloats(), 2);
}

// A one-node model: its bytes hold the raw little-endian weights, the op type and the symbolic batch size.
TEST(OnnxWriterTest, ModelCarriesGraphOpsetAndRawWeights) {
    OnnxGraph g("tiny");
    g.addInput("input", OnnxType::kFloat, {OnnxGraph::kBatchDim, 2});
    std::string b = g.addFloats("bias", {1, 2}, {1.0f, -2.0f});
    g.addNode("Add", {"input", b}, {"out"});
    g.addOutput("out", OnnxType::kFloat, {OnnxGraph::kBatchDim, 2}, "sum");
    const std::string model = g.modelBytes(17, "test", "doc");
    EXPECT_NE(model.find(std::string("\x00\x00\x80\x3f\x00\x00\x00\xc0", 8)), std::string::npos);
    EXPECT_NE(model.find("Add"), std::string::npos);
    EXPECT_NE(model.find(std::string("\x12\x01N", 3)), std::string::npos);  // dim_param "N"
    EXPECT_EQ(static_cast<unsigned char>(model[0]), 0x08);                 // ir_version first, 8
    EXPECT_EQ(static_cast<unsigned char>(model[1]), 0x08);
    // opset_import (field 8) at the end: version 17 in field 2.
    EXPECT_EQ(model.substr(model.size() - 4), std::string("\x42\x02\x10\x11", 4));
}

}  // namespace
