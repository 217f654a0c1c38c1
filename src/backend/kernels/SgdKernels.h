#pragma once
// Momentum step for parameter i: the velocity takes the gradient plus one fused multiply-add of alpha * V
// onto the separately rounded lambda * W; the learning rate scales the new velocity, not the gradient.
#include <math.h>

#include "backend/HostDevice.h"

HOST_DEVICE inline void sgdMomentumStepElem(int i, float* W, float* V, const float* G, float lambda, float alpha,
                                            float lr) {
    float decay = lambda * W[i];
    float v = G[i] + fmaf(alpha, V[i], decay);
    V[i] = v;
    W[i] = W[i] - v * lr;
}
