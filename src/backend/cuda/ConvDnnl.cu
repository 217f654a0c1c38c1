#include "backend/ConvDnnl.h"

#include <cudnn.h>

#include <map>
#include <memory>
#include <tuple>

#include "backend/ConvRoutines.h"
#include "backend/Launch.h"
#include "backend/cuda/DeviceOwner.cuh"
#include "backend/kernels/ConvKernels.h"
#include "base/Fatal.h"

// The GPU build's library convolutions: cuDNN on NCHW arrays, for plain convolutions whose output size is
// cuDNN's for symmetric padding (the own column-matrix passes serve the rest, and every shape when they are
// chosen). The weights (C_in, C_out, k, k) are handed over in the output-major order cuDNN reads; every
// pass runs in plain single precision (no TF32) and with deterministic algorithms, and waits for the device.

namespace {

bool gOwnPasses = false;

class DnnHandle {
public:
    DnnHandle() {
        if (cudnnCreate(&mHandle) != CUDNN_STATUS_SUCCESS) fatalError("cuDNN could not start on the device\n");
    }
    ~DnnHandle() { cudnnDestroy(mHandle); }
    DnnHandle(const DnnHandle&) = delete;
    DnnHandle& operator=(const DnnHandle&) = delete;
    cudnnHandle_t get() const { return mHandle; }

private:
    cudnnHandle_t mHandle = nullptr;
};

cudnnHandle_t dnn() {
    static DnnHandle handle;
    return handle.get();
}

// The descriptors and chosen algorithms of one shape; destroyed with the plan.
struct Plan {
    Plan() {
        cudnnCreateTensorDescriptor(&mSrc);
        cudnnCreateTensorDescriptor(&mDst);
        cudnnCreateFilterDescriptor(&mWeights);
        cudnnCreateConvolutionDescriptor(&mConv);
    }
    ~Plan() {
        cudnnDestroyConvolutionDescriptor(mConv);
        cudnnDestroyFilterDescriptor(mWeights);
        cudnnDestroyTensorDescriptor(mDst);
        cudnnDestroyTensorDescriptor(mSrc);
    }
    Plan(const Plan&) = delete;
    Plan& operator=(const Plan&) = delete;

    bool mServes = false;
    cudnnTensorDescriptor_t mSrc = nullptr, mDst = nullptr;
    cudnnFilterDescriptor_t mWeights = nullptr;
    cudnnConvolutionDescriptor_t mConv = nullptr;
    cudnnConvolutionFwdAlgo_t mForward{};
    cudnnConvolutionBwdDataAlgo_t mBackwardData{};
    cudnnConvolutionBwdFilterAlgo_t mBackwardWeights{};
    size_t mWorkspace = 0;
};

// The first algorithm of cuDNN's ranking that runs, is deterministic and needs no tensor-core maths.
template <class Perf>
bool pickAlgorithm(const Perf* perf, int count, decltype(Perf::algo)* algo, size_t* workspace) {
    for (int i = 0; i < count; ++i) {
        if (perf[i].status != CUDNN_STATUS_SUCCESS || perf[i].determinism != CUDNN_DETERMINISTIC) continue;
        if (perf[i].mathType == CUDNN_TENSOR_OP_MATH) continue;
        *algo = perf[i].algo;
        if (perf[i].memory > *workspace) *workspace = perf[i].memory;
        return true;
    }
    return false;
}

bool buildPlan(Plan& p, const ConvShape& s) {
    if (cudnnSetTensor4dDescriptor(p.mSrc, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, s.mN, s.mC, s.mH, s.mW) != 0 ||
        cudnnSetTensor4dDescriptor(p.mDst, CUDNN_TENSOR_NCHW, CUDNN_DATA_FLOAT, s.mN, s.mCout, s.mHo, s.mWo) != 0 ||
        cudnnSetFilter4dDescriptor(p.mWeights, CUDNN_DATA_FLOAT, CUDNN_TENSOR_NCHW, s.mCout, s.mC, s.mK, s.mK) != 0 ||
        cudnnSetConvolution2dDescriptor(p.mConv, s.mP, s.mP, s.mS, s.mS, s.mD, s.mD, CUDNN_CROSS_CORRELATION,
                                        CUDNN_DATA_FLOAT) != 0 ||
        cudnnSetConvolutionMathType(p.mConv, CUDNN_FMA_MATH) != 0)
        return false;
    int n = 0, c = 0, ho = 0, wo = 0;
    if (cudnnGetConvolution2dForwardOutputDim(p.mConv, p.mSrc, p.mWeights, &n, &c, &ho, &wo) != 0) return false;
    if (ho != s.mHo || wo != s.mWo) return false;  // an output size only asymmetric padding gives
    constexpr int kCandidates = 16;
    int found = 0;
    cudnnConvolutionFwdAlgoPerf_t forward[kCandidates];
    cudnnGetConvolutionForwardAlgorithm_v7(dnn(), p.mSrc, p.mWeights, p.mConv, p.mDst, kCandidates, &found, forward);
    if (!pickAlgorithm(forward, found, &p.mForward, &p.mWorkspace)) return false;
    cudnnConvolutionBwdDataAlgoPerf_t data[kCandidates];
    cudnnGetConvolutionBackwardDataAlgorithm_v7(dnn(), p.mWeights, p.mDst, p.mConv, p.mSrc, kCandidates, &found, data);
    if (!pickAlgorithm(data, found, &p.mBackwardData, &p.mWorkspace)) return false;
    cudnnConvolutionBwdFilterAlgoPerf_t weights[kCandidates];
    cudnnGetConvolutionBackwardFilterAlgorithm_v7(dnn(), p.mSrc, p.mDst, p.mConv, p.mWeights, kCandidates, &found,
                                                  weights);
    return pickAlgorithm(weights, found, &p.mBackwardWeights, &p.mWorkspace);
}

using ShapeKey = std::tuple<int, int, int, int, int, int, int, int, int, int, int>;

Plan& planFor(const ConvShape& s) {
    static std::map<ShapeKey, std::unique_ptr<Plan>> plans;
    std::unique_ptr<Plan>& slot =
        plans[ShapeKey{s.mN, s.mC, s.mH, s.mW, s.mCout, s.mHo, s.mWo, s.mK, s.mP, s.mS, s.mD}];
    if (!slot) {
        slot.reset(new Plan());
        slot->mServes = buildPlan(*slot, s);
    }
    return *slot;
}

// The passes' device scratch: the output-major weights (or weight gradient) first, the workspace after it.
struct PassScratch {
    float* mWeights;
    void* mWorkspace;
};

PassScratch passScratch(const ConvShape& s, const Plan& p) {
    static GrowingDeviceBuffer buffer;
    constexpr long long kAlign = 256;
    long long weightBytes = (static_cast<long long>(s.mC) * s.mCout * s.mK * s.mK * 4 + kAlign - 1) / kAlign * kAlign;
    char* base = static_cast<char*>(buffer.reserve(weightBytes + static_cast<long long>(p.mWorkspace) + kAlign));
    return PassScratch{reinterpret_cast<float*>(base), base + weightBytes};
}

int weightCount(const ConvShape& s) { return s.mC * s.mCout * s.mK * s.mK; }

void outputMajorWeights(float* dst, const float* w, const ConvShape& s) {
    int cin = s.mC, cout = s.mCout, kk = s.mK * s.mK;
    launchFitted(weightCount(s), [=] HOST_DEVICE(int i) { convWeightOutputMajorElem(i, dst, w, cin, cout, kk); });
}

}  // namespace

void convUseOwnPasses(bool own) { gOwnPasses = own; }

// cuDNN works on plain NCHW arrays here: arrays on the device never take channel blocks.
void convKeepPlainLayouts(bool) {}

int convDnnlOutputBlock(const ConvShape&) { return 1; }

bool convDnnlServes(const ConvShape& s) {
    if (gOwnPasses || s.mSi != 1 || s.mE != 0 || s.mN <= 0) return false;
    return planFor(s).mServes;
}

void convDnnlForward(float* y, const float* x, const float* w, const ConvShape& s) {
    Plan& p = planFor(s);
    PassScratch scratch = passScratch(s, p);
    outputMajorWeights(scratch.mWeights, w, s);
    const float one = 1.0f, zero = 0.0f;
    cudnnConvolutionForward(dnn(), &one, p.mSrc, x, p.mWeights, scratch.mWeights, p.mConv, p.mForward,
                            scratch.mWorkspace, p.mWorkspace, &zero, p.mDst, y);
    cudaDeviceSynchronize();
}

void convDnnlBackwardData(float* dx, const float* dy, const float* w, const ConvShape& s) {
    Plan& p = planFor(s);
    PassScratch scratch = passScratch(s, p);
    outputMajorWeights(scratch.mWeights, w, s);
    const float one = 1.0f, zero = 0.0f;
    cudnnConvolutionBackwardData(dnn(), &one, p.mWeights, scratch.mWeights, p.mDst, dy, p.mConv, p.mBackwardData,
                                 scratch.mWorkspace, p.mWorkspace, &zero, p.mSrc, dx);
    cudaDeviceSynchronize();
}

void convDnnlBackwardWeights(float* g2, const float* x, const float* dy, const ConvShape& s) {
    Plan& p = planFor(s);
    PassScratch scratch = passScratch(s, p);
    float* dw = scratch.mWeights;
    const float one = 1.0f, zero = 0.0f;
    cudnnConvolutionBackwardFilter(dnn(), &one, p.mSrc, x, p.mDst, dy, p.mConv, p.mBackwardWeights, scratch.mWorkspace,
                                   p.mWorkspace, &zero, p.mWeights, dw);
    cudaDeviceSynchronize();
    int cin = s.mC, cout = s.mCout, kk = s.mK * s.mK;
    launchFitted(weightCount(s), [=] HOST_DEVICE(int i) { convGradToWeightMatrixElem(i, g2, dw, cin, cout, kk); });
}
