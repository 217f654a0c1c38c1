// Network assembly: pool lines, producer and consumer links, input shapes, the "LayerID" lines, loading,
// and the configurations it rejects.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "config/Network.h"
#include "layers/VexFatherLayer.h"
#include "support/ConfigText.h"
#include "support/LayerRig.h"
#include "support/RunVorn.h"

namespace {

// Builds whole networks from generated configuration text and checks the result through the layer
// graph, the printed lines or the exit message. The small text helpers produce layer elements,
// confText wraps them with the root keys, and the fixture writes the file and captures what
// buildNetwork prints. Unusable configurations run in a child process, because they end the
// program. The shape tests at the end skip the file and link hand-made layers directly, in the
// order link, pass shapes, check shapes.
std::string confText(const std::string& layers, const std::map<std::string, std::string>& changes = {}) {
    ConfigText text = ConfigText::hostRun();
    for (const auto& kv : changes) text.key(kv.first, kv.second);
    return text.layers(layers).text();
}

// Makes an input layer of 1 x 1 maps, so the channel count alone sets its size. Producers can be
// given only so that a test can show that the first layer refuses them.
std::string inputLayer(int id, int channels, const std::vector<int>& from = {}) {
    return layerXml("INPT", id,
                    inputLayersXml(from) + "<channels>" + std::to_string(channels) +
                        "</channels><height>1</height><width>1</width>");
}

// Puts the producer list first and the layer's own value elements after it; an empty `from`
// describes a layer without producers.
std::string layer(const char* type, int id, const std::vector<int>& from, const std::string& extra = "") {
    return layerXml(type, id, inputLayersXml(from) + extra);
}

std::string active(int id, const std::vector<int>& from) { return layer("ACTIVE", id, from, "<activeType>RELU</activeType>"); }

class NetworkBuilderTest : public testing::Test {
protected:
    // Each call writes to the same path, so a second document in one test replaces the first.
    std::string write(const std::string& text) {
        std::string path = mDir.path("conf.xml");
        writeTextFile(path, text);
        return path;
    }
    // Captures only what is printed while the network is built. The caller receives the network
    // and must pass it to destroyNetwork.
    Network* build(const std::string& text, int ifLoadWeight, std::string* out) {
        std::string path = write(text);
        testing::internal::CaptureStdout();
        Network* network = buildNetwork(path.c_str(), ifLoadWeight);
        // Pushes text still buffered in stdout into the capture before it is read back, otherwise
        // the last lines could be missing from `out`.
        fflush(stdout);
        *out = testing::internal::GetCapturedStdout();
        return network;
    }
    // googletest makes a new fixture object for each test, so tests do not see each other's files.
    TempDir mDir;
};

// The IDs 4 and 9 differ from the positions 0 and 1, which shows that the printed lines use IDs
// while the graph is indexed by file order.
TEST_F(NetworkBuilderTest, TwoLayerFilePrintsPoolsAndLayerIdsAndLinksBothWays) {
    std::string out;
    Network* net = build(confText(inputLayer(4, 3) + layer("SFMVEC", 9, {4}, "<LossType>SF</LossType>")), 0, &out);
    EXPECT_EQ(out,
              "API mem is cpu\r\nMain para mem is cpu\r\nBack para mem is cpu\r\n"
              "--------------------------> LayerID:4\n--------------------------> LayerID:9\n");
    ASSERT_EQ(net->mGraph.size(), 2);
    VexFatherLayer* in = net->mGraph.at(0);
    VexFatherLayer* sfm = net->mGraph.at(1);
    ASSERT_EQ(in->mOutLayerNum, 1);
    EXPECT_EQ(in->mOutLayers[0], sfm);
    ASSERT_EQ(sfm->mInLayerNum, 1);
    EXPECT_EQ(sfm->mInLayers[0], in);
    // The batch count of 2 reaches both layers as their N, and the 3 channels of the input layer
    // arrive as the C of its consumer.
    EXPECT_EQ(in->mInN, 2);
    EXPECT_EQ(sfm->mInN, 2);
    EXPECT_EQ(sfm->mInC, 3);
    EXPECT_EQ(net->mBatchNum, 2);
    EXPECT_EQ(net->mMaxIterNum, 5);
    EXPECT_EQ(net->mSaveIterNum, 5);
    EXPECT_EQ(net->mIfLoadWeight, 0);
    EXPECT_EQ(net->mApiPool->mMemType, 1);
    destroyNetwork(net);
    // Destroying a null network must be harmless.
    destroyNetwork(nullptr);
}

// The producer lists make layer 1 feed 2 and 3, layer 2 feed 4 twice, layer 3 feed 5, and layers 4
// and 5 feed 6.
TEST_F(NetworkBuilderTest, ConsumersComeInFileOrderAndADoubleNameCountsOnce) {
    std::string out;
    // Every layer but the last needs a consumer: layer 6 takes 4 and 5 together.
    Network* net = build(confText(inputLayer(1, 4) + active(2, {1}) + active(3, {1}) + active(4, {2, 2}) +
                                  active(5, {3}) + active(6, {4, 5})),
                         0, &out);
    // Takes a position, not an ID: since the IDs here run from 1 in file order, l(3) is layer 4.
    auto l = [net](int i) { return net->mGraph.at(i); };
    ASSERT_EQ(l(0)->mOutLayerNum, 2);
    EXPECT_EQ(l(0)->mOutLayers[0], l(1));
    EXPECT_EQ(l(0)->mOutLayers[1], l(2));
    // Layer 4 names layer 2 twice, yet layer 2 lists it as one consumer. The producer side keeps
    // both entries, as the count of 2 further down shows.
    ASSERT_EQ(l(1)->mOutLayerNum, 1);
    EXPECT_EQ(l(1)->mOutLayers[0], l(3));
    EXPECT_EQ(l(3)->mInLayerNum, 2);
    EXPECT_EQ(l(3)->mInLayers[1], l(1));
    ASSERT_EQ(l(4)->mOutLayerNum, 1);
    EXPECT_EQ(l(4)->mOutLayers[0], l(5));
    // The last layer is the one place where having no consumer is accepted.
    EXPECT_EQ(l(5)->mOutLayerNum, 0);
    destroyNetwork(net);
}

// The three pool type texts and the exact lines they must print, in the order API, main, back.
struct PoolCase {
    const char* mApi;
    const char* mMain;
    const char* mBack;
    const char* mLines;
};

// Any text other than "cpu" in some letter case selects the gpu wording, so "device" does too. The
// API line reads "API mem" for cpu but "API para mem" for gpu.
TEST_F(NetworkBuilderTest, PoolLinesFollowEachPoolsType) {
    const PoolCase cases[] = {
        {"CPU", "GPU", "gpu", "API mem is cpu\r\nMain para mem is gpu\r\nBack para mem is gpu\r\n"},
        {"device", "cpu", "Cpu", "API para mem is gpu\r\nMain para mem is cpu\r\nBack para mem is cpu\r\n"},
    };
    for (const PoolCase& t : cases) {
        SCOPED_TRACE(t.mLines);
        std::string out;
        Network* net = build(confText(inputLayer(1, 2) + active(2, {1}),
                                      {{"apiParaType", t.mApi}, {"mainParaType", t.mMain}, {"backParaType", t.mBack}}),
                             0, &out);
        // Compares only the start of the output, because the "LayerID" lines follow the pool
        // lines.
        EXPECT_EQ(out.substr(0, std::string(t.mLines).size()), t.mLines);
        // A memory type of 0 stands for gpu and 1 for cpu; the exact comparison works because the
        // table spells the main type "GPU" or "cpu".
        EXPECT_EQ(net->mMainPool->mMemType, std::string(t.mMain) == "GPU" ? 0 : 1);
        destroyNetwork(net);
    }
}

// The weight file is never created, so each attempt to open it leaves a line with the layer's ID.
// Only the FC layer, ID 2, may leave one: the input layer sits at index 0, and the ACTIVE layer
// reports nothing.
TEST_F(NetworkBuilderTest, LoadingOpensTheWeightFileForLayersFromIndexOneOnly) {
    std::string layers = inputLayer(1, 3) + layer("FC", 2, {1}, "<outputNum>2</outputNum>") + active(3, {2});
    std::string weightPath = mDir.path("none.dat");
    std::string out;
    Network* net = build(confText(layers, {{"weightFile", weightPath}}), 0, &out);
    EXPECT_EQ(out.find("LOAD FILE"), std::string::npos);
    destroyNetwork(net);
    // With the flag set to 1 a missing weight file is reported but does not end the run: a network
    // still comes back and is destroyed as usual.
    net = build(confText(layers, {{"weightFile", weightPath}}), 1, &out);
    EXPECT_NE(out.find("2 LOAD FILE " + weightPath + " is NULL\n"), std::string::npos);
    EXPECT_EQ(out.find("1 LOAD FILE"), std::string::npos);
    EXPECT_EQ(out.find("3 LOAD FILE"), std::string::npos);
    // The lines come after every "LayerID" line.
    EXPECT_GT(out.find("LOAD FILE"), out.find("LayerID:3"));
    destroyNetwork(net);
}

// A named document and the regular expression its error output must match; literal parentheses in
// the message are therefore escaped.
struct RejectCase {
    const char* mName;
    std::string mConf;
    const char* mMessage;
};

// Each document breaks one rule and must end the run with exit code 1 and a message naming the
// key, or the layer by ID, position or both.
TEST_F(NetworkBuilderTest, RejectsUnusableKeysAndLinksNamingTheCulprit) {
    // A valid pair of layers, used where only a root key is at fault, so that no layer error can
    // come first.
    std::string good = inputLayer(1, 3) + active(2, {1});
    // The two size cases go just past the int limit of 2147483647. The pool asks for 65536 * 65536
    // = 4294967296 rows, and the expand adds 2147483647 rows to 1, giving 2147483648. Both
    // messages must show the true size, not a wrapped one.
    const RejectCase cases[] = {
        {"batchNum 0", confText(good, {{"batchNum", "0"}}), "batchNum must be a positive number.*gives 0"},
        {"saveIterNum 0", confText(good, {{"saveIterNum", "0"}}), "saveIterNum must be a positive number.*gives 0"},
        {"maxIterNum -1", confText(good, {{"maxIterNum", "-1"}}), "maxIterNum must be a positive number.*gives -1"},
        {"unknown producer", confText(inputLayer(1, 3) + active(2, {1}) + active(3, {7})),
         "layer ID 3 \\(layer 2\\): producer ID 7 names no layer"},
        {"later producer", confText(inputLayer(1, 3) + active(2, {3}) + active(3, {1})),
         "layer ID 2 \\(layer 1\\): producer ID 3 must come before it"},
        {"no producer", confText(inputLayer(1, 3) + active(2, {1}) + active(5, {})),
         "layer ID 5 \\(layer 2\\) has no producer"},
        {"first layer with producers", confText(inputLayer(1, 3, {1}) + active(2, {1})),
         "layer ID 1 is the first layer and takes no producers"},
        {"duplicate ID", confText(inputLayer(1, 3) + active(2, {1}) + active(2, {2})),
         "layer 1 and layer 2 have the same ID 2"},
        {"unconsumed layer", confText(inputLayer(1, 3) + active(2, {1}) + active(3, {1})),
         "layer ID 2 \\(layer 1\\): no later layer names it in inputLayers"},
        {"sum of different sizes",
         confText(inputLayer(1, 3) + layer("FC", 2, {1}, "<outputNum>4</outputNum>") + active(3, {1, 2})),
         "layer ID 3 adds its producers' outputs, but layer ID 1 gives 3 x 1 x 1 and layer ID 2 gives 4 x 1 x 1"},
        {"kerNum 0", confText(inputLayer(1, 3) + layer("CONV", 2, {1}, "<kerSize>1</kerSize><kerNum>0</kerNum>")),
         "XML filed kerNum is 0, must be at least 1 \\(layer 1, ID 2\\)"},
        {"channels not a number", confText(layerXml("INPT", 1, "<channels>x</channels><height>1</height><width>1</width>") +
                                           active(2, {1})),
         "XML filed channels \"x\" is not an integer \\(layer 0, ID 1\\)"},
        {"ID not a number",
         confText(inputLayer(1, 3) + "<layer Type=\"ACTIVE\"><ID>2b</ID>" + inputLayersXml({1}) +
                  "<activeType>RELU</activeType></layer>"),
         "XML filed ID \"2b\" is not an integer"},
        {"lambda not finite", confText(inputLayer(1, 3) + layer("BIAS", 2, {1}, "<lambda>nan</lambda>")),
         "XML filed lambda \"nan\" is not a finite number \\(layer 1, ID 2\\)"},
        {"batchNum not a number", confText(good, {{"batchNum", "2x"}}), "XML filed batchNum \"2x\" is not an integer"},
        {"lrBase not a number", confText(good, {{"lrBase", "fast"}}), "XML filed lrBase \"fast\" is not a finite number"},
        {"pool past the int range", confText(layerXml("INPT", 1, "<channels>1</channels><height>65536</height>"
                                                                 "<width>1</width>") +
                                             layer("AVEUS", 2, {1}, "<kerSize>65536</kerSize>")),
         "AVEUS layer 2: input 65536 x 1 with kerSize 65536 gives 4294967296 x 65536, too large for the pools"},
        {"expand past the int range", confText(inputLayer(1, 3) + layer("EXPAND", 2, {1}, "<TC>2147483647</TC>")),
         "EXPAND layer 2: the output of 2147483648 x 1 is too large for the pools"},
    };
    for (const RejectCase& t : cases) {
        SCOPED_TRACE(t.mName);
        std::string path = write(t.mConf);
        // The statement runs in a child process, so its exit does not stop the test program.
        // googletest matches the child's stderr only, hence the dup2 that sends stdout there too.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                buildNetwork(path.c_str(), 0);
            },
            testing::ExitedWithCode(1), t.mMessage);
    }
}

// Test-only layer that records the input shape it was given; its mMergeMode is set by the test.
class ShapeLayer : public VexFatherLayer {
public:
    // Sets by hand what the reader would otherwise fill in: ID, producer IDs, batch size 5 and a
    // fixed output shape. The extra array element keeps the allocation non-empty for a layer
    // without producers.
    ShapeLayer(int id, std::vector<int> from, int c, int h, int w, int mergeMode = 0) {
        mLayerId = id;
        mMergeMode = mergeMode;
        mInLayerNum = static_cast<int>(from.size());
        mInLayerIds = new int[from.size() + 1];
        for (size_t i = 0; i < from.size(); ++i) mInLayerIds[i] = from[i];
        mInN = 5;
        mOutC = c;
        mOutH = h;
        mOutW = w;
    }
    // Only records the shape. The outputs stay as constructed, so what a consumer is given depends
    // on the constructor values alone.
    void setInputShape(int n, int c, int h, int w) override { mGiven = {n, c, h, w}; }
    std::vector<int> mGiven;
};

TEST(NetworkShapesTest, MergeModesFormTheInputShapeFromTheProducers) {
    struct ShapeCase {
        int mMode;
        std::vector<int> mShape;
    };
    // Layer 4 takes 4 x 8 x 8 and 2 x 8 x 8. Modes 0 and 1 pass on the first producer's shape,
    // mode 2 flattens and joins to (4 + 2) * 8 * 8 = 384 channels of 1 x 1, and mode 3 stacks the
    // channels to 4 + 2 = 6.
    const ShapeCase cases[] = {{0, {5, 4, 8, 8}}, {1, {5, 4, 8, 8}}, {2, {5, 384, 1, 1}}, {3, {5, 6, 8, 8}}};
    for (const ShapeCase& t : cases) {
        SCOPED_TRACE(t.mMode);
        std::vector<VexFatherLayer*> layers = {new ShapeLayer(1, {}, 3, 8, 8), new ShapeLayer(2, {1}, 4, 8, 8),
                                               new ShapeLayer(3, {1}, 2, 8, 8),
                                               new ShapeLayer(4, {2, 3}, 1, 1, 1, t.mMode)};
        Network net;
        for (VexFatherLayer* l : layers) net.mGraph.add(l);
        // The layers hold only producer IDs so far; they must be linked before shapes can pass
        // from producer to consumer.
        linkNetworkLayers(&net);
        passInputShapes(&net);
        EXPECT_EQ(static_cast<ShapeLayer*>(layers[3])->mGiven, t.mShape);
        EXPECT_TRUE(static_cast<ShapeLayer*>(layers[0])->mGiven.empty());  // the input layer keeps its shape
    }
}

// A layer that adds its producers' outputs takes producers of one shape only.
TEST(NetworkShapesTest, AddedProducersMustShareTheFirstOnesShape) {
    struct FitCase {
        int mC, mH, mW;  // the second producer's output; the first gives 3 x 8 x 8
        bool mFits;
    };
    // After the matching row, each row changes one dimension: channels, then width, then height.
    const FitCase cases[] = {{3, 8, 8, true}, {2, 8, 8, false}, {3, 8, 4, false}, {3, 4, 8, false}};
    for (const FitCase& t : cases) {
        SCOPED_TRACE(testing::Message() << t.mC << " x " << t.mH << " x " << t.mW);
        Network net;
        for (VexFatherLayer* l : {new ShapeLayer(1, {}, 1, 8, 8), new ShapeLayer(2, {1}, 3, 8, 8),
                                  new ShapeLayer(3, {1}, t.mC, t.mH, t.mW), new ShapeLayer(4, {2, 3}, 1, 1, 1)})
            net.mGraph.add(l);
        linkNetworkLayers(&net);
        // Passing shapes accepts unequal producers; the refusal comes from checkProducerShapes, so
        // this call can run outside the child process.
        passInputShapes(&net);
        if (t.mFits) {
            // Success here means that the call returns, since a mismatch would end the whole test
            // program.
            net.mGraph.checkProducerShapes();
        } else {
            EXPECT_EXIT(
                {
                    dup2(2, 1);
                    net.mGraph.checkProducerShapes();
                },
                testing::ExitedWithCode(1), "layer ID 4 adds its producers' outputs, but layer ID 2 gives 3 x 8 x 8 and "
                                            "layer ID 3 gives");
        }
    }
}

}  // namespace
