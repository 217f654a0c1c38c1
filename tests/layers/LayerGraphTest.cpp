// The layer graph: links, the order of every walk, and a group whose input reaches two entries (a skip
// path), run as one layer.
#include "layers/LayerGraph.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "layers/composite/GroupLayer.h"
#include "support/GradCheck.h"
#include "support/LayerRig.h"
#include "support/ScaleLayer.h"

namespace {

// Test-only layer that logs "<id><slot>" for every slot a walk calls.
class LoggingLayer : public VexFatherLayer {
public:
    // The log is borrowed and shared by all nodes of a test, so it has to outlive the graph that
    // holds them.
    LoggingLayer(int id, std::string* log) : mLog(log) { mLayerId = id; }
    void forward() override { note("F"); }
    void backward() override { note("B"); }
    void freeForwardBuf() override { note("f"); }
    void freeBackwardBuf() override { note("b"); }
    void updateWeight() override { note("U"); }
    void initLayer() override { note("I"); }
    void saveWeight(int) override { note("S"); }
    void loadWeight() override { note("L"); }

private:
    // The trailing space separates entries: layer 2 with slot "F" appends "2F ". Expected strings
    // must therefore end in a space too.
    void note(const char* slot) { *mLog += std::to_string(mLayerId) + slot + " "; }
    std::string* mLog;
};

TEST(LayerGraphTest, EveryWalkVisitsTheNodesInItsOrder) {
    std::string log;
    LayerGraph graph;
    // The graph owns the nodes it is given, so nothing here deletes them.
    for (int id = 1; id <= 3; ++id) graph.add(new LoggingLayer(id, &log));
    // The lambdas capture nothing, which lets them convert to plain function pointers and take the
    // graph as an argument.
    struct WalkCase {
        const char* mName;
        void (*mWalk)(LayerGraph&);
        const char* mLog;
    };
    const WalkCase kWalks[] = {
        {"forward", [](LayerGraph& g) { g.forward(); }, "1F 2F 3F "},
        {"backward", [](LayerGraph& g) { g.backward(); }, "3B 2B 1B "},
        {"forward and free", [](LayerGraph& g) { g.forwardAndFree(); }, "1F 1f 2F 2f 3F 3f "},
        {"backward and free", [](LayerGraph& g) { g.backwardAndFree(); }, "3B 3b 2B 2b 1B 1b "},
        {"free forward, added", [](LayerGraph& g) { g.freeForward(WalkOrder::kAdded); }, "1f 2f 3f "},
        {"free forward, reversed", [](LayerGraph& g) { g.freeForward(WalkOrder::kReversed); }, "3f 2f 1f "},
        {"free backward, added", [](LayerGraph& g) { g.freeBackward(WalkOrder::kAdded); }, "1b 2b 3b "},
        {"free backward, reversed", [](LayerGraph& g) { g.freeBackward(WalkOrder::kReversed); }, "3b 2b 1b "},
        {"update, added", [](LayerGraph& g) { g.updateWeights(WalkOrder::kAdded); }, "1U 2U 3U "},
        {"update, reversed", [](LayerGraph& g) { g.updateWeights(WalkOrder::kReversed); }, "3U 2U 1U "},
        {"save", [](LayerGraph& g) { g.saveWeights(7); }, "1S 2S 3S "},
        {"load", [](LayerGraph& g) { g.loadWeights(); }, "1L 2L 3L "},
        {"load from the second", [](LayerGraph& g) { g.loadWeights(1); }, "2L 3L "},
        {"init", [](LayerGraph& g) { g.initLayers(); }, "1I 2I 3I "},
    };
    for (const WalkCase& t : kWalks) {
        SCOPED_TRACE(t.mName);
        // One graph serves all cases, so the log is emptied before each walk; otherwise the
        // entries of earlier walks would stay in front.
        log.clear();
        t.mWalk(graph);
        EXPECT_EQ(log, t.mLog);
    }
    log.clear();
    // The callback must run straight after its own layer's initLayer and before the next layer
    // starts, not in a second pass over the nodes.
    graph.initLayers([&log](VexFatherLayer* layer) { log += "after" + std::to_string(layer->mLayerId) + " "; });
    EXPECT_EQ(log, "1I after1 2I after2 3I after3 ");
}

// An explicit forward order changes the forward walks only; an order that runs a consumer before its producer
// or leaves out a node is refused.
TEST(LayerGraphTest, AnExplicitForwardOrderLeavesTheOtherWalksInNodeOrder) {
    std::string log;
    LayerGraph graph;
    VexFatherLayer* nodes[3];
    // The assignment inside the call keeps a pointer to each node, with ID 1 at index 0 and ID 3
    // at index 2.
    for (int id = 1; id <= 3; ++id) graph.add(nodes[id - 1] = new LoggingLayer(id, &log));
    // The single edge runs from 1 to 3. Layer 2 has no links and may run anywhere, which makes the
    // order 2, 1, 3 valid.
    graph.connect(nodes[0], nodes[2]);
    graph.setForwardOrder({nodes[1], nodes[0], nodes[2]});
    graph.forward();
    EXPECT_EQ(log, "2F 1F 3F ");
    log.clear();
    graph.forwardAndFree();
    EXPECT_EQ(log, "2F 2f 1F 1f 3F 3f ");
    log.clear();
    // Backward stays the reverse of the order of adding, 3 2 1. Reversing the explicit forward
    // order would give 3 1 2 instead.
    graph.backward();
    graph.updateWeights(WalkOrder::kAdded);
    EXPECT_EQ(log, "3B 2B 1B 1U 2U 3U ");
    // The order 3, 1, 2 puts the consumer 3 ahead of its producer 1. The refusal exits a child
    // process, so the graph in this process is unchanged.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            graph.setForwardOrder({nodes[2], nodes[0], nodes[1]});
        },
        testing::ExitedWithCode(1), "layer ID 3 runs before its producer ID 1 in a forward order");
    // The order 1, 3 respects the edge, so the missing node 2 is the only reason left to refuse
    // it.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            graph.setForwardOrder({nodes[0], nodes[2]});
        },
        testing::ExitedWithCode(1), "a forward order must name every node of its graph");
}

// An observer sees each forward, backward and update pass around the layer's own calls (the free call of
// forwardAndFree inside the forward pass); the free-only and save walks are not passes.
TEST(LayerGraphTest, APassObserverSeesEveryPassAroundTheLayersCalls) {
    std::string log;
    struct Observer : LayerPassObserver {
        explicit Observer(std::string* log) : mLog(log) {}
        void beforePass(const VexFatherLayer* layer, LayerPass pass) override { note("<", layer, pass); }
        void afterPass(const VexFatherLayer* layer, LayerPass pass) override { note(">", layer, pass); }
        void note(const char* edge, const VexFatherLayer* layer, LayerPass pass) {
            // Indexed by the value of LayerPass, so the letters must stay in the order of its
            // enumerators: forward, backward, update.
            static const char* const kPass[] = {"F", "B", "U"};
            *mLog += edge + std::to_string(layer->mLayerId) + kPass[static_cast<int>(pass)] + " ";
        }
        std::string* mLog;
    } observer(&log);
    LayerGraph graph;
    for (int id = 1; id <= 2; ++id) graph.add(new LoggingLayer(id, &log));
    // The observer is set by a free function and not on a graph, so it stays in force until it is
    // replaced or cleared.
    setLayerPassObserver(&observer);
    graph.forwardAndFree();
    graph.backward();
    graph.updateWeights(WalkOrder::kAdded);
    graph.freeForward(WalkOrder::kAdded);
    graph.saveWeights(1);
    // The observer is a local object. It has to be cleared before it goes out of scope, or walks
    // in later tests would call through a dangling pointer.
    setLayerPassObserver(nullptr);
    // For layer 1, forwardAndFree gives "<1F 1F 1f >1F": the free call falls between the two
    // marks. The last four entries come from freeForward and saveWeights and carry no marks.
    EXPECT_EQ(log, "<1F 1F 1f >1F <2F 2F 2f >2F <2B 2B >2B <1B 1B >1B <1U 1U >1U <2U 2U >2U 1f 2f 1S 2S ");
    log.clear();
    graph.forward();
    EXPECT_EQ(log, "1F 2F ");
}

// The producer list keeps one entry per connect call, so c lists a twice. The consumer list holds
// each layer once, so the three calls leave a with b and c only.
TEST(LayerGraphTest, AnEdgeNamedTwiceIsTwoProducersButOneConsumer) {
    LayerGraph graph;
    VexFatherLayer* a = new ScaleLayer(1, {}, 1.f);
    VexFatherLayer* b = new ScaleLayer(2, {}, 1.f);
    VexFatherLayer* c = new ScaleLayer(3, {}, 1.f);
    for (VexFatherLayer* layer : {a, b, c}) graph.add(layer);
    graph.connect(a, b);
    graph.connect(a, c);
    graph.connect(a, c);
    // The count is asserted, not just expected, because the next lines index the array.
    ASSERT_EQ(a->mOutLayerNum, 2);
    EXPECT_EQ(a->mOutLayers[0], b);
    EXPECT_EQ(a->mOutLayers[1], c);
    ASSERT_EQ(c->mInLayerNum, 2);
    EXPECT_EQ(c->mInLayers[0], a);
    EXPECT_EQ(c->mInLayers[1], a);
    EXPECT_EQ(b->mInLayerNum, 1);
    EXPECT_EQ(graph.size(), 3);
    EXPECT_EQ(graph.front(), a);
    EXPECT_EQ(graph.back(), c);
}

// The group's input reaches a skip entry (x 1) and a main entry (x 2); both feed a sum node (x 0.5), the
// exit: Y = 0.5 * (X + 2X) = 1.5 X, and dX = 1.5 dY (the main entry's delta plus the skip entry's).
class SkipGroupLayer : public GroupLayer {
public:
    // The nodes are wired by pointer through connect, so their own producer lists are empty.
    // mGraph takes ownership of all three.
    SkipGroupLayer() {
        mLayerId = 9;
        mMaxSeq = 1;
        mSkip = new ScaleLayer(91, {}, 1.f);
        mMain = new ScaleLayer(92, {}, 2.f);
        mSum = new ScaleLayer(93, {}, 0.5f);
        for (VexFatherLayer* layer : {mSkip, mMain, mSum}) mGraph.add(layer);
        mGraph.connect(mSkip, mSum);
        mGraph.connect(mMain, mSum);
        // Entries are the nodes that receive the group's input. The sum node is not among them:
        // its input comes from the two edges, and its output is the group's output.
        mEntries = {mSkip, mMain};
        mExit = mSum;
    }
    // Plain pointers to nodes that mGraph owns, kept so that the test can look at the inner shapes
    // and tensors.
    VexFatherLayer* mSkip;
    VexFatherLayer* mMain;
    VexFatherLayer* mSum;
};

TEST(LayerGraphTest, AGroupWithASkipEntrySumsBothPathsBothWays) {
    // The API pool stays at type 1 while the other pools take type 1 and then 0, so the group runs
    // both with equal and with differing memory types.
    for (int memType : {1, 0}) {
        SCOPED_TRACE(memType);
        LayerRig rig(1 << 16, 1, memType, memType);
        SkipGroupLayer group;
        rig.attach(&group);
        // The shape has to be set before initLayer. It reaches the inner nodes through the group,
        // which the check on mSum confirms. The batch holds 2 * 3 * 1 * 2 = 12 values.
        group.setInputShape(2, 3, 1, 2);
        EXPECT_EQ(group.mSum->mInC, 3);
        EXPECT_EQ(group.mOutC, 3);
        EXPECT_EQ(group.mOutW, 2);
        group.initLayer();

        const std::vector<float> x = randomVector(12, 201u);
        std::vector<float> y = runFreshLayerForward(&group, x);
        ASSERT_EQ(y.size(), x.size());
        for (size_t i = 0; i < x.size(); ++i) EXPECT_FLOAT_EQ(y[i], 1.5f * x[i]);
        const std::vector<float> dy = randomVector(12, 202u);
        // For a delta of 2 the sum node hands 1 to each entry. The skip entry returns 1 and the
        // main entry 2, which add up to 3 = 1.5 * 2.
        std::vector<float> dx = runLayerBackward(&group, dy);
        for (size_t i = 0; i < dy.size(); ++i) EXPECT_FLOAT_EQ(dx[i], 1.5f * dy[i]);
        // After a complete forward and backward round neither the group nor its inner nodes may
        // still hold memory in their step tensors.
        expectStepTensorsEmpty({&group, group.mSkip, group.mMain, group.mSum});

        std::vector<float> probe = x;
        // The check gets the group's forward and backward as callbacks, so the two are also
        // compared with each other and not only with the factor 1.5.
        EXPECT_EQ(checkGradient(
                      "skip group input delta", probe, 12, GradCheck{},
                      [&](const std::vector<float>& in, std::vector<float>& out) {
                          out = runFreshLayerForward(&group, in);
                      },
                      [&](const std::vector<float>& d, std::vector<float>& out) { out = runLayerBackward(&group, d); }),
                  0);
    }
}

}  // namespace
