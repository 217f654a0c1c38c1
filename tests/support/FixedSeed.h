#pragma once
// Runs with a fixed run seed (VORN_SEED), as the end-to-end tests do, and restores the environment afterwards.
#include <cstdlib>
#include <string>

struct FixedSeed {
    explicit FixedSeed(const char* seed) {
        const char* old = std::getenv("VORN_SEED");
        mHad = old != nullptr;
        if (mHad) mOld = old;
        setenv("VORN_SEED", seed, 1);
    }
    ~FixedSeed() {
        if (mHad)
            setenv("VORN_SEED", mOld.c_str(), 1);
        else
            unsetenv("VORN_SEED");
    }
    FixedSeed(const FixedSeed&) = delete;
    FixedSeed& operator=(const FixedSeed&) = delete;
    bool mHad = false;
    std::string mOld;
};
