// The normalisation, dropout, crop/expand and fusion layers as network assembly builds them from a file:
// their values are child elements like every other value, and unusable values end the run naming the layer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/ConfigText.h"
#include "config/Network.h"
#include "layers/basic/ChangeSizeLayer.h"
#include "layers/basic/DropoutLayer.h"
#include "layers/basic/L2NormLayer.h"
#include "layers/basic/LayerNormLayer.h"
#include "layers/basic/MultiFusion.h"

namespace {


// Builds small networks from configuration text and checks the values and shapes that the
// normalisation, dropout, crop, expand and fusion layers end up with. Every document starts with
// this 3 x 4 x 4 input layer as ID 1, and the tests append their own layers from ID 2 on. Valid
// documents go through buildQuietly and are inspected by casting graph entries to their layer
// classes. Invalid ones run in a child process that must exit with a message about the layer.
const std::string kImageInput = layerXml("INPT", 1, "<channels>3</channels><height>4</height><width>4</width>");

// Hides the lines printed during assembly. The file is taken by non-const reference because path()
// stores its string in the object; the caller destroys the returned network.
Network* buildQuietly(ConfigFile& file) {
    testing::internal::CaptureStdout();
    Network* network = buildNetwork(file.path(), 0);
    testing::internal::GetCapturedStdout();
    return network;
}

}  // namespace

// Values given as attributes of `layer` are unknown attributes: the layer keeps its defaults.
TEST(NormFusionConfig, ValuesAreChildElementsAndAttributesGetTheDefaults) {
    std::string layers = kImageInput;
    // Both normalisation types appear twice in the chain, first with attributes and then with
    // child elements, so one network shows the defaults and the given values side by side.
    layers += "<layer Type=\"LN\" gamma=\"2\" beta=\"1\"><ID>2</ID>" + inputLayersXml({1}) + "</layer>\n";
    layers += "<layer Type=\"L2N\" Scale=\"3\"><ID>3</ID>" + inputLayersXml({2}) + "</layer>\n";
    layers += layerXml("LN", 4, inputLayersXml({3}) + "<gamma>2</gamma><beta>1</beta>");
    layers += layerXml("L2N", 5, inputLayersXml({4}) + "<Scale>3</Scale>");
    layers += layerXml("DROPOUT", 6, inputLayersXml({5}) + "<keepProb>1</keepProb>");
    ConfigFile file(configRoot(layers));
    Network* net = buildQuietly(file);
    // Graph positions start at 0, so ID 2 is found at index 1.
    auto* lnAttr = dynamic_cast<LayerNormLayer*>(net->mGraph.at(1));
    auto* l2Attr = dynamic_cast<L2NormLayer*>(net->mGraph.at(2));
    auto* lnElem = dynamic_cast<LayerNormLayer*>(net->mGraph.at(3));
    auto* l2Elem = dynamic_cast<L2NormLayer*>(net->mGraph.at(4));
    auto* drop = dynamic_cast<DropoutLayer*>(net->mGraph.at(5));
    // A cast gives null when the layer has another class; stopping here keeps the lines below from
    // reading through a null pointer.
    ASSERT_TRUE(lnAttr && l2Attr && lnElem && l2Elem && drop);
    // The defaults are 0 for gamma and beta and 0.2 for the scale, so the attribute values 2, 1
    // and 3 had no effect.
    EXPECT_EQ(lnAttr->mInitGamma, 0.f);
    EXPECT_EQ(lnAttr->mInitBeta, 0.f);
    EXPECT_EQ(l2Attr->mScale, 0.2f);
    EXPECT_EQ(lnElem->mInitGamma, 2.f);
    EXPECT_EQ(lnElem->mInitBeta, 1.f);
    EXPECT_EQ(l2Elem->mScale, 3.f);
    // 1 is the upper end of the accepted range and must be kept as it is.
    EXPECT_EQ(drop->keepProb, 1.f);
    EXPECT_EQ(lnElem->mLayerType, 9);
    EXPECT_EQ(l2Elem->mLayerType, 11);
    EXPECT_EQ(drop->mLayerType, 19);
    destroyNetwork(net);
}

// A crop of the input joined with an expand of that crop: the channel concatenation's shape comes from its
// producers, and the expand brings the map back to the input's size.
TEST(NormFusionConfig, CropExpandAndChannelConcatenationBuild) {
    std::string layers = kImageInput;
    // Cropping one row or column from each side turns 4 x 4 into 2 x 2; the expand adds them
    // again, 2 + 1 + 1 = 4. The fusion can then join two 3-channel maps of equal size into 6
    // channels.
    layers += layerXml("CROP", 2, inputLayersXml({1}) + "<TC>1</TC><BC>1</BC><LC>1</LC><RC>1</RC>");
    // The lower-case type shows that layer types are matched without regard to case.
    layers += layerXml("expand", 3, inputLayersXml({2}) + "<TC>1</TC><BC>1</BC><LC>1</LC><RC>1</RC>");
    // "DATA_CAT" is not one of the named modes; it reaches ChannelConcat as the fallback for
    // unknown text.
    layers += layerXml("MFL", 4,
                       "<inputLayers><inputLayer>1</inputLayer><inputLayer>3</inputLayer></inputLayers>"
                       "<DATA_FUSION>DATA_CAT</DATA_FUSION>");
    ConfigFile file(configRoot(layers));
    Network* net = buildQuietly(file);
    auto* crop = dynamic_cast<ChangeSizeLayer*>(net->mGraph.at(1));
    auto* expand = dynamic_cast<ChangeSizeLayer*>(net->mGraph.at(2));
    auto* fusion = dynamic_cast<MultiFusion*>(net->mGraph.at(3));
    ASSERT_TRUE(crop && expand && fusion);
    // Crop and expand share one class, so the cast cannot tell them apart and expands() has to.
    EXPECT_FALSE(crop->expands());
    EXPECT_TRUE(expand->expands());
    EXPECT_EQ(crop->mOutH, 2);
    EXPECT_EQ(expand->mOutW, 4);
    EXPECT_EQ(fusion->mode(), FusionMode::ChannelConcat);
    EXPECT_EQ(fusion->mOutC, 6);
    EXPECT_EQ(fusion->mOutH, 4);
    destroyNetwork(net);
}

// The crop case removes 2 + 2 of the 4 rows, leaving none. In the concatenation case the crop
// leaves 4 - 1 = 3 rows, which cannot be joined with the input's 4. The leading 2 in the printed
// shapes is the batch count from configRoot.
TEST(NormFusionConfig, UnusableValuesEndTheRunNamingTheLayer) {
    const struct {
        const char* mName;
        std::string mLayers;
        const char* mMessage;
    } kCases[] = {
        {"keepProb 0", layerXml("DROPOUT", 2, inputLayersXml({1}) + "<keepProb>0</keepProb>"),
         "DROPOUT layer 2: keepProb 0 must be greater than 0 and at most 1"},
        {"keepProb above 1", layerXml("DROPOUT", 3, inputLayersXml({1}) + "<keepProb>1.25</keepProb>"),
         "DROPOUT layer 3: keepProb 1.25 must be greater than 0 and at most 1"},
        {"crop of every row", layerXml("CROP", 2, inputLayersXml({1}) + "<TC>2</TC><BC>2</BC>"),
         "CROP layer 2: TC 2, BC 2, LC 0, RC 0 leave no rows or columns of the input \\(2, 3, 4, 4\\)"},
        {"concatenation of different maps",
         layerXml("CROP", 2, inputLayersXml({1}) + "<TC>1</TC>") +
             layerXml("MFL", 3, "<inputLayers><inputLayer>1</inputLayer><inputLayer>2</inputLayer></inputLayers>"
                                "<DATA_FUSION>cat</DATA_FUSION>"),
         "MFL layer 3: for the channel concatenation, producer 2 of shape \\(2, 3, 3, 4\\) does not fit producer 1 "
         "of shape \\(2, 3, 4, 4\\)"},
    };
    for (const auto& t : kCases) {
        SCOPED_TRACE(t.mName);
        ConfigFile file(configRoot(kImageInput + t.mLayers));
        // The build ends the process, so it runs in a child whose stdout is joined to stderr, the
        // stream that googletest matches.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                buildNetwork(file.path(), 0);
            },
            testing::ExitedWithCode(1), t.mMessage);
    }
}
