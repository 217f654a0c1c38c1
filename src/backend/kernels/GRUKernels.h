#pragma once
// Element bodies of the GRU layer's step arithmetic. Each body handles element j of one sample's row; the
// routine hands it that row's pointers, so no body divides to find its sample.
#include "backend/HostDevice.h"

// The input part of a gate's input: the step's values.
HOST_DEVICE inline void gruInputPartElem(int k, float* out, const float* x) { out[k] = x[k]; }

// The state part of a gate's input: h, or r ⊙ h for the candidate (r not null).
HOST_DEVICE inline void gruStatePartElem(int j, float* out, const float* h, const float* r) {
    out[j] = r != nullptr ? r[j] * h[j] : h[j];
}

// The new state h' = (1 - z) ⊙ h + z ⊙ hc (hc the candidate).
HOST_DEVICE inline void gruNewStateElem(int j, float* hNew, const float* h, const float* z, const float* hc) {
    hNew[j] = (1.0f - z[j]) * h[j] + z[j] * hc[j];
}

// From dh = dL/dh': the update gate's delta dz = dh ⊙ (hc - h), the candidate's dhc = dh ⊙ z, and the
// direct part of the previous state's delta, dhPrev = dh ⊙ (1 - z) (overwritten).
HOST_DEVICE inline void gruStateDeltaElem(int j, float* dz, float* dhc, float* dhPrev, const float* dh,
                                          const float* z, const float* h, const float* hc) {
    dz[j] = dh[j] * (hc[j] - h[j]);
    dhc[j] = dh[j] * z[j];
    dhPrev[j] = dh[j] * (1.0f - z[j]);
}

// The state part d of a gate's input delta: added into dhPrev; for the candidate (r not null) it is the delta
// of r ⊙ h, so the reset gate gets dr = d ⊙ h (overwritten) and dhPrev gets d ⊙ r.
HOST_DEVICE inline void gruStatePartDeltaElem(int j, float* dhPrev, float* dr, const float* d, const float* h,
                                              const float* r) {
    if (r == nullptr) {
        dhPrev[j] += d[j];
        return;
    }
    dr[j] = d[j] * h[j];
    dhPrev[j] += d[j] * r[j];
}

HOST_DEVICE inline void gruAddElem(int k, float* acc, const float* d) { acc[k] += d[k]; }
