// The vector sample reader: the first two bytes choose the input and target counts, the rest is train.txt.
// What was read is then normalised as the regression task does.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "FuzzSupport.h"
#include "data/DataNormilize.h"
#include "data/VectorSamples.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    prepareFuzzProcess();
    if (size < 2) return 0;
    const int inCount = 1 + data[0] % 8;
    const int outCount = 1 + data[1] % 4;
    writeFuzzFile("train.txt", data + 2, size - 2);
    float* inputs = nullptr;
    float* outputs = nullptr;
    int n = 0;
    if (!runUntilFatal([&] { n = readVectorSamples(inCount, outCount, &inputs, &outputs); })) return 0;
    DataNormilize inNorm, outNorm;
    inNorm.fitAndNormalize(inputs, n, inCount);
    outNorm.fitAndNormalize(outputs, n, outCount);
    free(inputs);
    free(outputs);
    return 0;
}
