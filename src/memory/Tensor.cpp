#include "memory/Tensor.h"

Tensor::Tensor(int ndim, const int* shape, MemoryPool* primaryPool, MemoryPool* backupPool) {
    init(ndim, shape, primaryPool, backupPool);
}

Tensor::~Tensor() {
    delete[] mShape;
    delete mBlock;  // the block's destructor gives its memory back
}

void Tensor::init(int ndim, const int* shape, MemoryPool* primaryPool, MemoryPool* backupPool) {
    delete[] mShape;
    delete mBlock;
    mNdim = ndim;
    mShape = ndim > 0 ? new int[ndim] : nullptr;
    mCount = ndim > 0 ? 1 : 0;
    for (int d = 0; d < ndim; ++d) {
        mShape[d] = shape[d];
        mCount *= shape[d];
    }
    mBlock = new DataBlock(mCount, primaryPool, backupPool);
}
