/*
 * Does the elementwise arithmetic of one GRU step and of its backward pass. gruGateInput joins
 * input and state into rows, and gruGateInputDelta splits such rows again at the same boundary;
 * gruNewState and gruStateDelta form the other pair.
 */
#include "backend/GRURoutines.h"

#include "backend/Launch.h"
#include "backend/kernels/GRUKernels.h"

void gruGateInput(float* gate, const float* x, const float* h, const float* r, int n, int rowLen, int stepAt,
                  int inDim, int hiddenDim) {
    const int width = inDim + hiddenDim;
    launchRows(n, width, [=] HOST_DEVICE(int i) {
        float* row = gate + static_cast<long long>(i) * width;
        const float* xi = x + static_cast<long long>(i) * rowLen + stepAt;
        for (int k = 0; k < inDim; ++k) gruInputPartElem(k, row, xi);
        const float* hi = h + static_cast<long long>(i) * hiddenDim;
        // A null r is passed on as null, never as an offset address, so the element body can still
        // tell the cases apart.
        const float* ri = r != nullptr ? r + static_cast<long long>(i) * hiddenDim : nullptr;
        for (int j = 0; j < hiddenDim; ++j) gruStatePartElem(j, row + inDim, hi, ri);
    });
}

void gruNewState(float* hNew, const float* h, const float* z, const float* hc, int count) {
    launchFitted(count, [=] HOST_DEVICE(int j) { gruNewStateElem(j, hNew, h, z, hc); });
}

void gruStateDelta(float* dz, float* dhc, float* dhPrev, const float* dh, const float* z, const float* h,
                   const float* hc, int count) {
    // This overwrites dhPrev, whereas gruGateInputDelta adds to it, so within a step it has to run
    // first.
    launchFitted(count, [=] HOST_DEVICE(int j) { gruStateDeltaElem(j, dz, dhc, dhPrev, dh, z, h, hc); });
}

void gruGateInputDelta(float* dx, float* dhPrev, float* dr, const float* dGate, const float* h, const float* r,
                       int n, int rowLen, int stepAt, int inDim, int hiddenDim) {
    const int width = inDim + hiddenDim;
    launchRows(n, width, [=] HOST_DEVICE(int i) {
        const float* row = dGate + static_cast<long long>(i) * width;
        float* dxi = dx + static_cast<long long>(i) * rowLen + stepAt;
        // With inDim 3 and hiddenDim 2, row values 0 to 2 go to dx and values 3 and 4 to the state
        // part.
        for (int k = 0; k < inDim; ++k) gruAddElem(k, dxi, row);
        long long at = static_cast<long long>(i) * hiddenDim;
        float* dri = dr != nullptr ? dr + at : nullptr;
        const float* ri = r != nullptr ? r + at : nullptr;
        for (int j = 0; j < hiddenDim; ++j) gruStatePartDeltaElem(j, dhPrev + at, dri, row + inDim, h + at, ri);
    });
}
