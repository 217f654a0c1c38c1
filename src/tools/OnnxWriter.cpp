/*
 * Encodes an ONNX model directly as protobuf bytes. The add methods of OnnxGraph each build a
 * ProtoMessage and append it at once to the graph's byte string, so an entry can't be changed once
 * added; modelBytes finally wraps that string in the model message. Messages are built from the
 * inside out, because a nested message is preceded by its length and must be complete before it is
 * embedded. Initializer and node names are made unique here, while the names of graph inputs,
 * graph outputs and node outputs are written as the caller gives them.
 */
#include "tools/OnnxWriter.h"

#include <cstring>

namespace {

// Wire types of protobuf.
constexpr int kWireVarint = 0;
// After the key come a byte count and that many bytes; texts, raw tensor data and nested messages
// all take this form.
constexpr int kWireLength = 2;
constexpr int kWireFixed32 = 5;

// Field numbers of the ONNX messages written here (onnx.proto).
namespace Model { constexpr int kIrVersion = 1, kProducerName = 2, kDocString = 6, kGraph = 7, kOpsetImport = 8; }
namespace OpsetId { constexpr int kVersion = 2; }
namespace Graph { constexpr int kNode = 1, kName = 2, kInitializer = 5, kInput = 11, kOutput = 12; }
namespace Node { constexpr int kInput = 1, kOutput = 2, kName = 3, kOpType = 4, kAttribute = 5; }
namespace Attribute { constexpr int kName = 1, kF = 2, kI = 3, kS = 4, kInts = 8, kType = 20; }
namespace AttributeType { constexpr int kFloat = 1, kInt = 2, kString = 3, kInts = 7; }
namespace Tensor { constexpr int kDims = 1, kDataType = 2, kName = 8, kRawData = 9; }
namespace ValueInfo { constexpr int kName = 1, kType = 2, kDocString = 3; }
namespace TypeProto { constexpr int kTensorType = 1; }
namespace TensorType { constexpr int kElemType = 1, kShape = 2; }
namespace Shape { constexpr int kDim = 1; }
namespace Dimension { constexpr int kDimValue = 1, kDimParam = 2; }

constexpr int kIrVersion8 = 8;  // the IR version of opset 17
// Every batch dimension carries this one symbol, which tells a reader that those sizes are equal.
constexpr const char* kBatchName = "N";

// Lowest byte first, the order ONNX prescribes for raw data: 1.0f is 0x3f800000 and becomes 00 00
// 80 3f.
template <class T>
std::string littleEndianBytes(const std::vector<T>& values) {
    std::string raw;
    raw.reserve(values.size() * sizeof(T));
    for (T v : values) {
        // Has to start at 0, because a float overwrites only four of the eight bytes.
        uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof(T));
        for (size_t b = 0; b < sizeof(T); ++b) raw.push_back(static_cast<char>((bits >> (8 * b)) & 0xff));
    }
    return raw;
}

// raw must hold the product of dims times the element size in bytes; nothing here checks it. Empty
// dims describe a scalar, which is one element.
ProtoMessage tensorMessage(const std::string& name, OnnxType type, const std::vector<int64_t>& dims,
                           const std::string& raw) {
    ProtoMessage t;
    for (int64_t d : dims) t.int64Field(Tensor::kDims, d);
    t.varintField(Tensor::kDataType, static_cast<uint64_t>(type));
    t.bytesField(Tensor::kName, name);
    t.bytesField(Tensor::kRawData, raw);
    return t;
}

ProtoMessage valueInfo(const std::string& name, OnnxType type, const std::vector<int64_t>& dims,
                       const std::string& doc) {
    ProtoMessage shape;
    for (int64_t d : dims) {
        ProtoMessage dim;
        // A dimension is either a symbol or a number: {-1, 3, 224, 224} is written as N, 3, 224,
        // 224.
        if (d == OnnxGraph::kBatchDim)
            dim.bytesField(Dimension::kDimParam, kBatchName);
        else
            dim.int64Field(Dimension::kDimValue, d);
        shape.messageField(Shape::kDim, dim);
    }
    ProtoMessage tensorType;
    tensorType.varintField(TensorType::kElemType, static_cast<uint64_t>(type));
    tensorType.messageField(TensorType::kShape, shape);
    ProtoMessage typeProto;
    typeProto.messageField(TypeProto::kTensorType, tensorType);
    ProtoMessage info;
    info.bytesField(ValueInfo::kName, name);
    info.messageField(ValueInfo::kType, typeProto);
    // Inputs pass an empty text, and then the field is left out altogether.
    if (!doc.empty()) info.bytesField(ValueInfo::kDocString, doc);
    return info;
}

ProtoMessage attributeMessage(const OnnxAttribute& a) {
    ProtoMessage m;
    m.bytesField(Attribute::kName, a.mName);
    // The value goes into the field of its kind, and the type field tells a reader which one that
    // is. A new kind needs both.
    switch (a.mKind) {
    case OnnxAttribute::Kind::kInt:
        m.int64Field(Attribute::kI, a.mInt);
        m.varintField(Attribute::kType, AttributeType::kInt);
        break;
    case OnnxAttribute::Kind::kFloat:
        m.floatField(Attribute::kF, a.mFloat);
        m.varintField(Attribute::kType, AttributeType::kFloat);
        break;
    case OnnxAttribute::Kind::kInts:
        // An empty list writes no value at all; the type alone then marks it as a list of ints.
        for (int64_t v : a.mInts) m.int64Field(Attribute::kInts, v);
        m.varintField(Attribute::kType, AttributeType::kInts);
        break;
    case OnnxAttribute::Kind::kString:
        m.bytesField(Attribute::kS, a.mText);
        m.varintField(Attribute::kType, AttributeType::kString);
        break;
    }
    return m;
}

}  // namespace

// Seven bits per byte, lowest group first, with the top bit set while more bytes follow: 300
// becomes ac 02. The last byte is written outside the loop, so 0 still yields one byte.
void ProtoMessage::varint(uint64_t value) {
    while (value >= 0x80) {
        mBytes.push_back(static_cast<char>((value & 0x7f) | 0x80));
        value >>= 7;
    }
    mBytes.push_back(static_cast<char>(value));
}

// The low three bits hold the wire type and the rest the field number. Field 1 with a length is
// the byte 0a; field 20 as a varint is 160 and takes two bytes, a0 01.
void ProtoMessage::key(int field, int wireType) {
    varint((static_cast<uint64_t>(field) << 3) | static_cast<uint64_t>(wireType));
}

void ProtoMessage::varintField(int field, uint64_t value) {
    key(field, kWireVarint);
    varint(value);
}

// A negative value has its top bit set and takes ten bytes: -1 is nine times ff, then 01.
void ProtoMessage::int64Field(int field, int64_t value) { varintField(field, static_cast<uint64_t>(value)); }

void ProtoMessage::floatField(int field, float value) {
    key(field, kWireFixed32);
    mBytes += littleEndianBytes(std::vector<float>{value});
}

// The text abc in field 2 becomes 12 03 61 62 63. The length is counted, so bytes may contain
// zeros.
void ProtoMessage::bytesField(int field, const std::string& bytes) {
    key(field, kWireLength);
    varint(bytes.size());
    mBytes += bytes;
}

void ProtoMessage::messageField(int field, const ProtoMessage& message) { bytesField(field, message.bytes()); }

OnnxAttribute attrInt(const char* name, int64_t value) {
    OnnxAttribute a;
    a.mName = name;
    a.mKind = OnnxAttribute::Kind::kInt;
    a.mInt = value;
    return a;
}

OnnxAttribute attrFloat(const char* name, float value) {
    OnnxAttribute a;
    a.mName = name;
    a.mKind = OnnxAttribute::Kind::kFloat;
    a.mFloat = value;
    return a;
}

OnnxAttribute attrInts(const char* name, std::vector<int64_t> values) {
    OnnxAttribute a;
    a.mName = name;
    a.mKind = OnnxAttribute::Kind::kInts;
    a.mInts = std::move(values);
    return a;
}

OnnxAttribute attrString(const char* name, const std::string& value) {
    OnnxAttribute a;
    a.mName = name;
    a.mKind = OnnxAttribute::Kind::kString;
    a.mText = value;
    return a;
}

// The name is reserved on return, so asking twice for a gives a and then a_2; if a_2 was already
// taken, the second call gives a_3.
std::string OnnxGraph::uniqueName(const std::string& stem) {
    std::string name = stem;
    for (int k = 2; mNames.count(name) != 0; ++k) name = stem + "_" + std::to_string(k);
    mNames.insert(name);
    return name;
}

std::string OnnxGraph::addInitializer(const std::string& stem, OnnxType type, const std::vector<int64_t>& dims,
                                      const std::string& raw) {
    std::string name = uniqueName(stem);
    mGraph.messageField(Graph::kInitializer, tensorMessage(name, type, dims, raw));
    ++mInitializerCount;
    return name;
}

std::string OnnxGraph::addFloats(const std::string& stem, const std::vector<int64_t>& dims,
                                 const std::vector<float>& values) {
    // Only float values are counted here; shapes and pads stored as int64 raise the initializer
    // count but not this one.
    mInitializerFloats += static_cast<long long>(values.size());
    return addInitializer(stem, OnnxType::kFloat, dims, littleEndianBytes(values));
}

std::string OnnxGraph::addInt64s(const std::string& stem, const std::vector<int64_t>& dims,
                                 const std::vector<int64_t>& values) {
    return addInitializer(stem, OnnxType::kInt64, dims, littleEndianBytes(values));
}

void OnnxGraph::addNode(const std::string& opType, const std::vector<std::string>& inputs,
                        const std::vector<std::string>& outputs, const std::vector<OnnxAttribute>& attributes) {
    // Nodes are stored in call order, and ONNX wants each node after those that produce its
    // inputs, so callers have to add them in that order.
    ProtoMessage node;
    for (const std::string& in : inputs) node.bytesField(Node::kInput, in);
    for (const std::string& out : outputs) node.bytesField(Node::kOutput, out);
    // The running number alone would be unique among nodes, but tensors share the set of names and
    // one could already be called Conv_0.
    node.bytesField(Node::kName, uniqueName(opType + "_" + std::to_string(mNodeCount)));
    node.bytesField(Node::kOpType, opType);
    for (const OnnxAttribute& a : attributes) node.messageField(Node::kAttribute, attributeMessage(a));
    mGraph.messageField(Graph::kNode, node);
    ++mNodeCount;
}

void OnnxGraph::addInput(const std::string& name, OnnxType type, const std::vector<int64_t>& dims) {
    mGraph.messageField(Graph::kInput, valueInfo(name, type, dims, ""));
}

void OnnxGraph::addOutput(const std::string& name, OnnxType type, const std::vector<int64_t>& dims,
                          const std::string& doc) {
    mGraph.messageField(Graph::kOutput, valueInfo(name, type, dims, doc));
}

std::string OnnxGraph::modelBytes(int opset, const std::string& producer, const std::string& doc) const {
    // The graph's name goes into a copy, so mGraph stays as it is and the method can be called
    // again, also after further nodes were added.
    ProtoMessage graph = mGraph;
    graph.bytesField(Graph::kName, mName);
    // No domain is written, which ONNX reads as its default operator set.
    ProtoMessage opsetId;
    opsetId.int64Field(OpsetId::kVersion, opset);
    ProtoMessage model;
    model.int64Field(Model::kIrVersion, kIrVersion8);
    model.bytesField(Model::kProducerName, producer);
    model.bytesField(Model::kDocString, doc);
    model.messageField(Model::kGraph, graph);
    model.messageField(Model::kOpsetImport, opsetId);
    return model.bytes();
}
