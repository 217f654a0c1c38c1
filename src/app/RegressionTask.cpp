/*
 * Turns the rows of train.txt into scaled training data and hands them to the regression driver.
 * The widths of a row come from the network itself: the input channels of the first layer and the
 * output channels of the last. Inputs and targets get separate statistics, and a column's range is
 * checked before its file is saved.
 */
#include <cstdlib>

#include "app/TaskRunners.h"
#include "app/TrainingLoop.h"
#include "app/VectorDrivers.h"
#include "app/VectorTaskChecks.h"
#include "base/Fatal.h"
#include "config/Network.h"
#include "data/DataNormilize.h"
#include "data/VectorSamples.h"
#include "layers/VexFatherLayer.h"

namespace {

// firstField: the train.txt field of the normaliser's column 0.
void checkColumnRanges(const DataNormilize& norm, int firstField) {
    int c = norm.columnWithInfiniteRange();
    if (c >= 0)
        fatalError("train.txt field %d: the values from %g to %g span more than the float range\n", firstField + c,
                   norm.mMin[c], norm.mMax[c]);
}

}  // namespace

// netType 4: samples from "train.txt", inputs and targets scaled column by column to 0 ... 1 (statistics in
// "mrNormIn.dat" and "mrNormOut.dat"), then the regression driver.
void runRegressionTask(Network* network) {
    checkVectorInput(network, NetType::kRegression);
    int inDim = network->mGraph.front()->mInC;
    int outDim = network->mGraph.back()->mOutC;
    float* inputs = nullptr;
    float* targets = nullptr;
    int n = readVectorSamples(inDim, outDim, &inputs, &targets);

    DataNormilize* inNorm = new DataNormilize;
    inNorm->fitAndNormalize(inputs, n, inDim);
    checkColumnRanges(*inNorm, 1);
    // Of several processes, just the one with share index 0 writes the statistics, so they do not
    // write the same file.
    if (writesOutput()) inNorm->saveStats("mrNormIn.dat");
    delete inNorm;
    DataNormilize* outNorm = new DataNormilize;
    outNorm->fitAndNormalize(targets, n, outDim);
    // Targets follow the inputs in a row and fields count from 1: with inDim 3, target column 0 is
    // field 4.
    checkColumnRanges(*outNorm, inDim + 1);
    if (writesOutput()) outNorm->saveStats("mrNormOut.dat");
    delete outNorm;

    trainRegression(network, inputs, targets, n, inDim, outDim);
    free(inputs);
    free(targets);
}
