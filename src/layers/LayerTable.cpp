/*
 * Holds as constant data what each layer keyword reads from the configuration and which function
 * creates its layer, with the lookups over that data. A row found by its keyword leads to a field
 * array, a create function and an optional preset; storeFieldDefault fills the description for
 * elements that are missing. Several rows share one field array, so a change to an array reaches
 * every keyword that names it. The order of rows and of fields is part of the behaviour, because
 * elements are tested in that order.
 */
#include "layers/LayerTable.h"

#include <strings.h>

#include <iterator>

#include "layers/basic/ActiveLayer.h"
#include "layers/basic/AvePoolLayer.h"
#include "layers/basic/BatchNormLayer.h"
#include "layers/basic/BiasLayer.h"
#include "layers/basic/ChangeSizeLayer.h"
#include "layers/basic/ConvLayer.h"
#include "layers/basic/DropoutLayer.h"
#include "layers/basic/FCLayer.h"
#include "layers/basic/InputLayer.h"
#include "layers/basic/L2NormLayer.h"
#include "layers/basic/LayerNormLayer.h"
#include "layers/basic/MaxPoolLayer.h"
#include "layers/basic/MultiFusion.h"
#include "layers/composite/BTNK1GroupLayer.h"
#include "layers/composite/BTNK2GroupLayer.h"
#include "layers/composite/CBAGroupLayer.h"
#include "layers/composite/FBAGroupLayer.h"
#include "layers/composite/GRULayer.h"
#include "layers/composite/ResNLayer.h"
#include "layers/composite/ResUnitLayer.h"
#include "layers/heads/MultiRegressLayer.h"
#include "layers/heads/SSDLayer.h"
#include "layers/heads/SoftMaxImgLayer.h"
#include "layers/heads/SoftMaxVecLayer.h"
#include "layers/heads/YOLO3Layer.h"

namespace {

using K = FieldKind;
using R = FieldRule;
// Short names for the range column: kCount refuses 0 and negative values, kPad refuses negative
// values alone.
constexpr IntRange kCount = kAtLeastOne;
constexpr IntRange kPad = kAtLeastZero;
// Counts of inner layers and sequence steps build host objects per unit before any pool is asked: bounded, so
// that a slip of the keyboard (a resNum of 1000000) is refused at once rather than after minutes and gigabytes.
constexpr IntRange kUnitCount{1, kMaxInnerUnits};

// Fills two columns of a row, the array and its length, so that the length follows when a field is
// added. It needs a real array: std::size does not compile for a pointer.
#define FIELDS(name) name, static_cast<int>(std::size(name))

// Values shared by the weighted layers: weight decay, momentum and the learning rate (root lrBase unless set).
#define UPDATE_FIELDS                                                          \
    {"lambda", K::Float, R::Default, 0.f}, {"alpha", K::Float, R::Default, 0.9f}, \
    {"learnRate", K::Float, R::LrBase}

// Nothing has a usable default here: the 0.f merely fills the position before the range, as it
// does in the other Required fields that carry a range.
const FieldSpec kInput[] = {
    {"channels", K::Int, R::Required, 0.f, kCount}, {"height", K::Int, R::Required, 0.f, kCount},
    {"width", K::Int, R::Required, 0.f, kCount}};
// Serves both CONV and DECONV, which the preset in their rows tells apart. The update fields are
// written out instead of using UPDATE_FIELDS because learnRate comes after the geometry here, and
// the array order is the reading order.
const FieldSpec kConv[] = {
    {"kerSize", K::Int, R::Required, 0.f, kCount}, {"kerNum", K::Int, R::Required, 0.f, kCount},
    {"lambda", K::Float, R::Default, 0.f}, {"alpha", K::Float, R::Default, 0.9f}, {"pad", K::Int, R::Default, 0, kPad},
    {"stride", K::Int, R::Default, 1, kCount}, {"dilate", K::Int, R::Default, 1, kCount},
    {"standPad", K::Int, R::Default, 0, kPad}, {"learnRate", K::Float, R::LrBase}};
// For switches stored as an int: 0 and 1 are allowed, any other value is out of range.
constexpr IntRange kFlag{0, 1};
// eps and where it goes (0: on the standard deviation, 1: under the root with the variance), and the weight
// of the old value in the moving statistics; the defaults are the layer's own behaviour.
const FieldSpec kBatchNorm[] = {
    {"gamma", K::Float, R::Default, 1.f}, {"beta", K::Float, R::Default, 0.f}, UPDATE_FIELDS,
    {"eps", K::Float, R::Default, BatchNormLayer::kDefaultEps}, {"epsInSqrt", K::Int, R::Default, 0, kFlag},
    {"movingFactor", K::Float, R::Default, BatchNormLayer::kDefaultMovingFactor}};
// Layer normalisation starts from scale 0, unlike batch normalisation.
const FieldSpec kLayerNorm[] = {
    {"gamma", K::Float, R::Default, 0.f}, {"beta", K::Float, R::Default, 0.f}, UPDATE_FIELDS};
// Required, so an activation layer has to name its function; there is no silent default.
const FieldSpec kActive[] = {{"activeType", K::ActiveType, R::Required}};
// The defaults halve a plane: kerSize 2 without pads turns 8 x 8 into 4 x 4. A range looks at one
// field alone, so it can only refuse negative pads; that a pad stays below kerSize is tested in
// poolOutputShape.
#define POOL_FIELDS                                                                                         \
    {"kerSize", K::Int, R::Default, 2, kCount}, {"rtPad", K::Int, R::Default, 0, kPad},                      \
    {"rbPad", K::Int, R::Default, 0, kPad}, {"clPad", K::Int, R::Default, 0, kPad},                          \
    {"crPad", K::Int, R::Default, 0, kPad}
const FieldSpec kPool[] = {POOL_FIELDS};
// global 1: the window is the whole plane. stride 0: the window side (windows side by side).
const FieldSpec kAvePool[] = {POOL_FIELDS, {"global", K::Int, R::Default, 0, kFlag}};
// The stride takes kPad and not kCount because 0 is a meaningful value here, unlike the stride of
// a convolution.
const FieldSpec kMaxPool[] = {POOL_FIELDS, {"stride", K::Int, R::Default, 0, kPad}};
// No range is given, so any int passes as an ID. The -1 stands in when the element is missing, and
// the kPartner entry in the row is what demands the ID of an earlier layer.
const FieldSpec kMaxUnpool[] = {POOL_FIELDS, {"saveLayerId", K::Int, R::Default, -1}};
const FieldSpec kBias[] = {UPDATE_FIELDS};
// Ranges apply to Int fields only, so none is attached to this probability.
const FieldSpec kDropout[] = {{"keepProb", K::Float, R::Default, 0.9f}};
// EXPAND and CROP share these four amounts and have no preset; their rows differ in keyword and
// type code alone.
const FieldSpec kChangeSize[] = {
    {"TC", K::Int, R::Default, 0, kPad}, {"BC", K::Int, R::Default, 0, kPad}, {"LC", K::Int, R::Default, 0, kPad},
    {"RC", K::Int, R::Default, 0, kPad}};
// The output size has no sensible default and must be written in the file, while the update
// settings may be left out.
const FieldSpec kFullConnect[] = {{"outputNum", K::Int, R::Required, 0.f, kCount}, UPDATE_FIELDS};
const FieldSpec kSoftmax[] = {{"LossType", K::LossType, R::Required}};
const FieldSpec kL2Norm[] = {{"Scale", K::Float, R::Default, 0.2f}};
// The two switches have no range, so they accept any int, not just 0 and 1.
const FieldSpec kRegress[] = {
    {"IfNormIn", K::Int, R::Default, 0}, {"IfNormOut", K::Int, R::Default, 0}, {"LostFun", K::LostFun, R::Required}};
// The heads keep one class more than configured (class 0 is the background).
const FieldSpec kDetectHead[] = {
    {"classNum", K::Int, R::Required, 0.f, kCount, 1}, {"keepTopMatchNum", K::Int, R::Default, 10, kCount},
    {"LossType", K::LossType, R::Required}, {"className", K::Text, R::Default}};
// Optional, unlike the other fields whose text selects a named value: a missing element stores the
// enum value 0.
const FieldSpec kFusion[] = {{"DATA_FUSION", K::FusionMode, R::Default, 0}};
// Has a stride between alpha and learnRate, so the update fields are written out to keep that
// reading order; the second bottleneck has no stride and can use UPDATE_FIELDS.
const FieldSpec kBottleneck1[] = {
    {"kerNum", K::Int, R::Default, 3, kCount}, {"gamma", K::Float, R::Default, 1.f}, {"beta", K::Float, R::Default, 0.f},
    {"lambda", K::Float, R::Default, 0.f}, {"alpha", K::Float, R::Default, 0.9f},
    {"stride", K::Int, R::Default, 1, kCount}, {"learnRate", K::Float, R::LrBase},
    {"activeType", K::ActiveType, R::Required}};
const FieldSpec kBottleneck2[] = {
    {"kerNum", K::Int, R::Default, 3, kCount}, {"gamma", K::Float, R::Default, 1.f}, {"beta", K::Float, R::Default, 0.f},
    UPDATE_FIELDS, {"activeType", K::ActiveType, R::Required}};
const FieldSpec kFcGroup[] = {
    {"outputNum", K::Int, R::Required, 0.f, kCount}, UPDATE_FIELDS, {"activeType", K::ActiveType, R::Required}};
// Here the convolution kind is an element of the file, whereas the CONV and DECONV rows fix it by
// a preset. Note the defaults too: kerNum is 1 here but 3 in the bottleneck and residual stack
// fields.
const FieldSpec kConvGroup[] = {
    {"conv", K::ConvKind, R::Required}, {"kerSize", K::Int, R::Default, 3, kCount},
    {"kerNum", K::Int, R::Default, 1, kCount}, {"gamma", K::Float, R::Default, 1.f},
    {"beta", K::Float, R::Default, 0.f}, {"lambda", K::Float, R::Default, 0.f}, {"alpha", K::Float, R::Default, 0.9f},
    {"pad", K::Int, R::Default, 0, kPad}, {"stride", K::Int, R::Default, 1, kCount},
    {"dilate", K::Int, R::Default, 1, kCount}, {"standPad", K::Int, R::Default, 0, kPad},
    {"learnRate", K::Float, R::LrBase},
    {"activeType", K::ActiveType, R::Required}};
// The residual layers use at most 16 characters of activeType; as no keyword is that long, the resolved
// value is the same as for the whole text.
const FieldSpec kResUnit[] = {
    {"gamma", K::Float, R::Default, 1.f}, {"beta", K::Float, R::Default, 0.f}, UPDATE_FIELDS,
    {"activeType", K::ActiveType, R::Required}};
// Adds to the fields of a single residual unit how many units to stack and their kernel number;
// resNum uses the bounded count, so 1000 is the largest stack accepted.
const FieldSpec kResStack[] = {
    {"resNum", K::Int, R::Default, 1, kUnitCount}, {"kerNum", K::Int, R::Default, 3, kCount}, {"gamma", K::Float, R::Default, 1.f},
    {"beta", K::Float, R::Default, 0.f}, UPDATE_FIELDS, {"activeType", K::ActiveType, R::Required}};
// No learnRate element is read: the GRU always learns at the root's lrBase. Its sizes default to 0.
const FieldSpec kGru[] = {
    {"lambda", K::Float, R::Default, 0.f}, {"alpha", K::Float, R::Default, 0.9f},
    {"hiddenLayNum", K::Int, R::Default, 0, IntRange{0, kMaxInnerUnits}}, {"hiddenDim", K::Int, R::Default, 0, kAtLeastZero},
    {"inDim", K::Int, R::Default, 0, kAtLeastZero},
    {"learnRate", K::Float, R::LrBaseOnly}};

// Short names for the table's columns.
constexpr unsigned kUpdate = kTakesUpdateKeys;
// Equal to the column's default; it is spelled out in rows that need to reach the preset column
// behind it.
constexpr unsigned kNothing = kTakesNothing;
// These values are separate bits, so a row that needs two of them can combine them with |.
constexpr unsigned kPartner = kTakesEarlierPartner;
constexpr unsigned kBatchNum = kTakesBatchNum;
constexpr const char* kPoolMode = "poolMode";

// A scoped enum such as PoolMode does not convert to int by itself; this does the cast once, so
// that the rows can name the enumerator.
template <class Enum>
constexpr KeywordPreset preset(const char* name, Enum value) {
    return KeywordPreset{name, static_cast<int>(value)};
}

}  // namespace

// clang-format off
const LayerRow kLayerRows[] = {
    // keyword  code fields                create                     takes     preset
    {"INPT",    0,  FIELDS(kInput),       InputLayer::create,        kBatchNum},
    {"CONV",    1,  FIELDS(kConv),        ConvLayer::create,         kUpdate,  preset("conv", ConvKind::Conv)},
    {"DECONV",  2,  FIELDS(kConv),        ConvLayer::create,         kUpdate,  preset("conv", ConvKind::Deconv)},
    {"BN",      10, FIELDS(kBatchNorm),   BatchNormLayer::create,    kUpdate},
    {"LN",      9,  FIELDS(kLayerNorm),   LayerNormLayer::create,    kUpdate},
    {"ACTIVE",  8,  FIELDS(kActive),      ActiveLayer::create},
    {"AVEPOOL", 4,  FIELDS(kAvePool),     AvePoolLayer::create,      kNothing, preset(kPoolMode, PoolMode::AvePool)},
    {"AVEUS",   5,  FIELDS(kPool),        AvePoolLayer::create,      kNothing, preset(kPoolMode, PoolMode::AveUnpool)},
    {"MAXPOOL", 6,  FIELDS(kMaxPool),     MaxPoolLayer::create,      kNothing, preset(kPoolMode, PoolMode::MaxPool)},
    {"MAXUS",   7,  FIELDS(kMaxUnpool),   MaxPoolLayer::create,      kPartner, preset(kPoolMode, PoolMode::MaxUnpool)},
    {"BIAS",    3,  FIELDS(kBias),        BiasLayer::create,         kUpdate},
    {"DROPOUT", 19, FIELDS(kDropout),     DropoutLayer::create},
    {"EXPAND",  14, FIELDS(kChangeSize),  ChangeSizeLayer::create},
    {"CROP",    13, FIELDS(kChangeSize),  ChangeSizeLayer::create},
    {"FC",      12, FIELDS(kFullConnect), FCLayer::create,           kUpdate},
    {"SFMIMG",  15, FIELDS(kSoftmax),     SoftMaxImgLayer::create,   kNothing, {},  "RGB_TYPE_COFF_LIST"},
    {"SFMVEC",  16, FIELDS(kSoftmax),     SoftMaxVecLayer::create},
    {"L2N",     11, FIELDS(kL2Norm),      L2NormLayer::create},
    {"REGRESS", 18, FIELDS(kRegress),     MultiRegressLayer::create},
    {"SSD",     17, FIELDS(kDetectHead),  SSDLayer::create},
    // The second group: the reader tests every element against it too, whatever the first group gave.
    {"YOLO3",   28, FIELDS(kDetectHead),  YOLO3Layer::create},
    {"MFL",     25, FIELDS(kFusion),      MultiFusion::create},
    {"BTNK1",   26, FIELDS(kBottleneck1), BTNK1GroupLayer::create,   kUpdate},
    {"BTNK2",   27, FIELDS(kBottleneck2), BTNK2GroupLayer::create,   kUpdate},
    {"FBA",     22, FIELDS(kFcGroup),     FBAGroupLayer::create,     kUpdate},
    {"CBA",     21, FIELDS(kConvGroup),   CBAGroupLayer::create,     kUpdate},
    {"RESU",    23, FIELDS(kResUnit),     ResUnitLayer::create,      kUpdate},
    {"RESN",    24, FIELDS(kResStack),    ResNLayer::create,         kUpdate},
    {"GRU",     20, FIELDS(kGru),         GRULayer::create,          kUpdate},
};
// clang-format on
const int kLayerRowNum = static_cast<int>(std::size(kLayerRows));
// Kept outside the rows because every layer reads it. The default is a single sequence step, and
// the upper limit bounds the per-step tensor arrays that a layer allocates.
const FieldSpec kMaxSeqField = {"maxSeq", FieldKind::Int, FieldRule::Default, 1.f, IntRange{1, kMaxSequenceSteps}};

// Writes exactly one entry under the field's name, replacing one already there. Example: a missing
// keepTopMatchNum stores 10 + 0 = 10, while classNum, with default 0 and addend 1, stores 1.
void storeFieldDefault(const FieldSpec& field, float lrBase, LayerDesc& desc) {
    // The rule has to be tested before the kind: a learning rate is a Float field as well, and
    // would otherwise get its mDefault of 0 instead of lrBase. The enum kinds fall through to the
    // last branch and are stored as ints.
    if (field.mRule == FieldRule::LrBase || field.mRule == FieldRule::LrBaseOnly)
        desc.mFloats[field.mName] = lrBase;
    else if (field.mKind == FieldKind::Float)
        desc.mFloats[field.mName] = field.mDefault;
    else if (field.mKind == FieldKind::Text)
        desc.mTexts[field.mName] = "";
    else
        desc.mInts[field.mName] = static_cast<int>(field.mDefault) + field.mAddend;
}

// The names are not copied: the vector holds pointers to the strings of the static tables, which
// stay valid for the whole run.
std::vector<const char*> layerElementNames(const LayerRow& row) {
    std::vector<const char*> names = {"ID", kMaxSeqField.mName, "inputLayers"};
    // Leaving out LrBaseOnly fields makes a learnRate element inside a GRU count as unknown, since
    // its value would have no effect.
    for (int f = 0; f < row.mFieldNum; ++f)
        if (row.mFields[f].mRule != FieldRule::LrBaseOnly) names.push_back(row.mFields[f].mName);
    // Without this, the colour table of SFMIMG would be reported as unknown although another
    // reader uses it.
    if (row.mReadElsewhere != nullptr) names.push_back(row.mReadElsewhere);
    return names;
}

// The null test comes first because strcasecmp must not be given a null pointer.
const LayerRow* findLayerRow(const char* keyword) {
    if (keyword == nullptr) return nullptr;
    // The comparison covers the whole text, so a trailing blank is enough to miss. The returned
    // pointer refers to the static table and must not be deleted.
    for (const LayerRow& row : kLayerRows)
        if (strcasecmp(keyword, row.mKeyword) == 0) return &row;
    return nullptr;
}

// Each code occurs once in the table, so the answer is unambiguous: 4 gives "AVEPOOL", 29 gives
// "?". A new row needs a code of its own, or the earlier row would hide it here.
const char* layerTypeName(int typeCode) {
    for (const LayerRow& row : kLayerRows)
        if (row.mTypeCode == typeCode) return row.mKeyword;
    return "?";
}
