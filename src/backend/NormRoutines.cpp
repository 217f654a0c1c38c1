/*
 * Normalises arrays and computes the matching deltas, in two families. The layer routines reduce
 * each sample to a mean and a variance, then rescale its values in one row per sample; their
 * backward pass needs the mean and var of the forward pass, and the parameter gradients need its
 * xhat. The L2 routines walk each sample in tiles of neighbouring positions and sum over the
 * channels through channelTreeSums; their backward pass reads the forward output and norms.
 */
#include "backend/NormRoutines.h"

#include <math.h>

#include "backend/Launch.h"
#include "backend/Reductions.h"
#include "backend/kernels/NormKernels.h"

namespace {
// Keeps the divisors above zero for constant or all-zero input. Layer normalisation adds it to the
// variance under the root, L2 normalisation to the norm after the root; each backward pass must
// add it in the same place as its forward pass.
constexpr float kNormEps = 1e-5f;
// Positions handled together by the L2 routines: a tile of up to 256 channels x kPositionTile floats stays in
// the first-level caches.
constexpr int kPositionTile = 128;
}  // namespace

int layerNormScratchSize(int N, int M) { return N * reduceBlocks(M); }

void layerNormForward(float* y, float* xhat, float* mean, float* var, const float* x, float gamma, float beta, int N,
                      int M, float* scratch) {
    int blocks = reduceBlocks(M);
    channelMean(mean, x, N, M, scratch, blocks);
    // The variance is taken around the means just computed, so this call has to come second; both
    // share the same scratch.
    channelVariance(var, x, N, M, scratch, blocks, mean);
    launchRows(N, M, [=] HOST_DEVICE(int n) {
        const float mu = mean[n];
        const float invStd = 1.0f / sqrtf(var[n] + kNormEps);
        const long long base = static_cast<long long>(n) * M;
        const float* xs = x + base;
        float* xhatS = xhat + base;
        float* ys = y + base;
        for (int j = 0; j < M; ++j) layerNormCompYElem(xhatS, ys, xs, mu, invStd, gamma, beta, j);
    });
}

void layerNormBackward(float* dx, const float* dy, const float* x, const float* mean, const float* var, float gamma,
                       int N, int M, float* scratch, float* work) {
    int blocks = reduceBlocks(M);
    // work holds three runs of N floats: dvar, then dmean, then sumX from 2 * N on.
    float* dvar = work;
    float* dmean = work + N;
    for (int n = 0; n < N; ++n) {
        const long long base = static_cast<long long>(n) * M;
        float sum = 0.0f;
        for (int b = 0; b < blocks; ++b) sum += layerNormDeltaOfVarBlock(dy + base, x + base, mean[n], gamma, b, M);
        // The power -1.5 of the variance is sigma^-3, so no separate root is needed.
        dvar[n] = powf(var[n] + kNormEps, -1.5f) * (sum * -0.5f);
    }
    const float fm = static_cast<float>(M);
    // dmean is built in place in three steps: the plain sum of dy, that sum scaled by -gamma /
    // sigma, and last the term that depends on dvar. The order matters, since each step reads what
    // the one before left there.
    channelSum(dmean, dy, N, M, scratch, blocks);
    for (int n = 0; n < N; ++n) dmean[n] = (-1.0f / sqrtf(var[n] + kNormEps)) * (gamma * dmean[n]);
    // The sum of x - mean is formed as sum x - M * mean, which is not exactly 0 in floats.
    float* sumX = work + 2 * N;
    channelSum(sumX, x, N, M, scratch, blocks);
    for (int n = 0; n < N; ++n) dmean[n] = ((sumX[n] - fm * mean[n]) * (-2.0f / fm)) * dvar[n] + dmean[n];
    const float r = 1.0f / fm;
    launchRows(N, M, [=] HOST_DEVICE(int n) {
        const float invStd = 1.0f / sqrtf(var[n] + kNormEps);
        const float twoRDvar = r * (dvar[n] + dvar[n]);
        const float mu = mean[n], dm = dmean[n];
        const long long base = static_cast<long long>(n) * M;
        float* dxs = dx + base;
        const float* dys = dy + base;
        const float* xs = x + base;
        for (int j = 0; j < M; ++j) layerNormCompDElem(dxs, dys, xs, mu, invStd, gamma, r, dm, twoRDvar, j);
    });
}

void layerNormParamGrads(float* dGamma, float* dBeta, const float* dy, const float* xhat, int N, int M, float* scratch,
                         float* work) {
    int blocks = reduceBlocks(M);
    float* sums = work;
    float* dots = work + N;
    channelSum(sums, dy, N, M, scratch, blocks);
    channelDot(dots, dy, xhat, N, M, scratch, blocks);
    float beta = 0.0f, gamma = 0.0f;
    // Adding the sample sums in one plain loop fixes the order of the float additions, so the
    // rounding of this step does not depend on the thread count.
    for (int n = 0; n < N; ++n) {
        beta += sums[n];
        gamma += dots[n];
    }
    const float invN = 1.0f / static_cast<float>(N);
    *dBeta = beta * invN;
    *dGamma = gamma * invN;
}

namespace {

// sums[q] = sum over the C channels of a[c][q] * b[c][q] for the width positions of one sample's tile, where
// a and b point at position p0 of channel 0 and channels lie HW floats apart. Each 256-channel stretch is
// folded by the reduction tree (row t += row t + s, s = 128 ... 1, rows past the stretch being zeros), the
// stretch sums are added in order from 0.
void channelTreeSums(float* sums, const float* a, const float* b, int C, int HW, int width, float* tile) {
    for (int q = 0; q < width; ++q) sums[q] = 0.0f;
    for (int first = 0; first < C; first += kReduceBlock) {
        // The last stretch may be short: C = 300 gives one of 256 channels and one of 44.
        int len = C - first < kReduceBlock ? C - first : kReduceBlock;
        for (int r = 0; r < len; ++r) {
            const long long off = static_cast<long long>(first + r) * HW;
            float* row = tile + r * width;
            for (int q = 0; q < width; ++q) tileProductElem(row, a + off, b + off, q);
        }
        // With len = 5, the steps down to 8 find no partner row. Step 4 adds row 4 to row 0, step
        // 2 adds rows 2 and 3 to rows 0 and 1, and step 1 adds row 1 to row 0, which then holds
        // the whole stretch.
        for (int s = kReduceBlock / 2; s >= 1; s /= 2) {
            for (int t = 0; t < s && t + s < len; ++t) {
                float* rowT = tile + t * width;
                const float* rowTs = tile + (t + s) * width;
                for (int q = 0; q < width; ++q) tileFoldElem(rowT, rowTs, q);
            }
            // Rows from s on are already folded into lower ones and must not be counted again.
            if (len > s) len = s;
        }
        for (int q = 0; q < width; ++q) tileFoldElem(sums, tile, q);
    }
}

int tileWidth(int HW) { return HW < kPositionTile ? HW : kPositionTile; }

}  // namespace

int l2NormScratchSize(int C, int HW) {
    // A tile needs no more rows than one stretch has channels. The two extra rows are invNorm and
    // the dots of the backward pass; the forward pass uses only the first. C = 64 and HW = 196
    // give (64 + 2) * 128 = 8448 floats.
    int rows = C < kReduceBlock ? C : kReduceBlock;
    return (rows + 2) * tileWidth(HW);
}

void l2NormForward(float* y, float* norms, const float* x, float scale, int N, int C, int HW, float* scratch) {
    const int tw = tileWidth(HW);
    float* invNorm = scratch;
    float* tile = scratch + tw;
    for (int n = 0; n < N; ++n) {
        const long long base = static_cast<long long>(n) * C * HW;
        for (int p0 = 0; p0 < HW; p0 += tw) {
            // The last tile takes what is left: HW = 196 is walked as 128 and then 68 positions.
            const int width = HW - p0 < tw ? HW - p0 : tw;
            float* norm = norms + static_cast<long long>(n) * HW + p0;
            const float* xs = x + base + p0;
            // Passing xs twice makes the products squares, so norm holds sums of squares until the
            // root is taken in place below.
            channelTreeSums(norm, xs, xs, C, HW, width, tile);
            for (int q = 0; q < width; ++q) {
                norm[q] = sqrtf(norm[q]);
                invNorm[q] = 1.0f / (norm[q] + kNormEps);
            }
            // The channel loop is outside so that the inner loop runs over adjacent floats.
            for (int c = 0; c < C; ++c) {
                const long long off = static_cast<long long>(c) * HW;
                float* yRow = y + base + p0 + off;
                const float* xRow = xs + off;
                for (int q = 0; q < width; ++q) l2NormCompYElem(yRow, xRow, invNorm, scale, q);
            }
        }
    }
}

void l2NormBackward(float* dx, const float* dy, const float* y, const float* norms, float scale, int N, int C, int HW,
                    float* scratch) {
    const int tw = tileWidth(HW);
    float* invNorm = scratch;
    float* dots = scratch + tw;
    float* tile = scratch + 2 * tw;
    for (int n = 0; n < N; ++n) {
        const long long base = static_cast<long long>(n) * C * HW;
        for (int p0 = 0; p0 < HW; p0 += tw) {
            const int width = HW - p0 < tw ? HW - p0 : tw;
            const float* norm = norms + static_cast<long long>(n) * HW + p0;
            // The products pair dy with the output y, not with the input, so y must still hold
            // what the forward pass wrote.
            channelTreeSums(dots, dy + base + p0, y + base + p0, C, HW, width, tile);
            // The stored norms do not include the epsilon, so it is added again here.
            for (int q = 0; q < width; ++q) invNorm[q] = 1.0f / (norm[q] + kNormEps);
            for (int c = 0; c < C; ++c) {
                const long long off = base + p0 + static_cast<long long>(c) * HW;
                for (int q = 0; q < width; ++q) l2NormCompDElem(dx + off, dy + off, y + off, dots, invNorm, scale, q);
            }
        }
    }
}
