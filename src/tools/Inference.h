#pragma once
// Running samples through a trained network in inference form: batch normalisation with its moving
// statistics, dropout off, no backward pass and no update. The network's batch size is fixed by its
// tensors, so the last batch is filled up with copies of the last sample, whose results are not read.
#include <functional>
#include <vector>

struct DataBlock;
struct Network;

// fill(sample, slot) writes the inputs of one sample into its slot of the batch (the input layer's c*h*w
// floats); after each batch, take(first, count) reads the results of samples first ... first+count-1 from
// the head (batch slots 0 ... count-1), its output or its input, before the step blocks are released.
// headForward false: the last layer (a detection head, whose forward needs truth boxes) does not run; take
// reads its input.
void runInference(Network* network, int sampleCount, const std::function<void(int sample, float* slot)>& fill,
                  const std::function<void(int first, int count)>& take, bool headForward = true);

// The floats of a block on the host.
std::vector<float> hostCopy(const DataBlock* block);
