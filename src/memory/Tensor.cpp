#include "memory/Tensor.h"

#include <climits>

#include "base/Fatal.h"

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
    long long count = ndim > 0 ? 1 : 0;
    for (int d = 0; d < ndim; ++d) {
        mShape[d] = shape[d];
        count *= shape[d];
        // Blocks count their floats in an int: report the true size before it wraps.
        if (count > INT_MAX || count < INT_MIN) fatalError("Can't not alloc memory cache, need size %lld\r\n", count);
    }
    mCount = static_cast<int>(count);
    mBlock = new DataBlock(mCount, primaryPool, backupPool);
}
