#pragma once
// Helpers shared by the layers: block clearing and the pooling kinds' output shape.
struct DataBlock;

// Sets every float of the block to 0 (host memset or device memset by its memory type).
void zeroBlock(DataBlock* block);

// What a pooling layer does, by its keyword: average or maximum, pooling or its upsampling ("poolMode").
enum class PoolMode { AvePool, AveUnpool, MaxPool, MaxUnpool };
// The keyword of a mode ("AVEPOOL", "AVEUS", "MAXPOOL", "MAXUS"), for messages.
const char* poolModeName(PoolMode mode);
// The mode code the pooling routines take (backend/PoolRoutines.h).
int poolKernelMode(PoolMode mode);

// Output plane of a pooling kind (AVEPOOL, MAXPOOL: (pads + in) / K) or an upsampling kind (AVEUS, MAXUS:
// in*K - pads). Shapes the kernels cannot serve end the process with a message naming the layer: a pad
// outside 0 .. K - 1, a padded pooling input that is not a multiple of K, an empty output.
void poolOutputShape(PoolMode mode, int layerId, int K, int rt, int rb, int cl, int cr, int h, int w, int* outH,
                     int* outW);
