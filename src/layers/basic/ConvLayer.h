#pragma once
// Two-dimensional convolution ("CONV") and transposed convolution ("DECONV") over NCHW tensors: square kernel,
// zero padding, stride, dilation, no bias. Heights and widths are carried separately.
//
// DECONV is the ordinary convolution (kernel not flipped) of the input with stride - 1 zeros inserted between
// its rows and columns, re-padded by dilate*(k - 1) - pad; its last standPad output rows and columns are 0.
#include <vector>

#include "layers/VexFatherLayer.h"
#include "layers/basic/ParamUpdate.h"

struct ConvShape;
struct LayerDesc;

// Which of the two the layer computes ("conv" of "CBA"; the keyword of "CONV" / "DECONV").
enum class ConvKind { Conv, Deconv };
// "CONV" or "DECONV": the keyword of a kind, for messages and the inner layers of groups.
const char* convKindKeyword(ConvKind kind);

// Sets the values of a plain convolution in a composite's description: kernel kerSize, pad, stride, kerNum
// outputs, dilation 1 and no extra output rows (the kind stays the description's).
void setPlainConvValues(LayerDesc& desc, int kerSize, int pad, int stride, int kerNum);

// Output size of a convolution: with zero insertion step si (1: none) the input is si*(in - 1) + 1 long;
// out = (2*pad + inS - (dilate - 1)*(k - 1) - k) / stride + 1 + extra, truncating.
int convOutSize(int in, int si, int k, int pad, int stride, int dilate, int extra);

class ConvLayer : public VexFatherLayer {
public:
    // "CONV" / "DECONV": pad, stride, dilate, standPad, kerNum, kerSize and the update values.
    static VexFatherLayer* create(const LayerDesc& desc, const std::vector<VexFatherLayer*>& earlier);
    ConvLayer(ConvKind kind, int pad, int stride, int dilate, int standPad, int kerNum, int kerSize,
              const UpdateParams& params);
    ~ConvLayer() override;

    // Plain input, or the channel blocks of the oneDNN passes where they serve; the output comes in the
    // layout the passes write best (see convOutputChannelBlock).
    int inputChannelBlock(int offered) const override;
    void computeD(DataBlock* dX, DataBlock* dY) override;  // dX: the exact adjoint of computeY
    void computeY(DataBlock* y, DataBlock* x) override;
    void forward() override;
    void backward() override;       // dX, then dW = (1/n) * sum over images of the products: a batch mean
    void updateWeight() override;
    std::vector<Tensor*> runStateTensors() override;  // the momentum
    void freeForwardBuf() override;  // the step's output
    void freeBackwardBuf() override; // the step's input, input delta and output delta
    void initLayer() override;
    void saveWeight(int iteration) override;
    void loadWeight() override;       // a record of another count: "Conv.%d re Init Weight\r\n", fresh weights
    void visitParams(const ParamVisitor& visit) override;
    ParamFloats paramFloats() override;  // the weight, its momentum and its gradient
    void setInputShape(int n, int c, int h, int w) override;

    ConvKind mKind = ConvKind::Conv;
    int kerSize = 0;
    int pad = 0;
    int stride = 1;
    int dilate = 1;
    int standPad = 0;
    // Floats of one block of the column matrix (whole input channels, at least one); 512 KiB fits a core's
    // cache. Any value gives the same results up to the summation order.
    int mColumnBlockFloats = 131072;
    TensorOwner mWeight;          // (C_in, C_out, k, k)
    TensorOwner mWeightMomentum;  // same shape
    TensorOwner mWeightGrad;      // same shape, empty between updates

private:
    // The forward sampling geometry (see backend/kernels/ConvKernels.h).
    struct Geometry {
        int mSi, mP, mS, mD, mE;
    };
    Geometry forwardGeometry() const;
    ConvShape convShape() const;
    int weightCount() const { return mInC * mOutC * kerSize * kerSize; }
    BlockOwner newTemp(long long count) const;
    // computeY (forwardPass: in = X, out = Y) or computeD (in = dY, out = dX) through the column matrices.
    void columnPass(bool forwardPass, const float* in, float* out, const ConvShape& shape);
};
