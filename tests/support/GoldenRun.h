#pragma once
// Replays a reference run (folder with run/ and expected/) through the real vorn binary and compares the
// printed losses and every saved weight file with the expected ones, failing the current test on any
// difference.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One record of a weight file: ID, type, count, then count floats. Named apart from the program's own
// WeightRecord so that a test can read files with this independent reader and still include the program's.
struct WeightFileRecord {
    int32_t mId = 0;
    int32_t mType = 0;
    int64_t mCount = 0;
    std::vector<float> mValues;
};

// Every record of the file; a damaged record or trailing bytes fail the test.
std::vector<WeightFileRecord> readWeightRecords(const std::string& path);

// (iteration, loss) of every "[time] Iteration: [i]: Lost is x\n" line, in order.
std::vector<std::pair<int, double>> printedLosses(const std::string& out);
// Only the losses of those lines, in order.
std::vector<double> printedLossValues(const std::string& out);

struct GoldenOutcome {
    size_t mLossCount = 0;                     // loss lines printed
    std::vector<std::string> mSavedWeightFiles;  // "w.dat_<k>" files of the run, sorted
};

// Copies base/run into a temporary folder and runs "vorn 1 <netType> conf.xml" there. Losses match
// base/expected/losses.txt within 1e-4 relative at iteration 1 and 1e-3 after (plus 1.5e-6); the run saves
// exactly the weight files of base/expected, each within 2e-4 (iteration 1) or 2e-3 of the expected update
// (measured against base/run/w.dat); every file of exactFiles equals its expected copy byte for byte.
GoldenOutcome checkGoldenRun(const std::string& base, const std::string& netType,
                             const std::vector<std::string>& exactFiles = {});
