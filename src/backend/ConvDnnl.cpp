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
constexpr int kDnnlMinChannels = 16;

dnnl::engine& cpuEngine() {
    static dnnl::engine engine(dnnl::engine::kind::cpu, 0);
    return engine;
}

dnnl::stream& cpuStream() {
    static dnnl::stream stream(cpuEngine());
    return stream;
}

// One operand of a pass: the caller's plain array and, when the primitive wants another layout, a buffer
// in that layout with the reorders between the two (built once per shape).
struct Operand {
    memory::desc mUser;
    memory::desc mInner;
    memory mBuffer;
    dnnl::reorder mIn, mOut;
    bool mReordered = false;

    void init(const memory::desc& user, const memory::desc& inner, bool toInner) {
        mUser = user;
        mInner = inner;
        mReordered = !(user == inner);
        if (!mReordered) return;
        mBuffer = memory(inner, cpuEngine());
        memory userMem(user, cpuEngine(), DNNL_MEMORY_NONE);
        if (toInner) mIn = dnnl::reorder(userMem, mBuffer);
        else mOut = dnnl::reorder(mBuffer, userMem);
    }
    // The memory the primitive works on for the caller's array data; an input is reordered into place.
    memory input(const float* data) {
        memory userMem(mUser, cpuEngine(), const_cast<float*>(data));
        if (!mReordered) return userMem;
        mIn.execute(cpuStream(), userMem, mBuffer);
        return mBuffer;
    }
    memory output(float* data) { return mReordered ? mBuffer : memory(mUser, cpuEngine(), data); }
    void finish(float* data) {
        if (!mReordered) return;
        memory userMem(mUser, cpuEngine(), data);
        mOut.execute(cpuStream(), mBuffer, userMem);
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
    memory::desc src({s.mN, s.mC, s.mH, s.mW}, Type::f32, Tag::nchw);
    memory::desc dst({s.mN, s.mCout, s.mHo, s.mWo}, Type::f32, Tag::nchw);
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
    plan.mFwdSrc.init(src, fwd.src_desc(), true);
    plan.mFwdWei.init(wei, fwd.weights_desc(), true);
    plan.mFwdDst.init(dst, fwd.dst_desc(), false);
    plan.mBwdDiffDst.init(dst, bwd.diff_dst_desc(), true);
    plan.mBwdWei.init(wei, bwd.weights_desc(), true);
    plan.mBwdDiffSrc.init(src, bwd.diff_src_desc(), false);
    plan.mWgtSrc.init(src, wgt.src_desc(), true);
    plan.mWgtDiffDst.init(dst, wgt.diff_dst_desc(), true);
    plan.mWgtDiffWei.init(weiMatrix, wgt.diff_weights_desc(), false);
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

bool convDnnlServes(const ConvShape& s) {
    // With few input channels the library's blocked input delta is slower than the column matrices.
    if (gOwnPasses || s.mSi != 1 || s.mE != 0 || s.mN <= 0 || s.mC < kDnnlMinChannels) return false;
    return planFor(s).mServes;
}

namespace {
// One pass: two inputs reordered into the primitive's layouts, the primitive, the output reordered back.
void runPass(const dnnl::primitive& pass, Operand& first, int firstArg, const float* firstData, Operand& second,
             int secondArg, const float* secondData, Operand& result, int resultArg, float* resultData) {
    memory a = first.input(firstData);
    memory b = second.input(secondData);
    memory out = result.output(resultData);
    pass.execute(cpuStream(), {{firstArg, a}, {secondArg, b}, {resultArg, out}});
    result.finish(resultData);
    cpuStream().wait();
}
}  // namespace

void convDnnlForward(float* y, const float* x, const float* w, const ConvShape& s) {
    Plan& p = planFor(s);
    runPass(p.mForward, p.mFwdSrc, DNNL_ARG_SRC, x, p.mFwdWei, DNNL_ARG_WEIGHTS, w, p.mFwdDst, DNNL_ARG_DST, y);
}

void convDnnlBackwardData(float* dx, const float* dy, const float* w, const ConvShape& s) {
    Plan& p = planFor(s);
    runPass(p.mBackwardData, p.mBwdDiffDst, DNNL_ARG_DIFF_DST, dy, p.mBwdWei, DNNL_ARG_WEIGHTS, w, p.mBwdDiffSrc,
            DNNL_ARG_DIFF_SRC, dx);
}

void convDnnlBackwardWeights(float* g2, const float* x, const float* dy, const ConvShape& s) {
    Plan& p = planFor(s);
    runPass(p.mBackwardWeights, p.mWgtSrc, DNNL_ARG_SRC, x, p.mWgtDiffDst, DNNL_ARG_DIFF_DST, dy, p.mWgtDiffWei,
            DNNL_ARG_DIFF_WEIGHTS, g2);
}
