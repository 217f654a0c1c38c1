#pragma once
// The drivers of the two vector tasks: batches are gathered row by row from host arrays in the order of
// the current epoch.
struct Network;

// dst row k (dim floats) = src row order[pos + k], for k < count.
void gatherRows(float* dst, const float* src, const int* order, int pos, int count, int dim);

// netType 4: inputs n x inDim, targets n x outDim, both already normalised.
void trainRegression(Network* network, const float* inputs, const float* targets, int n, int inDim, int outDim);
// netType 5: inputs n x inDim, labels 1 ... C.
void trainVectorClassify(Network* network, const float* inputs, const int* labels, int n, int inDim);
