#pragma once
// Runs a PyTorch reference script (bench/<script>, through /usr/bin/python3) in its own process once per
// benchmark iteration; the script prints its mean seconds per step, reported as the manual time.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

inline void runTorchReference(benchmark::State& state, const std::string& script, const std::string& args) {
    std::string cmd = std::string("/usr/bin/python3 ") + VORN_SOURCE_DIR + "/bench/" + script + " " + args;
    for (auto _ : state) {
        FILE* pipe = popen(cmd.c_str(), "r");
        double seconds = 0.0;
        if (pipe == nullptr || std::fscanf(pipe, "%lf", &seconds) != 1 || seconds <= 0.0) {
            if (pipe != nullptr) pclose(pipe);
            state.SkipWithError("PyTorch reference did not run (is python3-torch installed?)");
            return;
        }
        pclose(pipe);
        state.SetIterationTime(seconds);
    }
}
