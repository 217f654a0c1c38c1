#include "app/RunState.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/Fatal.h"
#include "base/WholeFile.h"
#include "config/Network.h"
#include "layers/VexFatherLayer.h"
#include "layers/WeightFile.h"
#include "layers/LayerGraph.h"
#include "memory/MemType.h"

namespace {

const char kMagic[] = "VORNSTATE1\n";
constexpr size_t kMagicSize = sizeof(kMagic) - 1;

std::vector<VexFatherLayer*> allLayers(Network* network) {
    std::vector<VexFatherLayer*> layers;
    visitLayersDeep(network->mGraph, [&layers](VexFatherLayer* layer) { layers.push_back(layer); });
    return layers;
}

template <class T>
void put(std::string* out, T value) {
    out->append(reinterpret_cast<const char*>(&value), sizeof(value));
}

// Reads the file's values in order; any read past the end marks it damaged.
class StateReader {
public:
    explicit StateReader(std::string bytes) : mBytes(std::move(bytes)) {}
    template <class T>
    T get() {
        T value{};
        if (mAt + sizeof(T) > mBytes.size()) {
            mShort = true;
            return value;
        }
        memcpy(&value, mBytes.data() + mAt, sizeof(T));
        mAt += sizeof(T);
        return value;
    }
    bool take(void* out, size_t bytes) {
        if (mAt + bytes > mBytes.size()) return !(mShort = true);
        memcpy(out, mBytes.data() + mAt, bytes);
        mAt += bytes;
        return true;
    }
    bool damaged() const { return mShort; }
    bool atEnd() const { return mAt == mBytes.size(); }

private:
    std::string mBytes;
    size_t mAt = 0;
    bool mShort = false;
};

}  // namespace

std::string runStateName(int iteration) { return weightSaveName(iteration) + ".state"; }

bool saveRunState(const std::string& path, Network* network, const LoopPosition& p) {
    std::string out(kMagic, kMagicSize);
    for (int v : {p.mIteration, p.mEpoch, p.mNextPos, p.mSteps}) put<int32_t>(&out, v);
    put<float>(&out, p.mLossSum);
    put<uint32_t>(&out, p.mRandState);
    put<int32_t>(&out, static_cast<int32_t>(p.mOrder.size()));
    for (int v : p.mOrder) put<int32_t>(&out, v);
    put<int32_t>(&out, static_cast<int32_t>(p.mWeightFile.size()));
    out += p.mWeightFile;
    std::vector<VexFatherLayer*> layers = allLayers(network);
    put<int32_t>(&out, static_cast<int32_t>(layers.size()));
    for (VexFatherLayer* layer : layers) {
        std::vector<Tensor*> tensors = layer->runStateTensors();
        std::vector<int*> counters = layer->runStateCounters();
        for (int v : {layer->mLayerId, layer->mLayerType, static_cast<int>(counters.size()),
                      static_cast<int>(tensors.size())})
            put<int32_t>(&out, v);
        for (const int* counter : counters) put<int32_t>(&out, *counter);
        for (const Tensor* t : tensors) {
            put<int64_t>(&out, t->mBlock->mCount);
            std::vector<float> values(static_cast<size_t>(t->mBlock->mCount), 0.f);
            copyFloats(values.data(), kMemTypeCpu, 0, t->mBlock->mData, t->mBlock->mMemType, 0, t->mBlock->mCount);
            out.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
        }
    }
    return writeWholeFile(path, out);
}

LoopPosition resumeRunState(const std::string& path, Network* network, int sampleCount) {
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) fatalError("can not open the state file %s\n", path.c_str());
    std::string bytes;
    char buffer[65536];
    for (size_t got; (got = fread(buffer, 1, sizeof(buffer), file)) > 0;) bytes.append(buffer, got);
    fclose(file);
    const char* name = path.c_str();
    if (bytes.compare(0, kMagicSize, kMagic) != 0) fatalError("%s is no vorn state file\n", name);
    StateReader in(bytes.substr(kMagicSize));

    LoopPosition p;
    p.mIteration = in.get<int32_t>();
    p.mEpoch = in.get<int32_t>();
    p.mNextPos = in.get<int32_t>();
    p.mSteps = in.get<int32_t>();
    p.mLossSum = in.get<float>();
    p.mRandState = in.get<uint32_t>();
    int orderCount = in.get<int32_t>();
    if (!in.damaged() && orderCount != sampleCount)
        fatalError("state file %s was saved with %d samples, the sample file has %d\n", name, orderCount, sampleCount);
    p.mOrder.resize(static_cast<size_t>(orderCount > 0 ? orderCount : 0));
    in.take(p.mOrder.data(), p.mOrder.size() * sizeof(int32_t));
    int nameLength = in.get<int32_t>();
    if (in.damaged() || nameLength < 0 || nameLength > 4096) fatalError("state file %s is damaged\n", name);
    p.mWeightFile.resize(static_cast<size_t>(nameLength));
    in.take(&p.mWeightFile[0], p.mWeightFile.size());

    // Every layer's values are read and checked before anything is loaded.
    std::vector<VexFatherLayer*> layers = allLayers(network);
    int layerCount = in.get<int32_t>();
    if (!in.damaged() && layerCount != static_cast<int>(layers.size()))
        fatalError("state file %s holds %d layers, the network has %d\n", name, layerCount,
                   static_cast<int>(layers.size()));
    std::vector<int> counterValues;
    std::vector<std::vector<float>> values;
    for (VexFatherLayer* layer : layers) {
        int id = in.get<int32_t>(), type = in.get<int32_t>(), counterCount = in.get<int32_t>();
        int count = in.get<int32_t>();
        std::vector<Tensor*> tensors = layer->runStateTensors();
        if (in.damaged()) break;
        if (id != layer->mLayerId || type != layer->mLayerType || count != static_cast<int>(tensors.size()) ||
            counterCount != static_cast<int>(layer->runStateCounters().size()))
            fatalError("state file %s does not fit the network: it holds layer ID %d (type %d) where the network "
                       "has layer ID %d (type %d)\n", name, id, type, layer->mLayerId, layer->mLayerType);
        for (int c = 0; c < counterCount; ++c) counterValues.push_back(in.get<int32_t>());
        for (const Tensor* t : tensors) {
            long long floats = in.get<int64_t>();
            if (!in.damaged() && floats != t->mBlock->mCount)
                fatalError("state file %s does not fit the network: layer ID %d holds %lld floats where %d are "
                           "needed\n", name, id, floats, t->mBlock->mCount);
            values.emplace_back(static_cast<size_t>(t->mBlock->mCount > 0 ? t->mBlock->mCount : 0));
            in.take(values.back().data(), values.back().size() * sizeof(float));
        }
    }
    if (in.damaged() || !in.atEnd()) fatalError("state file %s is damaged\n", name);

    FILE* weights = fopen(p.mWeightFile.c_str(), "rb");
    if (weights == nullptr)
        fatalError("can not open the weight file %s that the state file %s names\n", p.mWeightFile.c_str(), name);
    fclose(weights);
    std::string configured = weightFileName();
    setWeightFileName(p.mWeightFile.c_str());
    network->mGraph.loadWeights(1);
    setWeightFileName(configured.c_str());
    size_t next = 0, nextCounter = 0;
    for (size_t i = 0; i < layers.size(); ++i) {
        for (int* counter : layers[i]->runStateCounters()) *counter = counterValues[nextCounter++];
        for (Tensor* t : layers[i]->runStateTensors()) {
            DataBlock* block = t->mBlock;
            if (block->mData == nullptr) allocBlock(block);
            copyFloats(block->mData, block->mMemType, 0, values[next].data(), kMemTypeCpu, 0, block->mCount);
            ++next;
        }
    }
    return p;
}
