#pragma once
// The GRU layer's step arithmetic on raw arrays. A sample's input is one row of rowLen values holding the
// steps one after another (step t's inDim values start at stepAt = t * inDim); states are n x hiddenDim; a
// gate's input is n rows of inDim + hiddenDim: the step's input values, then the state part.

// The gate input of a step: [x_t, h] for the update and reset gates (r null), [x_t, r ⊙ h] for the candidate.
void gruGateInput(float* gate, const float* x, const float* h, const float* r, int n, int rowLen, int stepAt,
                  int inDim, int hiddenDim);

// hNew = (1 - z) ⊙ h + z ⊙ hc over count values.
void gruNewState(float* hNew, const float* h, const float* z, const float* hc, int count);

// dz = dh ⊙ (hc - h), dhc = dh ⊙ z, dhPrev = dh ⊙ (1 - z) over count values (all three overwritten).
void gruStateDelta(float* dz, float* dhc, float* dhPrev, const float* dh, const float* z, const float* h,
                   const float* hc, int count);

// Hands a gate's input delta dGate back: each row's first inDim values are added into the step's part of dx
// (rows of rowLen); the state part is added into dhPrev, or, for the candidate (r not null), becomes the
// reset gate's delta dr = d ⊙ h while dhPrev gets d ⊙ r.
void gruGateInputDelta(float* dx, float* dhPrev, float* dr, const float* dGate, const float* h, const float* r,
                       int n, int rowLen, int stepAt, int inDim, int hiddenDim);
