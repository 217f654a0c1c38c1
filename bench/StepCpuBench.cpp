// Training steps of the small and the deep network of BenchNetworks.h timed three ways, for comparing
// builds on a machine that other work shares: the median and the fastest wall time of a step (the fastest
// is the least disturbed one) and the process's CPU time per step (on one thread the step's own work,
// whatever the machine's load).
//
// StepCpuBench [--net=small|deep] [--threads=N] [--steps=S] [--plain-layouts]
// (--plain-layouts keeps every array plain NCHW, the oneDNN layouts reordered around each pass). Idle
// threads wait as the environment says (OMP_WAIT_POLICY): set it alike for the builds compared.
#include <cblas.h>
#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "BenchNetworks.h"
#include "app/TrainingLoop.h"
#include "backend/ConvRoutines.h"
#include "config/Network.h"

namespace {

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
    std::string net = "deep";
    int threads = 1, steps = 20;
    bool plain = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (const char* v = optionValue(a, "--net=")) net = v;
        else if (const char* v = optionValue(a, "--threads=")) threads = atoi(v);
        else if (const char* v = optionValue(a, "--steps=")) steps = std::max(1, atoi(v));
        else if (a == "--plain-layouts") plain = true;
        else {
            bool help = a == "--help";
            fprintf(help ? stdout : stderr,
                    "usage: StepCpuBench [--net=small|deep] [--threads=N] [--steps=S] [--plain-layouts]\n");
            return help ? 0 : 2;
        }
    }
    const BenchNet& chosen = findNet(net);
    omp_set_num_threads(threads);
    openblas_set_num_threads(threads);
    convKeepPlainLayouts(plain);
    Network* network = buildFromText(chosen.mXml());
    Batch batch = randomBatch(chosen.mSide);
    auto step = [&] { return trainStep(network, batch.mInputs.data(), labelTargets(batch.mLabels.data(), kBatch)); };
    step();
    step();
    std::vector<double> walls;
    double cpuStart = cpuSeconds();
    float loss = 0.0f;
    for (int s = 0; s < steps; ++s) {
        Clock::time_point start = Clock::now();
        loss = step();
        walls.push_back(secondsSince(start));
    }
    double cpu = (cpuSeconds() - cpuStart) / steps;
    std::sort(walls.begin(), walls.end());
    printf("%s threads %d%s: wall median %.2f ms, fastest %.2f ms; CPU %.2f ms per step (loss %.6f)\n",
           chosen.mName, threads, plain ? " plain layouts" : "", 1e3 * walls[walls.size() / 2], 1e3 * walls.front(),
           1e3 * cpu, loss);
    destroyNetwork(network);
    return 0;
}
