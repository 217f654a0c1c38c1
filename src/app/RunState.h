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
// false, with problem saying why, when the file cannot be written (an older file of that name stays).
bool saveRunState(const std::string& path, Network* network, const LoopPosition& position,
                  std::string* problem = nullptr);
// Reads a state file (a regular file no longer than this network's state can be), checks all of it before
// anything is restored: against the network, the sample count and the batch (samples per step, of all
// processes together): the order a permutation of the sample indices, the position a whole number of
// batches inside the epoch, the iteration the one its epoch and steps give, every value finite. Then loads
// the weight file it names, which must hold a record for every layer that has parameters (the configured
// name is kept for later saves), and every layer's run-state counters and tensors. Fatal with a message
// naming the file and what is wrong when it is missing, damaged or of another network, sample set or batch.
LoopPosition resumeRunState(const std::string& path, Network* network, int sampleCount, int batch);
