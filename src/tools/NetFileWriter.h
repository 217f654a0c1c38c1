#pragma once
// Writing a network as vorn's own files: the configuration (root keys and one `layer` element per layer, in
// order) and a weight file of one record per layer with parameters. Layers are added in forward order; each
// gets the next ID and the shape that follows from its producers, so a writer of a published network states
// only what differs from layer to layer.
#include <string>
#include <vector>

// Output shape of one sample.
struct NetShape {
    int mC = 0, mH = 0, mW = 0;
    long long count() const { return static_cast<long long>(mC) * mH * mW; }
};

class NetFileWriter {
public:
    // The input layer (ID 1): channels x size x size.
    NetFileWriter(int channels, int size);

    int input() const { return 1; }
    const NetShape& shape(int id) const { return mShapes[static_cast<size_t>(id - 1)]; }
    int lastId() const { return static_cast<int>(mShapes.size()); }

    // Each adds one layer after `from` and returns its ID; `elements` are extra child elements as XML text.
    int conv(int from, int kerNum, int kerSize, int stride, int pad);
    int batchNorm(int from, const std::string& elements);
    int relu(int from);
    int maxPool(int from, int kerSize, int stride, int pad);
    int globalAvePool(int from);
    int fullConnect(int from, int outputNum);
    int bias(int from, const std::string& elements = "");
    int add(int a, int b);  // MFL DATA_ADD of two producers of one shape
    int softmaxHead(int from);

    // A weight record for layer id: its type code is the layer's own.
    void record(int id, const std::vector<float>& values);
    // Leaves a gap in the numbering: the next layer takes an ID `count` higher than it would have.
    void skipIds(int count);

    long long parameterCount() const { return mParameterCount; }
    int recordCount() const { return mRecordCount; }
    // Floats per sample of every layer's output, the largest convolution column matrix per sample.
    long long activationFloats() const;
    long long largestColumnFloats() const { return mLargestColumn; }

    // The whole configuration: rootKeys are the root element's attributes as XML text.
    std::string configText(const std::string& rootKeys) const;
    const std::string& weightBytes() const { return mWeights; }

private:
    int addLayer(const char* type, int typeCode, const std::vector<int>& from, const std::string& elements,
                 const NetShape& out);

    std::vector<NetShape> mShapes;   // by ID - 1; IDs skipped have an empty shape
    std::vector<int> mTypeCodes;     // likewise
    std::string mLayers;             // the layer elements
    std::string mWeights;            // the records
    long long mParameterCount = 0;
    long long mLargestColumn = 0;
    int mRecordCount = 0;
};

// "%.9g": a float as text that reads back to the same float.
std::string floatText(float value);
