/*
 * Holds, as constant tables, which child elements each layer keyword takes and how a missing one
 * is filled in. A FieldSpec array lists the elements of a class, a KeywordSpec row ties a keyword
 * and type code to such an array, and kKeywordGroups publishes the two row tables. Row order
 * inside an array matters because required elements are tested in that order. The type codes also
 * index kTypeNames, so the two must change together.
 */
#include "config/LayerKeywords.h"

#include <iterator>

namespace {

using K = FieldKind;
using R = FieldRule;

// Expands to two initialisers, the array and its length, which fill mFields and mFieldNum of a
// row. The argument must be a real array, since std::size does not accept a pointer.
#define FIELDS(name) name, static_cast<int>(std::size(name))

// Values shared by the weighted layers: weight decay, momentum and the learning rate (root lrBase unless set).
#define UPDATE_FIELDS                                                          \
    {"lambda", K::Float, R::Default, 0.f}, {"alpha", K::Float, R::Default, 0.9f}, \
    {"learnRate", K::Float, R::LrBase}

const FieldSpec kInput[] = {
    {"channels", K::Int, R::Required}, {"height", K::Int, R::Required}, {"width", K::Int, R::Required}};
// Serves both CONV and DECONV, so a change here reaches both keywords. pad, stride, dilate and
// standPad come between alpha and learnRate, an order UPDATE_FIELDS cannot give.
const FieldSpec kConv[] = {
    {"kerSize", K::Int, R::Required}, {"kerNum", K::Int, R::Required}, {"lambda", K::Float, R::Default, 0.f},
    {"alpha", K::Float, R::Default, 0.9f}, {"pad", K::Int, R::Default, 0}, {"stride", K::Int, R::Default, 1},
    {"dilate", K::Int, R::Default, 1}, {"standPad", K::Int, R::Default, 0}, {"learnRate", K::Float, R::LrBase}};
const FieldSpec kBatchNorm[] = {
    {"gamma", K::Float, R::Default, 1.f}, {"beta", K::Float, R::Default, 0.f}, UPDATE_FIELDS};
// Layer normalisation starts from scale 0, unlike batch normalisation.
const FieldSpec kLayerNorm[] = {
    {"gamma", K::Float, R::Default, 0.f}, {"beta", K::Float, R::Default, 0.f}, UPDATE_FIELDS};
const FieldSpec kActive[] = {{"activeType", K::Keyword, R::Required}};
// Shared by AVEPOOL, AVEUS and MAXPOOL. A layer that gives none of these elements gets kernel size
// 2 and zero for all four pads.
const FieldSpec kPool[] = {
    {"kerSize", K::Int, R::Default, 2}, {"rtPad", K::Int, R::Default, 0}, {"rbPad", K::Int, R::Default, 0},
    {"clPad", K::Int, R::Default, 0}, {"crPad", K::Int, R::Default, 0}};
// The kPool elements plus saveLayerId. Its default of -1 does not lift the partner rule: the MAXUS
// row sets mNeedsEarlierPartner, so the value must still be the ID of an earlier layer.
const FieldSpec kMaxUnpool[] = {
    {"kerSize", K::Int, R::Default, 2}, {"rtPad", K::Int, R::Default, 0}, {"rbPad", K::Int, R::Default, 0},
    {"clPad", K::Int, R::Default, 0}, {"crPad", K::Int, R::Default, 0}, {"saveLayerId", K::Int, R::Default, -1}};
const FieldSpec kBias[] = {UPDATE_FIELDS};
const FieldSpec kDropout[] = {{"keepProb", K::Float, R::Default, 0.9f}};
const FieldSpec kChangeSize[] = {
    {"TC", K::Int, R::Default, 0}, {"BC", K::Int, R::Default, 0}, {"LC", K::Int, R::Default, 0},
    {"RC", K::Int, R::Default, 0}};
const FieldSpec kFullConnect[] = {{"outputNum", K::Int, R::Required}, UPDATE_FIELDS};
// LossType has two outcomes: "sf" or "SF" stores 0, and any other text stores 1.
const FieldSpec kSoftmax[] = {{"LossType", K::LossType, R::Required}};
const FieldSpec kL2Norm[] = {{"Scale", K::Float, R::Default, 0.2f}};
const FieldSpec kRegress[] = {
    {"IfNormIn", K::Int, R::Default, 0}, {"IfNormOut", K::Int, R::Default, 0}, {"LostFun", K::LostFun, R::Required}};
// The heads keep one class more than configured (class 0 is the background).
const FieldSpec kDetectHead[] = {
    {"classNum", K::Int, R::Required, 0.f, 1}, {"keepTopMatchNum", K::Int, R::Default, 10},
    {"LossType", K::LossType, R::Required}, {"className", K::Text, R::Default}};
// The default 0 is the value DATA_ADD gives, so leaving the element out selects the same mode.
const FieldSpec kFusion[] = {{"DATA_FUSION", K::FusionMode, R::Default, 0}};
const FieldSpec kBottleneck1[] = {
    {"kerNum", K::Int, R::Default, 3}, {"gamma", K::Float, R::Default, 1.f}, {"beta", K::Float, R::Default, 0.f},
    {"lambda", K::Float, R::Default, 0.f}, {"alpha", K::Float, R::Default, 0.9f}, {"stride", K::Int, R::Default, 1},
    {"learnRate", K::Float, R::LrBase}, {"activeType", K::Keyword, R::Required}};
const FieldSpec kBottleneck2[] = {
    {"kerNum", K::Int, R::Default, 3}, {"gamma", K::Float, R::Default, 1.f}, {"beta", K::Float, R::Default, 0.f},
    UPDATE_FIELDS, {"activeType", K::Keyword, R::Required}};
const FieldSpec kFcGroup[] = {
    {"outputNum", K::Int, R::Required}, UPDATE_FIELDS, {"activeType", K::Keyword, R::Required}};
// Unlike in kConv, kerSize and kerNum may be left out here, giving 3 and 1; only conv and
// activeType must be present.
const FieldSpec kConvGroup[] = {
    {"conv", K::Keyword, R::Required}, {"kerSize", K::Int, R::Default, 3}, {"kerNum", K::Int, R::Default, 1},
    {"gamma", K::Float, R::Default, 1.f}, {"beta", K::Float, R::Default, 0.f}, {"lambda", K::Float, R::Default, 0.f},
    {"alpha", K::Float, R::Default, 0.9f}, {"pad", K::Int, R::Default, 0}, {"stride", K::Int, R::Default, 1},
    {"dilate", K::Int, R::Default, 1}, {"standPad", K::Int, R::Default, 0}, {"learnRate", K::Float, R::LrBase},
    {"activeType", K::Keyword, R::Required}};
// The last three values of the activeType row are default, addend and mMaxChars, so a 20-character
// text is cut to 16. Apart from kResStack, the other activeType rows leave mMaxChars at 0, meaning
// no limit.
const FieldSpec kResUnit[] = {
    {"gamma", K::Float, R::Default, 1.f}, {"beta", K::Float, R::Default, 0.f}, UPDATE_FIELDS,
    {"activeType", K::Keyword, R::Required, 0.f, 0, 16}};
const FieldSpec kResStack[] = {
    {"resNum", K::Int, R::Default, 1}, {"kerNum", K::Int, R::Default, 3}, {"gamma", K::Float, R::Default, 1.f},
    {"beta", K::Float, R::Default, 0.f}, UPDATE_FIELDS, {"activeType", K::Keyword, R::Required, 0.f, 0, 16}};
// No learnRate element is read: the GRU always learns at the root's lrBase.
const FieldSpec kGru[] = {
    {"lambda", K::Float, R::Default, 0.f}, {"alpha", K::Float, R::Default, 0.9f},
    {"hiddenLayNum", K::Int, R::Default, 0}, {"hiddenDim", K::Int, R::Default, 0}, {"inDim", K::Int, R::Default, 0},
    {"learnRate", K::Float, R::LrBaseOnly}};

//                     keyword    code  fields                  weighted batchNum partner
const KeywordSpec kGroup1[] = {
    {"INPT",    0,  FIELDS(kInput),       false, true,  false},
    {"CONV",    1,  FIELDS(kConv),        true,  false, false},
    {"DECONV",  2,  FIELDS(kConv),        true,  false, false},
    {"BN",      10, FIELDS(kBatchNorm),   true,  false, false},
    {"LN",      9,  FIELDS(kLayerNorm),   true,  false, false},
    {"ACTIVE",  8,  FIELDS(kActive),      false, false, false},
    {"AVEPOOL", 4,  FIELDS(kPool),        false, false, false},
    {"AVEUS",   5,  FIELDS(kPool),        false, false, false},
    {"MAXPOOL", 6,  FIELDS(kPool),        false, false, false},
    {"MAXUS",   7,  FIELDS(kMaxUnpool),   false, false, true},
    {"BIAS",    3,  FIELDS(kBias),        true,  false, false},
    {"DROPOUT", 19, FIELDS(kDropout),     false, false, false},
    {"EXPAND",  14, FIELDS(kChangeSize),  false, false, false},
    {"CROP",    13, FIELDS(kChangeSize),  false, false, false},
    {"FC",      12, FIELDS(kFullConnect), true,  false, false},
    {"SFMIMG",  15, FIELDS(kSoftmax),     false, false, false},
    {"SFMVEC",  16, FIELDS(kSoftmax),     false, false, false},
    {"L2N",     11, FIELDS(kL2Norm),      false, false, false},
    {"REGRESS", 18, FIELDS(kRegress),     false, false, false},
    {"SSD",     17, FIELDS(kDetectHead),  false, false, false},
};
// Tested after kGroup1 even when that group matched. No keyword stands in both tables, so a Type
// text matches at most one row; a new keyword must keep this, or one layer element would match
// twice.
const KeywordSpec kGroup2[] = {
    {"YOLO3",   28, FIELDS(kDetectHead),  false, false, false},
    {"MFL",     25, FIELDS(kFusion),      false, false, false},
    {"BTNK1",   26, FIELDS(kBottleneck1), true,  false, false},
    {"BTNK2",   27, FIELDS(kBottleneck2), true,  false, false},
    {"FBA",     22, FIELDS(kFcGroup),     true,  false, false},
    {"CBA",     21, FIELDS(kConvGroup),   true,  false, false},
    {"RESU",    23, FIELDS(kResUnit),     true,  false, false},
    {"RESN",    24, FIELDS(kResStack),    true,  false, false},
    {"GRU",     20, FIELDS(kGru),         true,  false, false},
};

// Indexed by type code, so each position must equal the mTypeCode of the same keyword: CONV is at
// 1, BN at 10, YOLO3 at 28. The order differs from that of the group tables, and a name inserted
// in the middle would shift the names of all later codes.
const char* const kTypeNames[] = {"INPT", "CONV",    "DECONV", "BIAS", "AVEPOOL", "AVEUS",   "MAXPOOL", "MAXUS",
                                  "ACTIVE", "LN",    "BN",     "L2N",  "FC",      "CROP",    "EXPAND",  "SFMIMG",
                                  "SFMVEC", "SSD",   "REGRESS", "DROPOUT", "GRU", "CBA",     "FBA",     "RESU",
                                  "RESN",   "MFL",   "BTNK1",  "BTNK2", "YOLO3"};

}  // namespace

const KeywordGroup kKeywordGroups[2] = {{kGroup1, static_cast<int>(std::size(kGroup1))},
                                        {kGroup2, static_cast<int>(std::size(kGroup2))}};

const char* typeCodeName(int typeCode) {
    // Codes 0 to 28 have a name; -1 or 29 gives "?" instead of reading outside the array.
    if (typeCode < 0 || typeCode >= static_cast<int>(std::size(kTypeNames))) return "?";
    return kTypeNames[typeCode];
}
