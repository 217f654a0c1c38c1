// The detection heads read each cell's predictions where the maps put them: a bright patch in the top-right
// corner of an otherwise black image changes exactly the predictions of the default boxes centred in the
// top-right cell of every map, for both heads. The networks pool the image down to each grid (max pooling
// keeps the patch in the corner cell and nothing else) and predict with 1 x 1 convolutions, joined per
// image in channel-last order by MFL, as a user's network would be.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "backend/DefaultBoxRecord.h"
#include "config/Network.h"
#include "layers/VexFatherLayer.h"
#include "layers/heads/DefaultBoxes.h"
#include "support/ConfigText.h"
#include "tools/Inference.h"
#include "tools/ToolNetwork.h"

namespace {

constexpr int kClassNum = 2;
constexpr int kValuesPerBox = kClassNum + 5;

struct Pool {
    int mKer;
    int mPad;  // bottom and right pad, so that the top-right cell stays the top-right cell
};

struct MapBranch {
    std::vector<Pool> mPools;  // from the previous branch's pooled map (the input for the first)
    int mBoxesPerCell;
};

struct HeadCase {
    const char* mHead;
    int mInput;
    std::vector<MapBranch> mMaps;  // finest first, each pooled from the one before
    std::vector<int> mJoinOrder;   // the maps in the order the head numbers its boxes
};

// Pools from the input down, one prediction layer per map; returns the configuration text.
std::string cornerNetwork(const HeadCase& c) {
    std::string layers = inputLayerXml(1, 3, c.mInput, c.mInput);
    int id = 2;
    int pooled = 1;
    std::vector<int> predictions;
    for (const MapBranch& map : c.mMaps) {
        for (const Pool& p : map.mPools) {
            std::string pads = "<kerSize>" + std::to_string(p.mKer) + "</kerSize><rbPad>" + std::to_string(p.mPad) +
                               "</rbPad><crPad>" + std::to_string(p.mPad) + "</crPad>";
            layers += chainLayerXml("MAXPOOL", id, pooled, pads) + "\n";
            pooled = id++;
        }
        layers += chainLayerXml("CONV", id, pooled,
                                "<kerSize>1</kerSize><kerNum>" + std::to_string(map.mBoxesPerCell * kValuesPerBox) +
                                    "</kerNum>") + "\n";
        predictions.push_back(id++);
    }
    std::vector<int> joined;
    for (int j : c.mJoinOrder) joined.push_back(predictions[static_cast<size_t>(j)]);
    layers += layerXml("MFL", id, inputLayersXml(joined) + "<DATA_FUSION>DATA_CAT_N_HW_C</DATA_FUSION>") + "\n";
    layers += chainLayerXml(c.mHead, id + 1, id,
                            "<classNum>2</classNum><LossType>SF</LossType><className>a;b</className>") + "\n";
    return ConfigText().pools("0.02").key("batchNum", "1").layers(layers).text();
}

// The head's input for one image: black, or black with a 4 x 4 white patch in the top-right corner.
std::vector<float> headInput(Network* network, int side, bool patch) {
    std::vector<float> result;
    runInference(
        network, 1,
        [side, patch](int, float* slot) {
            const int plane = side * side;
            for (int i = 0; i < 3 * plane; ++i) slot[i] = 0.f;
            if (!patch) return;
            for (int ch = 0; ch < 3; ++ch)
                for (int r = 0; r < 4; ++r)
                    for (int c = side - 4; c < side; ++c) slot[ch * plane + r * side + c] = 1.f;
        },
        [network, &result](int, int) {
            const VexFatherLayer* head = network->mGraph.back();
            result = hostCopy(head->mInput[head->mStep].mBlock);
        },
        false);
    return result;
}

// Boxes centred in the top-right cell of their map: the largest centre x and the smallest centre y among the
// boxes of that map (boxes numbered map by map, firstBox[j] ... firstBox[j + 1] - 1).
std::set<int> topRightBoxes(const std::vector<float>& table, const std::vector<int>& firstBox) {
    std::set<int> boxes;
    for (size_t j = 0; j + 1 < firstBox.size(); ++j) {
        float maxX = -1.f, minY = 2.f;
        for (int u = firstBox[j]; u < firstBox[j + 1]; ++u) {
            maxX = std::fmax(maxX, table[static_cast<size_t>(u) * kBoxRecordLength + kBoxX]);
            minY = std::fmin(minY, table[static_cast<size_t>(u) * kBoxRecordLength + kBoxY]);
        }
        for (int u = firstBox[j]; u < firstBox[j + 1]; ++u) {
            const float* r = table.data() + static_cast<size_t>(u) * kBoxRecordLength;
            if (r[kBoxX] == maxX && r[kBoxY] == minY) boxes.insert(u);
        }
    }
    return boxes;
}

}  // namespace

TEST(DetectionHeadPlacesTest, ACornerObjectMovesThePredictionsOfTheBoxesCentredThere) {
    const std::vector<HeadCase> cases = {
        // 416 -> 52 -> 26 -> 13; the head numbers the 13 grid first.
        {"YOLO3", 416, {{{{2, 0}, {2, 0}, {2, 0}}, 3}, {{{2, 0}}, 3}, {{{2, 0}}, 3}}, {2, 1, 0}},
        // 300 -> 38 -> 19 -> 10 -> 5 -> 3 -> 1.
        {"SSD", 300,
         {{{{2, 0}, {2, 0}, {2, 1}}, 4}, {{{2, 0}}, 6}, {{{2, 1}}, 6}, {{{2, 0}}, 6}, {{{2, 1}}, 4}, {{{3, 0}}, 4}},
         {0, 1, 2, 3, 4, 5}},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.mHead);
        const std::string text = cornerNetwork(c);
        ConfigFile conf(text);
        Network* network = nullptr;
        {
            StdoutAside quiet(true);
            network = buildNetwork(conf.path(), 0);
        }
        ASSERT_NE(network, nullptr);
        std::vector<float> black, corner;
        {
            StdoutAside quiet(true);
            black = headInput(network, c.mInput, false);
            corner = headInput(network, c.mInput, true);
        }
        destroyNetwork(network);

        const bool yolo = std::string(c.mHead) == "YOLO3";
        const int boxCount = yolo ? kYolo3BoxCount : kSsdBoxCount;
        ASSERT_EQ(black.size(), static_cast<size_t>(boxCount) * kValuesPerBox);
        ASSERT_EQ(corner.size(), black.size());
        std::set<int> moved;
        for (int u = 0; u < boxCount; ++u)
            for (int v = 0; v < kValuesPerBox; ++v)
                if (black[static_cast<size_t>(u) * kValuesPerBox + v] != corner[static_cast<size_t>(u) * kValuesPerBox + v])
                    moved.insert(u);

        std::vector<float> table(static_cast<size_t>(boxCount) * kBoxRecordLength);
        std::vector<int> firstBox;
        if (yolo) {
            fillYolo3DefaultBoxes(table.data(), kClassNum + 1);
            firstBox = {0, 3 * 169, 3 * (169 + 676), boxCount};
        } else {
            fillSsdDefaultBoxes(table.data(), kClassNum + 1);
            firstBox = {0, 38 * 38 * 4};
            for (int cells : {19 * 19 * 6, 10 * 10 * 6, 5 * 5 * 6, 3 * 3 * 4, 1 * 4}) firstBox.push_back(firstBox.back() + cells);
        }
        std::set<int> expected = topRightBoxes(table, firstBox);
        EXPECT_EQ(expected.size(), yolo ? 9u : 30u);  // 3 anchors x 3 grids; 4 + 6 + 6 + 6 + 4 + 4
        EXPECT_EQ(moved, expected);
    }
}
