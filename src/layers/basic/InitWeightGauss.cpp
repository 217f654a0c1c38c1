#include "layers/basic/InitWeightGauss.h"

#include <cmath>

#include "backend/Random.h"

void InitWeightGauss(float* values, int count, int fanIn) {
    float deviation = sqrtf(2.0f / static_cast<float>(fanIn));
    vornSrand(runSeed());
    for (int i = 0; i < count; ++i) {
        int r1 = vornRand();
        int r2 = vornRand();
        // The parity of r1 + r2 decides which draw feeds the radius; (r + 1) * 2^-15 is never 0.
        bool odd = ((r1 + r2) & 1) != 0;
        float u = (static_cast<float>(odd ? r2 : r1) + 1.0f) * (1.0f / 32768.0f);
        float v = (static_cast<float>(odd ? r1 : r2) + 1.0f) * (1.0f / 32768.0f);
        values[i] = sqrtf(logf(u) * -2.0f / logf(2.71828f)) * cosf(v * 6.28318f) * deviation + 0.0f;
    }
}
