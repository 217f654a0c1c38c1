#pragma once
// The state file a save writes beside its weight file ("<weightFile>_<iteration>.state", whole or not at all):
// what the weight file does not hold, so that a run continued from it prints the same loss lines and writes
// the same weight files as the run it continues would have (same seed, same thread count). It holds where
// the epoch loop stands (iteration, epoch, the next batch's position, the epoch's loss sum and steps, the
// epoch's sample order), the training thread's random generator state, the weight file's name, and per
// layer (groups' inner layers included) its run-state counters and tensors (update counts, momenta and the like).
#include <string>
#include <vector>

struct Network;

struct LoopPosition {
    int mIteration = 0;    // steps done
    int mEpoch = 0;        // epochs begun
    int mNextPos = 0;      // order position of the epoch's next batch
    int mSteps = 0;        // steps of the current epoch so far
    float mLossSum = 0.f;  // their losses' sum
    std::vector<int> mOrder;
    unsigned int mRandState = 0;
    std::string mWeightFile;  // the weight file saved with this state
};

std::string runStateName(int iteration);  // the weight save's name + ".state"
// false when the file cannot be written (an older file of that name stays).
bool saveRunState(const std::string& path, Network* network, const LoopPosition& position);
// Reads a state file, checks it against the network and the sample count, loads the weight file it names
// (the configured name is kept for later saves) and then every layer's run-state counters and tensors.
// Fatal with a message naming the file when it is missing, damaged or of another network or sample set.
LoopPosition resumeRunState(const std::string& path, Network* network, int sampleCount);
