/*
 * Feeds samples through a network batch by batch and lets the caller read each batch's results
 * while the head's blocks are still held. Each round fills a host buffer, copies it into the input
 * layer's block, runs the layers in order, calls take and then releases what the round allocated.
 * Inference mode is switched on before the first batch and off after the last.
 */
#include "tools/Inference.h"

#include "config/Network.h"
#include "layers/VexFatherLayer.h"
#include "memory/MemType.h"

std::vector<float> hostCopy(const DataBlock* block) {
    // A count of zero or below gives an empty vector, not a huge size from the cast.
    std::vector<float> values(static_cast<size_t>(block->mCount > 0 ? block->mCount : 0));
    copyFloats(values.data(), kMemTypeCpu, 0, block->mData, block->mMemType, 0, block->mCount);
    return values;
}

void runInference(Network* network, int sampleCount, const std::function<void(int sample, float* slot)>& fill,
                  const std::function<void(int first, int count)>& take, bool headForward) {
    VexFatherLayer* first = network->mGraph.front();
    const int batchNum = network->mBatchNum;
    const int perSample = first->mOutC * first->mOutH * first->mOutW;
    std::vector<float> batch(static_cast<size_t>(batchNum) * perSample);
    network->mGraph.setInference(true);
    for (int start = 0; start < sampleCount; start += batchNum) {
        int count = sampleCount - start < batchNum ? sampleCount - start : batchNum;
        // With 5 samples and a batch of 4, the second round has count 1 and fills all four slots
        // from sample 4, so fill must accept the same sample repeatedly.
        for (int k = 0; k < batchNum; ++k)
            fill(start + (k < count ? k : count - 1), batch.data() + static_cast<size_t>(k) * perSample);
        DataBlock* in = first->mOutput[first->mStep].mBlock;
        allocBlock(in);
        copyFloats(in->mData, in->mMemType, 0, batch.data(), kMemTypeCpu, 0, in->mCount);
        LayerGraph& graph = network->mGraph;
        const int running = headForward ? graph.size() : graph.size() - 1;
        for (int i = 0; i < running; ++i) {
            graph.at(i)->forward();
            if (i < graph.size() - 1) graph.at(i)->freeForwardBuf();
        }
        // The head keeps its input until take has read it (a classifier's logits).
        take(start, count);
        // A head that did not run has only its input to give back, so that block is released
        // directly.
        if (headForward)
            graph.back()->freeForwardBuf();
        else
            releaseBlock(graph.back()->mInput[graph.back()->mStep].mBlock);
        // What the backward pass would release: every layer keeps something of its forward until then.
        network->mGraph.freeBackward(WalkOrder::kReversed);
    }
    network->mGraph.setInference(false);
}
