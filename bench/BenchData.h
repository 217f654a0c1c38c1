#pragma once
// Reproducible benchmark inputs in [-1, 1): a fixed linear congruential sequence per seed.
#include <cstddef>
#include <vector>

inline std::vector<float> filled(size_t count, unsigned seed) {
    std::vector<float> v(count);
    unsigned s = seed;
    for (float& x : v) {
        s = s * 1664525u + 1013904223u;
        x = static_cast<float>((s >> 8) & 0xFFFF) / 32768.0f - 1.0f;
    }
    return v;
}
