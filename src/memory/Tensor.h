#pragma once
// A shape (outermost first; n, c, h, w for step tensors, row-major NCHW) with its data block.
#include "memory/DataBlock.h"

struct Tensor;
// The owner of a tensor a layer holds (parameters, masks, maps): deleted with the layer or when replaced.
using TensorOwner = std::unique_ptr<Tensor>;

struct Tensor {
    Tensor() = default;  // no shape and no block
    Tensor(int ndim, const int* shape, MemoryPool* primaryPool, MemoryPool* backupPool);
    ~Tensor();
    Tensor(const Tensor&) = delete;
    Tensor& operator=(const Tensor&) = delete;

    // Gives a default tensor its shape and an empty block (used for the per-step tensor arrays).
    void init(int ndim, const int* shape, MemoryPool* primaryPool, MemoryPool* backupPool);

    int mNdim = 0;
    int* mShape = nullptr;
    int mCount = 0;
    DataBlock* mBlock = nullptr;
};
