/*
 * Writes and restores the part of a training run that its weight file lacks. saveRunState appends
 * raw values to one string and writes it in one go; resumeRunState reads them back in the same
 * order through StateReader. The format has no field names, so the two functions and
 * largestStateSize must change together. A resume first checks the whole state file, then loads
 * the weights it names, and last copies the counters and tensors into the layers, so a damaged
 * state file ends the run before the network is touched.
 */
#include "app/RunState.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/Fatal.h"
#include "base/RegularFile.h"
#include "base/SafeOutput.h"
#include "config/Network.h"
#include "layers/VexFatherLayer.h"
#include "layers/WeightFile.h"
#include "layers/LayerGraph.h"
#include "memory/MemType.h"

namespace {

const char kMagic[] = "VORNSTATE1\n";
// Leaves out the terminating zero, which is not written to the file.
constexpr size_t kMagicSize = sizeof(kMagic) - 1;

// The order of this walk is the order of the layer records in the file; saving and resuming both
// use it. The pointers stay owned by the network.
std::vector<VexFatherLayer*> allLayers(Network* network) {
    std::vector<VexFatherLayer*> layers;
    visitLayersDeep(network->mGraph, [&layers](VexFatherLayer* layer) { layers.push_back(layer); });
    return layers;
}

// Appends the value's bytes as they lie in memory, so the caller must name a type of fixed size,
// and a file suits machines with the same byte order.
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
        // A read past the end returns zero and does not move mAt. mShort is never cleared, so
        // callers can read several values and ask damaged() once, before they rely on them.
        T value{};
        if (mAt + sizeof(T) > mBytes.size()) {
            mShort = true;
            return value;
        }
        // Copied byte by byte because mAt need not be aligned for T: a name of 5 characters shifts
        // all that follows it.
        memcpy(&value, mBytes.data() + mAt, sizeof(T));
        mAt += sizeof(T);
        return value;
    }
    bool take(void* out, size_t bytes) {
        if (bytes == 0) return true;  // out may be the null data of an empty array
        // The assignment yields true, so this marks the damage and returns false in one step; out
        // is left as it was.
        if (mAt + bytes > mBytes.size()) return !(mShort = true);
        memcpy(out, mBytes.data() + mAt, bytes);
        mAt += bytes;
        return true;
    }
    bool damaged() const { return mShort; }
    // Lets the caller refuse a file with bytes left over after its last record.
    bool atEnd() const { return mAt == mBytes.size(); }

private:
    std::string mBytes;
    size_t mAt = 0;
    bool mShort = false;
};

}  // namespace

std::string runStateName(int iteration) { return weightSaveName(iteration) + ".state"; }

bool saveRunState(const std::string& path, Network* network, const LoopPosition& p, std::string* problem) {
    std::string out(kMagic, kMagicSize);
    // Resuming reads these four in this order, then the loss sum and the random state.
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
        // Four numbers head each layer's record. The two counts let a resume refuse a record of
        // another shape before it reads the values.
        for (int v : {layer->mLayerId, layer->mLayerType, static_cast<int>(counters.size()),
                      static_cast<int>(tensors.size())})
            put<int32_t>(&out, v);
        for (const int* counter : counters) put<int32_t>(&out, *counter);
        for (const Tensor* t : tensors) {
            put<int64_t>(&out, t->mBlock->mCount);
            std::vector<float> values(static_cast<size_t>(t->mBlock->mCount), 0.f);
            // The block may lie in device memory, so its floats are brought to the host before
            // their bytes are appended.
            copyFloats(values.data(), kMemTypeCpu, 0, t->mBlock->mData, t->mBlock->mMemType, 0, t->mBlock->mCount);
            out.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
        }
    }
    return writeWholeFile(path, out, true, problem);
}

namespace {

// The longest weight file name a state file may hold (the name is kept in 1023 characters).
constexpr int kMaxNameLength = 4096;

// The largest state file this network and sample count can have: the loop values, the order, the longest
// name and every layer's counters and tensors.
long long largestStateSize(const std::vector<VexFatherLayer*>& layers, int sampleCount) {
    // The seven 4-byte values are the four loop counts, the loss sum, the random state and the
    // order's length; the other two fours are the name's length and the layer count. With 100
    // samples this is 11 + 28 + 400 + 4 + 4096 + 4 = 4543 bytes before any layer.
    long long size = static_cast<long long>(kMagicSize) + 7 * 4 + 4LL * sampleCount + 4 + kMaxNameLength + 4;
    for (VexFatherLayer* layer : layers) {
        size += 16 + 4LL * static_cast<long long>(layer->runStateCounters().size());
        for (const Tensor* t : layer->runStateTensors()) size += 8 + 4LL * t->mBlock->mCount;
    }
    return size;
}

// Where the epoch loop stood must be a place the loop reaches with this sample count and batch: the order a
// permutation of the sample indices, the next batch at a whole number of batches inside the epoch, the
// iteration the epochs before and the steps of this one, and finite sums. Names the first thing that is not.
std::string loopPositionProblem(const LoopPosition& p, int sampleCount, int batch) {
    char what[320];
    // One flag per sample index. The caller has already made sure that the order has sampleCount
    // entries, so entries that are all in range and all different form a permutation. For 3
    // samples, 0 2 2 fails at position 2.
    std::vector<char> seen(static_cast<size_t>(sampleCount), 0);
    for (size_t i = 0; i < p.mOrder.size(); ++i) {
        const int v = p.mOrder[i];
        if (v < 0 || v >= sampleCount || seen[static_cast<size_t>(v)] != 0) {
            snprintf(what, sizeof(what), "its sample order is no order of the %d samples: position %zu holds %d%s",
                     sampleCount, i, v, v < 0 || v >= sampleCount ? ", outside 0 ... n - 1" : ", a second time");
            return what;
        }
        seen[static_cast<size_t>(v)] = 1;
    }
    // Samples that do not fill a batch are not trained on in that epoch: 10 samples in batches of
    // 4 give 2 steps. The test for a positive batch avoids a division by zero; such a batch is
    // refused just below.
    const long long stepsPerEpoch = batch > 0 ? sampleCount / batch : 0;
    // The batch is tested before the remainder is taken. A position at the end of the order is
    // valid: a save after an epoch's last step leaves it there, and the continued loop then goes
    // on to the next epoch.
    if (p.mNextPos < 0 || p.mNextPos > sampleCount || batch <= 0 || p.mNextPos % batch != 0) {
        snprintf(what, sizeof(what), "its next batch starts at order position %d, which is no whole number of "
                 "batches of %d inside the %d samples", p.mNextPos, batch, sampleCount);
        return what;
    }
    if (p.mSteps != p.mNextPos / batch) {
        snprintf(what, sizeof(what), "it counts %d steps in its epoch, but its next batch starts at order position "
                 "%d (batches of %d)", p.mSteps, p.mNextPos, batch);
        return what;
    }
    // Epochs count from 1, so in epoch 3 with 2 steps per epoch and 1 step done the iteration must
    // be (3 - 1) * 2 + 1 = 5. The product is formed in long long, so a wild epoch number from the
    // file can not overflow it.
    const long long expected = (static_cast<long long>(p.mEpoch) - 1) * stepsPerEpoch + p.mSteps;
    if (p.mEpoch < 1 || p.mIteration < 1 || p.mIteration != expected) {
        snprintf(what, sizeof(what), "its iteration %d does not follow from its epoch %d of %lld steps (batches of "
                 "%d) and the %d steps into it", p.mIteration, p.mEpoch, stepsPerEpoch, batch, p.mSteps);
        return what;
    }
    if (!std::isfinite(p.mLossSum)) return "its loss sum is not a finite number";
    // The underscore belongs to the comparison: for iteration 20, a name ending in "_120" does not
    // match "_20". A zero character is refused because the name is later passed on as a C string,
    // which would end there.
    const std::string suffix = "_" + std::to_string(p.mIteration);
    if (p.mWeightFile.size() <= suffix.size() ||
        p.mWeightFile.compare(p.mWeightFile.size() - suffix.size(), suffix.size(), suffix) != 0 ||
        p.mWeightFile.find('\0') != std::string::npos) {
        snprintf(what, sizeof(what), "the weight file it names is not the save of its iteration %d", p.mIteration);
        return what;
    }
    return "";
}

}  // namespace

LoopPosition resumeRunState(const std::string& path, Network* network, int sampleCount, int batch) {
    const char* name = path.c_str();
    std::vector<VexFatherLayer*> layers = allLayers(network);
    std::string bytes, problem;
    bool refused = false;
    // The limit comes from the network and the sample count, not from the file, so an oversized
    // file is not taken into memory. refused tells a file that was turned down, with its reason in
    // problem, from one that could not be opened.
    if (!readRegularFile(path, largestStateSize(layers, sampleCount), &bytes, &problem, &refused)) {
        if (!refused) fatalError("can not open the state file %s\n", name);
        fatalError("state file %s %s\n", name, problem.c_str());
    }
    // A file shorter than the mark fails here too, so the substr below starts inside the string.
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
    // A file cut off before this point yields 0 here; testing damaged() first keeps that from
    // being reported as another sample count.
    if (!in.damaged() && orderCount != sampleCount)
        fatalError("state file %s was saved with %d samples, the sample file has %d\n", name, orderCount, sampleCount);
    p.mOrder.resize(static_cast<size_t>(orderCount > 0 ? orderCount : 0));
    in.take(p.mOrder.data(), p.mOrder.size() * sizeof(int32_t));
    int nameLength = in.get<int32_t>();
    // The length is checked before the string is resized, so a damaged number can not ask for a
    // huge or negative size.
    if (in.damaged() || nameLength < 0 || nameLength > kMaxNameLength) fatalError("state file %s is damaged\n", name);
    p.mWeightFile.resize(static_cast<size_t>(nameLength));
    in.take(&p.mWeightFile[0], p.mWeightFile.size());
    if (in.damaged()) fatalError("state file %s is damaged\n", name);
    problem = loopPositionProblem(p, sampleCount, batch);
    if (!problem.empty()) fatalError("state file %s does not fit this run: %s\n", name, problem.c_str());

    // Every layer's values are read and checked before anything is loaded.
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
        // The numbers just read may be zeros from a short read; leaving the loop leads to the
        // damage message after it instead of a misleading mismatch.
        if (in.damaged()) break;
        if (id != layer->mLayerId || type != layer->mLayerType || count != static_cast<int>(tensors.size()) ||
            counterCount != static_cast<int>(layer->runStateCounters().size()))
            fatalError("state file %s does not fit the network: it holds layer ID %d (type %d) where the network "
                       "has layer ID %d (type %d)\n", name, id, type, layer->mLayerId, layer->mLayerType);
        for (int c = 0; c < counterCount; ++c) {
            const int value = in.get<int32_t>();
            // Update and pass counts: how many steps the layer has taken.
            if (!in.damaged() && value < 0)
                fatalError("state file %s is damaged: layer ID %d counts %d steps\n", name, id, value);
            counterValues.push_back(value);
        }
        for (const Tensor* t : tensors) {
            long long floats = in.get<int64_t>();
            if (!in.damaged() && floats != t->mBlock->mCount)
                fatalError("state file %s does not fit the network: layer ID %d holds %lld floats where %d are "
                           "needed\n", name, id, floats, t->mBlock->mCount);
            // Sized by the network's own block, which the file's count has just been compared
            // with.
            values.emplace_back(static_cast<size_t>(t->mBlock->mCount > 0 ? t->mBlock->mCount : 0));
            in.take(values.back().data(), values.back().size() * sizeof(float));
            // Stops at a short read, since the buffer was then not filled from the file.
            for (size_t i = 0; !in.damaged() && i < values.back().size(); ++i)
                if (!std::isfinite(values.back()[i]))
                    fatalError("state file %s is damaged: float %zu of layer ID %d is not a finite number\n", name, i,
                               id);
        }
    }
    if (in.damaged() || !in.atEnd()) fatalError("state file %s is damaged\n", name);

    if (!isReadableRegularFile(p.mWeightFile, &problem, &refused)) {
        if (!refused)
            fatalError("can not open the weight file %s that the state file %s names\n", p.mWeightFile.c_str(), name);
        fatalError("the weight file %s that the state file %s names %s\n", p.mWeightFile.c_str(), name,
                   problem.c_str());
    }
    // The run continues from the weights of its state: a layer without its record would start afresh.
    std::string configured = weightFileName();
    // loadWeights reads from the globally set file name, so the name is switched for the load and
    // put back at once; later saves then go under the configured name.
    setWeightFileName(p.mWeightFile.c_str());
    // The counter runs on across loads, so the difference gives this load's misses: 2 before and 5
    // after mean 3.
    const int missedBefore = weightRecordsMissed();
    network->mGraph.loadWeights(1);
    const int missed = weightRecordsMissed() - missedBefore;
    setWeightFileName(configured.c_str());
    if (missed > 0)
        fatalError("the weight file %s that the state file %s names does not hold the records of %d of the "
                   "network's layers, so the run can not continue from it\n", p.mWeightFile.c_str(), name, missed);
    // Both indices run on across the layers and rely on the same walk as the reading loop: layers
    // with 1 and 2 tensors take values[0], then values[1] and values[2].
    size_t next = 0, nextCounter = 0;
    for (size_t i = 0; i < layers.size(); ++i) {
        for (int* counter : layers[i]->runStateCounters()) *counter = counterValues[nextCounter++];
        for (Tensor* t : layers[i]->runStateTensors()) {
            DataBlock* block = t->mBlock;
            // A block without memory yet needs some before the copy; the values then go to
            // wherever the block lives.
            if (block->mData == nullptr) allocBlock(block);
            copyFloats(block->mData, block->mMemType, 0, values[next].data(), kMemTypeCpu, 0, block->mCount);
            ++next;
        }
    }
    // The random state is just returned here; runEpochLoop seeds the generator with it and takes
    // over the order.
    return p;
}
