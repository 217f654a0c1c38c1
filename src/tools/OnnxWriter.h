#pragma once
// The ONNX file format without a protobuf library: the messages a model needs (ModelProto, GraphProto,
// NodeProto, TensorProto, ValueInfoProto, AttributeProto) in protobuf's wire format, written by a small
// encoder of varints and length-delimited fields. Repeated scalars are written unpacked, one field each, as
// the proto2 schema of ONNX declares them; every reader accepts that form.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// One protobuf message being written: its fields in the order they are added.
class ProtoMessage {
public:
    void varintField(int field, uint64_t value);
    void int64Field(int field, int64_t value);   // two's complement as a 64-bit varint, as protobuf's int64
    void floatField(int field, float value);     // wire type 5: four little-endian bytes
    void bytesField(int field, const std::string& bytes);
    void messageField(int field, const ProtoMessage& message);
    const std::string& bytes() const { return mBytes; }

private:
    void key(int field, int wireType);
    void varint(uint64_t value);
    std::string mBytes;
};

// The element types of the tensors this system writes (TensorProto.DataType).
enum class OnnxType { kFloat = 1, kInt64 = 7 };

// A node attribute: one int, one float, a list of ints or a text.
struct OnnxAttribute {
    enum class Kind { kInt, kFloat, kInts, kString };
    std::string mName;
    Kind mKind = Kind::kInt;
    int64_t mInt = 0;
    float mFloat = 0.f;
    std::vector<int64_t> mInts;
    std::string mText;
};
OnnxAttribute attrInt(const char* name, int64_t value);
OnnxAttribute attrFloat(const char* name, float value);
OnnxAttribute attrInts(const char* name, std::vector<int64_t> values);
OnnxAttribute attrString(const char* name, const std::string& value);

// A graph under construction and the model around it. Dimensions of inputs and outputs are sizes, or
// kBatchDim for the batch size, a symbolic "N".
class OnnxGraph {
public:
    static constexpr int64_t kBatchDim = -1;

    explicit OnnxGraph(std::string name) : mName(std::move(name)) {}

    // A name not used before in this graph, made from stem ("stem", "stem_2", ...).
    std::string uniqueName(const std::string& stem);
    // Initializers; each returns its (unique) name.
    std::string addFloats(const std::string& stem, const std::vector<int64_t>& dims, const std::vector<float>& values);
    std::string addInt64s(const std::string& stem, const std::vector<int64_t>& dims, const std::vector<int64_t>& values);
    // One node of the default domain; the outputs are named by the caller (uniqueName).
    void addNode(const std::string& opType, const std::vector<std::string>& inputs,
                 const std::vector<std::string>& outputs, const std::vector<OnnxAttribute>& attributes = {});
    void addInput(const std::string& name, OnnxType type, const std::vector<int64_t>& dims);
    void addOutput(const std::string& name, OnnxType type, const std::vector<int64_t>& dims, const std::string& doc);

    int nodeCount() const { return mNodeCount; }
    int initializerCount() const { return mInitializerCount; }
    long long initializerFloats() const { return mInitializerFloats; }

    // The whole ModelProto: IR version 8, the default domain at opset, producer and documentation.
    std::string modelBytes(int opset, const std::string& producer, const std::string& doc) const;

private:
    std::string addInitializer(const std::string& stem, OnnxType type, const std::vector<int64_t>& dims,
                               const std::string& raw);

    std::string mName;
    ProtoMessage mGraph;  // nodes, initializers, inputs and outputs, in the order added
    std::set<std::string> mNames;
    int mNodeCount = 0;
    int mInitializerCount = 0;
    long long mInitializerFloats = 0;
};
