/*
 * Normalises each channel in training, forward and backward, and maintains the running statistics.
 * The forward pass takes a mean and variance computed beforehand, and the backward pass needs
 * those same arrays, the same form and the gamma and beta the forward used. Each of these passes
 * goes through two dispatch steps that turn the runtime lane count and activation into template
 * arguments, then launches a kernel over rows or reduction blocks. The backward has three stages:
 * sums per channel, a host loop that turns them into deltas of variance and mean, and a last sweep
 * that writes dx from both.
 */
#include "backend/BatchNormRoutines.h"

#include <math.h>

#include "backend/Launch.h"
#include "backend/Reductions.h"
#include "backend/kernels/BatchNormKernels.h"

void bnBatchStats(float* mean, float* var, const float* x, float* scratch, int n, int C, int hw, int b) {
    int blocks = reduceBlocks(n * hw);
    if (b > 1) {
        blockedChannelMean(mean, x, n, C, hw, b, scratch, blocks);
        // The variance pass reads mean, so the mean has to be finished first; both passes reuse
        // scratch.
        blockedChannelVariance(var, x, n, C, hw, b, scratch, blocks, mean);
        return;
    }
    nchwChannelMean(mean, x, n, C, hw, scratch, blocks);
    nchwChannelVariance(var, x, n, C, hw, scratch, blocks, mean);
}

namespace {

// Op::run<b, act>(args...) for the form's lane count (1, 8 or 16) and activation: one instance of each
// pass per pair, so that the element bodies' lane loops and the activation are fixed at compile time.
// (Named instances rather than a generic lambda: the device compiler takes element bodies only from named
// functions.)
template <class Op, int b, class... Args>
void withActive(int act, Args... args) {
    switch (act) {
        case kActiveSigmoid: Op::template run<b, kActiveSigmoid>(args...); return;
        case kActiveRelu: Op::template run<b, kActiveRelu>(args...); return;
        case kActiveLeakyRelu: Op::template run<b, kActiveLeakyRelu>(args...); return;
        case kActiveTanh: Op::template run<b, kActiveTanh>(args...); return;
        // Every other code, -1 included, lands here and runs without an activation.
        default: Op::template run<b, kNoActive>(args...); return;
    }
}

template <class Op, class... Args>
void withLanesAndActive(const BnForm& form, Args... args) {
#ifdef __CUDACC__
    // A device build keeps every array plain (its convolution reports block 1), so only that form is built.
    withActive<Op, 1>(form.mActive, args...);
#else
    // Any block size other than 16 or 8 is walked as plain NCHW.
    if (form.mBlock == 16)
        withActive<Op, 16>(form.mActive, args...);
    else if (form.mBlock == 8)
        withActive<Op, 8>(form.mActive, args...);
    else
        withActive<Op, 1>(form.mActive, args...);
#endif
}

struct ForwardPass {
    template <int b, int act>
    static void run(float* y, const float* x, const float* mean, const float* var, const float* gamma,
                    const float* beta, BnForm f) {
        // C must be a multiple of b, since the division drops a remainder: 32 channels in blocks
        // of 16 give G = 2, and a batch of 4 then launches 8 rows of hw * 16 floats.
        int G = f.mC / b, hw = f.mHw;
        float eps = f.mEps;
        bool underRoot = f.mEpsUnderRoot;
        launchRows(f.mN * G, static_cast<long long>(hw) * b, [=] HOST_DEVICE(int r) {
            bnCompYTrainRowElem<b, act>(r, y, x, mean, var, gamma, beta, G, hw, eps, underRoot);
        });
    }
};

// Arrays in channel blocks fold each stretch in one call (the host's form); plain arrays go through the
// reduction launch, which a device realises with one thread per element.
struct PartialsPass {
    template <int b, int act>
    static void run(float* partial, const float* dz, const float* x, const float* gamma, const float* beta,
                    const float* mean, const float* var, BnForm f, int blocks) {
        int C = f.mC, G = C / b, hw = f.mHw, m = f.mN * hw;
        float eps = f.mEps;
        bool underRoot = f.mEpsUnderRoot;
        auto block = [=] HOST_DEVICE(int bx, int grp) {
            bnBackwardPartialsLanes<b, act>(bx, grp, partial, dz, x, gamma, beta, mean, var, eps, underRoot, G, hw, m,
                                            blocks);
        };
        if constexpr (b > 1) {
            // Widened before the multiplication, because C * m can pass the range of int.
            launchReductionGrid(blocks, G, static_cast<long long>(C) * m, block);
        } else {
            launchReduction<kBnBackwardTables>(blocks, C, m, partial, block, [=] HOST_DEVICE(int c, int j, float* v) {
                bnBackwardValues<act>(c, j, v, dz, x, gamma, beta, mean, var, eps, underRoot, C, hw);
            });
        }
    }
};

struct DeltaPass {
    template <int b, int act>
    static void run(float* dx, const float* dz, const float* x, const float* mean, const float* var,
                    const float* gamma, const float* beta, const float* dvar, const float* dmean, BnForm f) {
        int G = f.mC / b, hw = f.mHw, m = f.mN * hw;
        float eps = f.mEps;
        bool underRoot = f.mEpsUnderRoot;
        launchRows(f.mN * G, static_cast<long long>(hw) * b, [=] HOST_DEVICE(int r) {
            bnCompDRowElem<b, act>(r, dx, dz, x, mean, var, gamma, beta, dvar, dmean, G, hw, m, eps, underRoot);
        });
    }
};

}  // namespace

void bnCompYTrain(float* y, const float* x, const float* mean, const float* var, const float* gamma,
                  const float* beta, const BnForm& form) {
    withLanesAndActive<ForwardPass>(form, y, x, mean, var, gamma, beta, form);
}

void bnUpdateMovingStats(float* movingMean, float* movingVar, const float* mean, const float* var, int C,
                         float factor) {
    for (int c = 0; c < C; ++c) {
        // With factor 0.9, a batch mean of 2 moves a stored 1 to 0.1 * 2 + 0.9 * 1 = 1.1.
        movingMean[c] = (1.0f - factor) * mean[c] + factor * movingMean[c];
        movingVar[c] = (1.0f - factor) * var[c] + factor * movingVar[c];
    }
}

// The block count has to match the one bnBackward derives, as table t starts at t * C * blocks
// there.
int bnBackwardPartialFloats(int n, int C, int hw) { return kBnBackwardTables * C * reduceBlocks(n * hw); }

void bnBackward(float* dx, float* dGamma, float* dBeta, const float* dz, const float* x, const float* mean,
                const float* var, const float* gamma, const float* beta, float* work, float* partial,
                const BnForm& form) {
    int C = form.mC, m = form.mN * form.mHw;
    int blocks = reduceBlocks(m);
    withLanesAndActive<PartialsPass>(form, partial, dz, x, gamma, beta, mean, var, form, blocks);
    // The per-channel epilogues run on the host: the scratch is host-accessible (managed on a device).
    float* dvar = work;
    // work is cut into three runs of C floats: dvar, dmean, sumX.
    float* dmean = work + C;
    float* sumX = work + 2 * C;
    int table = C * blocks;
    addChannelPartials(dvar, partial, C, blocks);
    addChannelPartials(dBeta, partial + table, C, blocks);
    addChannelPartials(sumX, partial + 2 * table, C, blocks);
    addChannelPartials(dGamma, partial + 3 * table, C, blocks);
    float eps = form.mEps;
    float fm = static_cast<float>(m);
    for (int c = 0; c < C; ++c) {
        // A sum of 4 with var + eps = 4 gives -2 * 0.125 = -0.25. A positive eps keeps a constant
        // channel, whose variance is 0, finite.
        dvar[c] = (dvar[c] * -0.5f) * powf(var[c] + eps, -1.5f);
        dmean[c] = -1.0f / sqrtf(var[c] + eps) * (dBeta[c] * gamma[c]);
        // Reads the finished dvar[c], so it comes last. When mean is the batch mean, sumX equals m
        // * mean up to rounding and this term nearly vanishes.
        dmean[c] += (sumX[c] - fm * mean[c]) * (-2.0f / fm) * dvar[c];
    }
    const float* dvarData = dvar;
    const float* dmeanData = dmean;
    // A separate sweep, because every dx element depends on sums over the whole batch.
    withLanesAndActive<DeltaPass>(form, dx, dz, x, mean, var, gamma, beta, dvarData, dmeanData, form);
}
