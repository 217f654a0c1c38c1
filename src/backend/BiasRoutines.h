#pragma once
// One value per channel added to an NCHW tensor of n x c x h x w floats.

void biasCompY(float* y, const float* x, const float* b, int n, int c, int h, int w);
