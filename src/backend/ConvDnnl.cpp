#include "backend/ConvDnnl.h"

#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include <oneapi/dnnl/dnnl.hpp>

#include "backend/ConvRoutines.h"

namespace {

using dnnl::memory;
using Tag = memory::format_tag;
using Type = memory::data_type;

bool gOwnPasses = false;
bool gPlainLayouts = false;
constexpr int kDnnlMinChannels = 16;

dnnl::engine& cpuEngine() {
    static dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    return engine;
}

dnnl::stream& cpuStream() {
    static dnnl::stream stream(cpuEngine());
    return stream;
}

memory::format_tag channelBlockTag(int layout) {
    return layout == 8 ? Tag::nChw8c : layout == 16 ? Tag::nChw16c : Tag::nchw;
}

// One operand of a pass: the caller's array and, when the primitive wants another layout, a buffer in that
// layout with the reorders between the two, built on first use for each layout the caller's arrays come in.
// Activations come plain or in channel blocks (DataBlock::mChannelBlock); weights in their one layout.
struct Operand {
    memory::dims mDims;
    bool mFixed = false;  // weights: mFixedUser whatever the layout asked for
    memory::desc mFixedUser;
    memory::desc mInner;
    memory mBuffer;
    bool mToInner = true;
    std::map<int, dnnl::reorder> mReorders;

    void initActivation(const memory::dims& dims, const memory::desc& inner, bool toInner) {
        mDims = dims;
        mInner = inner;
        mToInner = toInner;
    }
    void initFixed(const memory::desc& user, const memory::desc& inner, bool toInner) {
        mFixed = true;
        mFixedUser = user;
        mInner = inner;
        mToInner = toInner;
    }
    memory::desc user(int layout) const {
        return mFixed ? mFixedUser : memory::desc(mDims, Type::f32, channelBlockTag(layout));
    }
    bool reordered(int layout) const { return !(user(layout) == mInner); }
    dnnl::reorder& reorderFor(int layout) {
        auto found = mReorders.find(layout);
        if (found != mReorders.end()) return found->second;
        if (!mBuffer) mBuffer = memory(mInner, cpuEngine());
        memory userMem(user(layout), cpuEngine(), DNNL_MEMORY_NONE);
        dnnl::reorder r = mToInner ? dnnl::reorder(userMem, mBuffer) : dnnl::reorder(mBuffer, userMem);
        return mReorders.emplace(layout, r).first->second;
    }
    // The memory the primitive works on for the caller's array data; an input is reordered into place.
    memory input(const float* data, int layout) {
        memory userMem(user(layout), cpuEngine(), const_cast<float*>(data));
        if (!reordered(layout)) return userMem;
        reorderFor(layout).execute(cpuStream(), userMem, mBuffer);
        return mBuffer;
    }
    memory output(float* data, int layout) {
        if (!reordered(layout)) return memory(user(layout), cpuEngine(), data);
        reorderFor(layout);
        return mBuffer;
    }
    void finish(float* data, int layout) {
        if (!reordered(layout)) return;
        memory userMem(user(layout), cpuEngine(), data);
        reorderFor(layout).execute(cpuStream(), mBuffer, userMem);
    }
};

struct Plan {
    bool mServes = false;
    dnnl::convolution_forward mForward;
    dnnl::convolution_backward_data mBackwardData;
    dnnl::convolution_backward_weights mBackwardWeights;
    Operand mFwdSrc, mFwdWei, mFwdDst;
    Operand mBwdDiffDst, mBwdWei, mBwdDiffSrc;
    Operand mWgtSrc, mWgtDiffDst, mWgtDiffWei;
    int mDstBlock = 1;  // the channel block of y and dy: the primitive's own when it is nChw8c / nChw16c
};

using ShapeKey = std::tuple<int, int, int, int, int, int, int, int, int, int, int>;

ShapeKey keyOf(const ConvShape& s) {
    return ShapeKey{s.mN, s.mC, s.mH, s.mW, s.mCout, s.mHo, s.mWo, s.mK, s.mP, s.mS, s.mD};
}

// The weight matrix (row c*k*k + ki*k + kj, column co) seen as an (o, i, h, w) array.
memory::desc weightMatrixDesc(const ConvShape& s) {
    memory::dim cout = s.mCout, kk = s.mK * s.mK, k = s.mK;
    return memory::desc({s.mCout, s.mC, s.mK, s.mK}, Type::f32, memory::dims{1, kk * cout, k * cout, cout});
}

// The weights (C_in, C_out, k, k) seen as an (o, i, h, w) array: the passes that read the weights take them
// as they are, without the weight matrix in between.
memory::desc weightArrayDesc(const ConvShape& s) {
    memory::dim cout = s.mCout, kk = s.mK * s.mK, k = s.mK;
    return memory::desc({s.mCout, s.mC, s.mK, s.mK}, Type::f32, memory::dims{kk, cout * kk, k, 1});
}

void buildPlan(Plan& plan, const ConvShape& s) {
    const memory::dim padRowEnd = static_cast<memory::dim>(s.mHo - 1) * s.mS + (s.mK - 1) * s.mD + 1 - s.mH - s.mP;
    const memory::dim padColEnd = static_cast<memory::dim>(s.mWo - 1) * s.mS + (s.mK - 1) * s.mD + 1 - s.mW - s.mP;
    if (padRowEnd < 0 || padColEnd < 0) return;
    memory::dims srcDims{s.mN, s.mC, s.mH, s.mW}, dstDims{s.mN, s.mCout, s.mHo, s.mWo};
    memory::desc wei = weightArrayDesc(s);
    memory::desc weiMatrix = weightMatrixDesc(s);
    memory::desc anySrc({s.mN, s.mC, s.mH, s.mW}, Type::f32, Tag::any);
    memory::desc anyDst({s.mN, s.mCout, s.mHo, s.mWo}, Type::f32, Tag::any);
    memory::desc anyWei({s.mCout, s.mC, s.mK, s.mK}, Type::f32, Tag::any);
    memory::dims strides{s.mS, s.mS}, dilates{s.mD - 1, s.mD - 1}, padL{s.mP, s.mP}, padR{padRowEnd, padColEnd};
    auto algo = dnnl::algorithm::convolution_direct;
    dnnl::convolution_forward::primitive_desc fwd(
        dnnl::convolution_forward::desc(dnnl::prop_kind::forward_training, algo, anySrc, anyWei, anyDst, strides,
                                        dilates, padL, padR),
        cpuEngine());
    dnnl::convolution_backward_data::primitive_desc bwd(
        dnnl::convolution_backward_data::desc(algo, anySrc, anyWei, anyDst, strides, dilates, padL, padR),
        cpuEngine(), fwd);
    dnnl::convolution_backward_weights::primitive_desc wgt(
        dnnl::convolution_backward_weights::desc(algo, anySrc, anyWei, anyDst, strides, dilates, padL, padR),
        cpuEngine(), fwd);
    plan.mForward = dnnl::convolution_forward(fwd);
    plan.mBackwardData = dnnl::convolution_backward_data(bwd);
    plan.mBackwardWeights = dnnl::convolution_backward_weights(wgt);
    plan.mFwdSrc.initActivation(srcDims, fwd.src_desc(), true);
    plan.mFwdWei.initFixed(wei, fwd.weights_desc(), true);
    plan.mFwdDst.initActivation(dstDims, fwd.dst_desc(), false);
    plan.mBwdDiffDst.initActivation(dstDims, bwd.diff_dst_desc(), true);
    plan.mBwdWei.initFixed(wei, bwd.weights_desc(), true);
    plan.mBwdDiffSrc.initActivation(srcDims, bwd.diff_src_desc(), false);
    plan.mWgtSrc.initActivation(srcDims, wgt.src_desc(), true);
    plan.mWgtDiffDst.initActivation(dstDims, wgt.diff_dst_desc(), true);
    plan.mWgtDiffWei.initFixed(weiMatrix, wgt.diff_weights_desc(), false);
    for (int b : {8, 16})
        if (s.mCout % b == 0 && !plan.mFwdDst.reordered(b)) plan.mDstBlock = b;
    plan.mServes = true;
}

// The plan of a shape, built on first use; a shape the library refuses keeps an empty plan (own passes).
Plan& planFor(const ConvShape& s) {
    static std::map<ShapeKey, std::unique_ptr<Plan>> plans;
    std::unique_ptr<Plan>& slot = plans[keyOf(s)];
    if (!slot) {
        slot.reset(new Plan());
        try {
            buildPlan(*slot, s);
        } catch (const dnnl::error&) {
            slot.reset(new Plan());
        }
    }
    return *slot;
}

}  // namespace

void convUseOwnPasses(bool own) { gOwnPasses = own; }
void convKeepPlainLayouts(bool plain) { gPlainLayouts = plain; }

int convDnnlOutputBlock(const ConvShape& s) {
    if (gPlainLayouts || !convDnnlServes(s)) return 1;
    return planFor(s).mDstBlock;
}

bool convDnnlServes(const ConvShape& s) {
    // With few input channels the library's blocked input delta is slower than the column matrices. A layer
    // fed by the input layer computes none, and there the library is the faster at every thread count (the
    // small benchmark network's first "CBA", 3 -> 16 channels, 32 x 32, batch 32, forward and backward: 0.39 ms
    // against 1.67 with the column matrices on two threads, 0.24 against 0.73 on four, 0.27 against 0.58 on
    // seven), and its output stays in the blocked layout the next layers use.
    if (gOwnPasses || s.mSi != 1 || s.mE != 0 || s.mN <= 0) return false;
    if (s.mC < kDnnlMinChannels && !s.mNoInputDelta) return false;
    return planFor(s).mServes;
}

namespace {
// An array of a pass and the layout it comes in or is wanted in (DataBlock::mChannelBlock).
struct Arg {
    Operand& mOperand;
    int mDnnlArg;
    const float* mData;
    int mLayout;
};

// One pass: two inputs reordered into the primitive's layouts where they differ, the primitive, the output
// reordered into the caller's layout where it differs.
void runPass(const dnnl::primitive& pass, Arg first, Arg second, Arg result) {
    memory a = first.mOperand.input(first.mData, first.mLayout);
    memory b = second.mOperand.input(second.mData, second.mLayout);
    float* out = const_cast<float*>(result.mData);
    memory o = result.mOperand.output(out, result.mLayout);
    pass.execute(cpuStream(), {{first.mDnnlArg, a}, {second.mDnnlArg, b}, {result.mDnnlArg, o}});
    result.mOperand.finish(out, result.mLayout);
    cpuStream().wait();
}
}  // namespace

void convDnnlForward(float* y, const float* x, const float* w, const ConvShape& s) {
    Plan& p = planFor(s);
    runPass(p.mForward, {p.mFwdSrc, DNNL_ARG_SRC, x, s.mXBlock}, {p.mFwdWei, DNNL_ARG_WEIGHTS, w, 1},
            {p.mFwdDst, DNNL_ARG_DST, y, s.mYBlock});
}

void convDnnlBackwardData(float* dx, const float* dy, const float* w, const ConvShape& s) {
    Plan& p = planFor(s);
    runPass(p.mBackwardData, {p.mBwdDiffDst, DNNL_ARG_DIFF_DST, dy, s.mYBlock}, {p.mBwdWei, DNNL_ARG_WEIGHTS, w, 1},
            {p.mBwdDiffSrc, DNNL_ARG_DIFF_SRC, dx, s.mXBlock});
}

void convDnnlBackwardWeights(float* g2, const float* x, const float* dy, const ConvShape& s) {
    Plan& p = planFor(s);
    runPass(p.mBackwardWeights, {p.mWgtSrc, DNNL_ARG_SRC, x, s.mXBlock},
            {p.mWgtDiffDst, DNNL_ARG_DIFF_DST, dy, s.mYBlock},
            {p.mWgtDiffWei, DNNL_ARG_DIFF_WEIGHTS, g2, 1});
}
