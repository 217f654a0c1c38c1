// readNetConfig, readMemoryConfig, readInputLayerIds, readColourTable and readClassNames on small documents.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/ConfigReader.h"
#include "config/NetConfig.h"
#include "layers/LayerTable.h"
#include "support/ConfigText.h"

namespace {

// Puts the text into a file and reads it through the public entry point. The ConfigFile lives
// until the return, so the path is valid for the whole read, and the result is handed back by
// value.
NetConfig readText(const std::string& text) {
    ConfigFile file(text);
    return readNetConfig(file.path());
}

// Fatal paths print to standard output; death tests see standard error, hence the dup2.
#define EXPECT_CONFIG_FATAL(text, message)                                  \
    EXPECT_EXIT(                                                            \
        {                                                                   \
            dup2(2, 1);                                                     \
            readText(text);                                                 \
        },                                                                  \
        ::testing::ExitedWithCode(1), message)

TEST(ConfigReader, RootKeysAndMemoryKeys) {
    // The third argument adds text to the root's attributes. An attribute the reader does not know
    // must not disturb the others.
    NetConfig config = readText(configRoot(kInputLayer, "", " extra=\"1\""));
    EXPECT_EQ(config.mKeys.mBatchNum, 2);
    EXPECT_EQ(config.mKeys.mWeightFile, "w.dat");
    EXPECT_EQ(config.mKeys.mMaxIterNum, 3);
    EXPECT_EQ(config.mKeys.mSaveIterNum, 1);
    // The floats are compared exactly: the value read has to be the decimal narrowed to float, the
    // same as the literal with its f.
    EXPECT_EQ(config.mKeys.mMinStopError, 0.01f);
    EXPECT_EQ(config.mKeys.mLrBase, 0.1f);
    EXPECT_EQ(config.mKeys.mLrDecay, 0.5f);
    EXPECT_EQ(config.mKeys.mLrStep, 7);
    // The three sizes differ and the CPU flags go 1, 0, 1, so a mix-up of the main keys with the
    // api or back keys shows.
    EXPECT_EQ(config.mMemory.mApiMem, 0.0001f);
    EXPECT_EQ(config.mMemory.mApiIsCpu, 1);
    EXPECT_EQ(config.mMemory.mMainParaMem, 0.0002f);
    EXPECT_EQ(config.mMemory.mMainIsCpu, 0);
    EXPECT_EQ(config.mMemory.mBackParaMem, 0.0003f);
    EXPECT_EQ(config.mMemory.mBackIsCpu, 1);

    ConfigFile file(configRoot(kInputLayer));
    // The memory keys can also be read on their own, and must then agree with what readNetConfig
    // found for the same root.
    MemoryConfig memory = readMemoryConfig(file.path());
    EXPECT_EQ(memory.mApiMem, 0.0001f);
    EXPECT_EQ(memory.mApiIsCpu, 1);
    EXPECT_EQ(memory.mMainIsCpu, 0);
    EXPECT_EQ(memory.mBackParaMem, 0.0003f);
}

TEST(ConfigReader, EveryMissingRootAttributeIsNamed) {
    const char* const kNames[] = {"batchNum", "weightFile", "maxIterNum", "saveIterNum", "minStopError",
                                  "lrBase", "lrDecay", "lrStep", "apiMem", "apiParaType", "mainParaMem",
                                  "mainParaType", "backParaMem", "backParaType"};
    // The name given to configRoot is the attribute it leaves out. Each death test runs in its own
    // child process, so the loop goes on after the exit.
    for (const char* name : kNames) {
        SCOPED_TRACE(name);
        // The anchors make this the whole output: the first missing attribute ends the run with
        // one line and nothing after it. The spelling "filed" is part of the expected text.
        EXPECT_CONFIG_FATAL(configRoot(kInputLayer, name), std::string("^XML filed ") + name + " NULL Conf\n$");
    }
}

TEST(ConfigReader, WeightFileKeepsAtMost1023Characters) {
    std::string longName(1500, 'w');
    std::string text = configRoot(kInputLayer);
    // Swaps the five characters of "w.dat" for 1500, in the text and not through configRoot. The
    // overlong name is cut to 1023 without a message; it is not an error.
    text.replace(text.find("w.dat"), 5, longName);
    EXPECT_EQ(readText(text).mKeys.mWeightFile, std::string(1023, 'w'));
}

TEST(ConfigReader, NumbersReadLikeAtoiAndAtof) {
    const std::string body =
        "<channels> 12abc</channels><height>-3</height><width>x</width>";
    NetConfig a = readText(configRoot(layerXml("INPT", 1, body)));
    // Leading blanks are skipped and reading stops at the first character that is no digit, so "
    // 12abc" gives 12. "x" has no digits at all and gives 0, not a fatal message.
    EXPECT_EQ(a.mLayers[0].getInt("channels"), 12);
    EXPECT_EQ(a.mLayers[0].getInt("height"), -3);
    EXPECT_EQ(a.mLayers[0].getInt("width"), 0);
    NetConfig b = readText(configRoot(kInputLayer + layerXml("DROPOUT", 2, "<keepProb>0.7junk</keepProb>") +
                                      layerXml("L2N", 3, "<Scale>1e-2</Scale>")));
    EXPECT_EQ(b.mLayers[1].getFloat("keepProb"), 0.7f);  // atof narrowed to float
    EXPECT_EQ(b.mLayers[2].getFloat("Scale"), 0.01f);
}

// One minimal fragment per keyword: the matched keyword, its code, its position and its ID.
TEST(ConfigReader, EveryKeywordBuildsItsDescription) {
    // Written in mixed case in some rows, while mKeyword holds the table's own spelling.
    const struct {
        const char* mType;
        const char* mBody;
        const char* mKeyword;
        // The rows cover the codes 1 to 28, each once; INPT with code 0 is checked apart from
        // them. A new keyword needs a row here to be covered.
        int mCode;
    } kCases[] = {
        {"CONV", "<kerSize>3</kerSize><kerNum>2</kerNum>", "CONV", 1},
        {"deconv", "<kerSize>3</kerSize><kerNum>2</kerNum>", "DECONV", 2},
        {"BN", "", "BN", 10},
        {"LN", "", "LN", 9},
        {"Active", "<activeType>RELU</activeType>", "ACTIVE", 8},
        {"AVEPOOL", "", "AVEPOOL", 4},
        {"AVEUS", "", "AVEUS", 5},
        {"MAXPOOL", "", "MAXPOOL", 6},
        {"MAXUS", "<saveLayerId>1</saveLayerId>", "MAXUS", 7},
        {"BIAS", "", "BIAS", 3},
        {"DROPOUT", "", "DROPOUT", 19},
        {"EXPAND", "", "EXPAND", 14},
        {"CROP", "", "CROP", 13},
        {"fc", "<outputNum>3</outputNum>", "FC", 12},
        {"SFMIMG", "<LossType>SF</LossType>", "SFMIMG", 15},
        {"SFMVEC", "<LossType>SF</LossType>", "SFMVEC", 16},
        {"L2N", "", "L2N", 11},
        {"REGRESS", "<LostFun>MSE</LostFun>", "REGRESS", 18},
        {"SSD", "<classNum>2</classNum><LossType>SF</LossType>", "SSD", 17},
        {"YOLO3", "<classNum>2</classNum><LossType>SF</LossType>", "YOLO3", 28},
        {"MFL", "", "MFL", 25},
        {"BTNK1", "<activeType>RELU</activeType>", "BTNK1", 26},
        {"BTNK2", "<activeType>RELU</activeType>", "BTNK2", 27},
        {"FBA", "<outputNum>3</outputNum><activeType>TANH</activeType>", "FBA", 22},
        {"cba", "<conv>CONV</conv><activeType>RELU</activeType>", "CBA", 21},
        {"RESU", "<activeType>RELU</activeType>", "RESU", 23},
        {"RESN", "<activeType>RELU</activeType>", "RESN", 24},
        {"GRU", "", "GRU", 20},
    };
    std::string layers = kInputLayer;
    // IDs start at 10 while positions start at 1, so a reader that took one for the other would
    // fail: the CONV row has position 1 and ID 10.
    int id = 10;
    // Every case asks for a maxSeq of 2 where the input layer is expected to have 1, which shows
    // that the value comes from the layer's own element.
    for (const auto& t : kCases) layers += layerXml(t.mType, id++, std::string("<maxSeq>2</maxSeq>") + t.mBody);
    NetConfig config = readText(configRoot(layers));
    // An ASSERT, because the loop below indexes mLayers by the number of cases. The extra one is
    // the input layer, which stands first and shifts each case to i + 1.
    ASSERT_EQ(config.mLayers.size(), std::size(kCases) + 1);
    EXPECT_EQ(config.mLayers[0].mType, "INPT");
    EXPECT_EQ(findLayerRow(config.mLayers[0].mType.c_str())->mTypeCode, 0);
    EXPECT_EQ(config.mLayers[0].mMaxSeq, 1);
    for (size_t i = 0; i < std::size(kCases); ++i) {
        const LayerDesc& desc = config.mLayers[i + 1];
        SCOPED_TRACE(kCases[i].mType);
        // The description keeps the keyword and not the document's spelling: "Active" is stored as
        // "ACTIVE", "cba" as "CBA".
        EXPECT_EQ(desc.mType, kCases[i].mKeyword);
        EXPECT_EQ(findLayerRow(desc.mType.c_str())->mTypeCode, kCases[i].mCode);
        EXPECT_EQ(desc.mPosition, static_cast<int>(i + 1));
        EXPECT_EQ(desc.mLayerId, static_cast<int>(10 + i));
        EXPECT_EQ(desc.mMaxSeq, 2);
    }
}

// One lookup in a layer's description: the body to put into the layer, the name to ask for and the
// value expected, be it a default, a root key or an element's own.
struct IntValue {
    const char* mType;
    const char* mBody;
    const char* mName;
    int mValue;
};
// Kept apart from IntValue because whole numbers and floats are held separately, and asking for a
// name with the wrong getter is fatal.
struct FloatValue {
    const char* mType;
    const char* mBody;
    const char* mName;
    float mValue;
};

// The input layer goes first, so the layer under test has position 1 and ID 2. Each call writes
// and reads a configuration of its own, and no state passes between rows.
LayerDesc readSecondLayer(const char* type, const std::string& body) {
    return readText(configRoot(kInputLayer + layerXml(type, 2, body))).mLayers[1];
}

TEST(ConfigReader, DefaultsAndReadValues) {
    // Defaults belong to the layer type: kerSize is 3 in a CBA and 2 in an AVEPOOL, while a CONV
    // must give it. lrStep is 7 because the root says so. An absent or empty DATA_FUSION counts as
    // 0, unlike most elements, which must not be empty. Where one word begins another, as MS and
    // MSE or DATA_CAT and DATA_CAT_N_HW_C do, the two must keep their own codes.
    const IntValue kInts[] = {
        {"CONV", "<kerSize>3</kerSize><kerNum>2</kerNum>", "pad", 0},
        {"CONV", "<kerSize>3</kerSize><kerNum>2</kerNum>", "stride", 1},
        {"CONV", "<kerSize>3</kerSize><kerNum>2</kerNum>", "dilate", 1},
        {"CONV", "<kerSize>3</kerSize><kerNum>2</kerNum>", "standPad", 0},
        {"CONV", "<kerSize>3</kerSize><kerNum>2</kerNum><stride>2</stride>", "stride", 2},
        {"CONV", "<kerSize>3</kerSize><kerNum>2</kerNum>", "lrStep", 7},
        {"CBA", "<conv>DECONV</conv><activeType>RELU</activeType>", "kerSize", 3},
        {"CBA", "<conv>DECONV</conv><activeType>RELU</activeType>", "kerNum", 1},
        {"AVEPOOL", "", "kerSize", 2},
        {"MAXPOOL", "<crPad>1</crPad>", "crPad", 1},
        {"MAXUS", "<saveLayerId>1</saveLayerId>", "saveLayerId", 1},
        {"EXPAND", "<LC>2</LC>", "LC", 2},
        {"CROP", "", "TC", 0},
        {"REGRESS", "<LostFun>MS</LostFun>", "LostFun", 1},
        {"REGRESS", "<LostFun>mse</LostFun>", "LostFun", 0},
        {"REGRESS", "<LostFun>MAE</LostFun>", "IfNormOut", 0},
        {"SFMVEC", "<LossType>sf</LossType>", "LossType", 0},
        {"SFMIMG", "<LossType>CE</LossType>", "LossType", 1},
        {"SSD", "<classNum>4</classNum><LossType>SF</LossType>", "classNum", 5},  // stored one higher
        {"YOLO3", "<classNum>1</classNum><LossType>SF</LossType>", "classNum", 2},
        {"SSD", "<classNum>4</classNum><LossType>SF</LossType>", "keepTopMatchNum", 10},
        {"MFL", "", "DATA_FUSION", 0},
        {"MFL", "<DATA_FUSION/>", "DATA_FUSION", 0},
        {"MFL", "<DATA_FUSION>data_add</DATA_FUSION>", "DATA_FUSION", 0},
        {"MFL", "<DATA_FUSION>DATA_DOT</DATA_FUSION>", "DATA_FUSION", 1},
        {"MFL", "<DATA_FUSION>DATA_CAT_N_HW_C</DATA_FUSION>", "DATA_FUSION", 2},
        {"MFL", "<DATA_FUSION>DATA_CAT</DATA_FUSION>", "DATA_FUSION", 3},
        {"BTNK1", "<activeType>RELU</activeType>", "kerNum", 3},
        {"BTNK1", "<activeType>RELU</activeType>", "stride", 1},
        {"RESN", "<activeType>RELU</activeType>", "resNum", 1},
        {"GRU", "<hiddenDim>8</hiddenDim>", "hiddenDim", 8},
        {"GRU", "", "lrStep", 7},
    };
    const LayerDesc input = readText(configRoot(kInputLayer)).mLayers[0];
    // The input layer carries batchNum among its own values, 2 as in the root keys. An FC layer
    // does not, as the next test checks.
    EXPECT_EQ(input.getInt("batchNum"), 2);
    EXPECT_EQ(input.getInt("channels"), 3);
    EXPECT_EQ(input.getInt("height"), 4);
    EXPECT_EQ(input.getInt("width"), 5);
    for (const IntValue& t : kInts) {
        SCOPED_TRACE(std::string(t.mType) + " " + t.mName);
        EXPECT_EQ(readSecondLayer(t.mType, t.mBody).getInt(t.mName), t.mValue);
    }
    // learnRate falls back to the root's lrBase, 0.1, until the layer gives its own, such as 0.25.
    // The default of gamma depends on the layer: 1 for BN, 0 for LN.
    const FloatValue kFloats[] = {
        {"CONV", "<kerSize>3</kerSize><kerNum>2</kerNum>", "lambda", 0.f},
        {"CONV", "<kerSize>3</kerSize><kerNum>2</kerNum>", "alpha", 0.9f},
        {"CONV", "<kerSize>3</kerSize><kerNum>2</kerNum>", "learnRate", 0.1f},
        {"CONV", "<kerSize>3</kerSize><kerNum>2</kerNum><learnRate>0.25</learnRate>", "learnRate", 0.25f},
        {"CONV", "<kerSize>3</kerSize><kerNum>2</kerNum>", "lrDecay", 0.5f},
        {"BN", "", "gamma", 1.f},
        {"LN", "", "gamma", 0.f},
        {"LN", "<beta>0.5</beta>", "beta", 0.5f},
        {"BIAS", "", "alpha", 0.9f},
        {"DROPOUT", "", "keepProb", 0.9f},
        {"L2N", "", "Scale", 0.2f},
        {"FC", "<outputNum>3</outputNum><lambda>0.01</lambda>", "lambda", 0.01f},
        {"FBA", "<outputNum>3</outputNum><activeType>RELU</activeType>", "learnRate", 0.1f},
        {"RESU", "<activeType>RELU</activeType>", "gamma", 1.f},
        {"GRU", "<learnRate>0.9</learnRate>", "learnRate", 0.1f},  // the GRU reads no learnRate element
    };
    for (const FloatValue& t : kFloats) {
        SCOPED_TRACE(std::string(t.mType) + " " + t.mName);
        // Exact equality works because both sides are the same decimal narrowed to float; a result
        // kept as a double would not equal 0.9f.
        EXPECT_EQ(readSecondLayer(t.mType, t.mBody).getFloat(t.mName), t.mValue);
    }
}

TEST(ConfigReader, ResolvedAndTextValuesAndWhichLayersGetTheRootUpdateKeys) {
    LayerDesc cba = readSecondLayer("CBA", "<conv>deconv</conv><activeType>LRELU</activeType>");
    // The text is already turned into its enum value when the configuration is read, and case does
    // not matter: "deconv" gives Deconv.
    EXPECT_EQ(cba.getEnum<ConvKind>("conv"), ConvKind::Deconv);
    EXPECT_EQ(cba.getEnum<ActiveType>("activeType"), ActiveType::LeakyRelu);
    // An activation of "x" names nothing, yet the layer is still read. A missing or empty
    // activeType is fatal, as RequiredElementsInOrder shows.
    EXPECT_EQ(readSecondLayer("CBA", "<conv>CONV</conv><activeType>x</activeType>").getEnum<ConvKind>("conv"),
              ConvKind::Conv);
    // The residual layers use 16 characters of the text; cut or not, it names no activation.
    EXPECT_EQ(readSecondLayer("RESU", "<activeType>TANHTANHTANHTANHTANH</activeType>")
                  .getEnum<ActiveType>("activeType"),
              ActiveType::Relu);
    // The keyword for the sigmoid is spelled SIGMOD in the configuration.
    EXPECT_EQ(readSecondLayer("ACTIVE", "<activeType>SIGMOD</activeType>").getEnum<ActiveType>("activeType"),
              ActiveType::Sigmoid);
    // The class names stay one string; the semicolon does not split them here.
    EXPECT_EQ(readSecondLayer("SSD", "<classNum>1</classNum><LossType>SF</LossType><className>a;b</className>")
                  .getText("className"),
              "a;b");

    const struct {
        const char* mType;
        const char* mBody;
        // Whether the layer must receive lrDecay, lrStep and learnRate. The three come together or
        // not at all.
        bool mWeighted;
    } kCases[] = {{"BN", "", true},          {"LN", "", true},          {"BIAS", "", true},
                  {"FC", "<outputNum>1</outputNum>", true}, {"GRU", "", true}, {"MAXPOOL", "", false},
                  {"DROPOUT", "", false},    {"L2N", "", false},        {"MFL", "", false},
                  {"ACTIVE", "<activeType>RELU</activeType>", false}};
    for (const auto& t : kCases) {
        SCOPED_TRACE(t.mType);
        LayerDesc desc = readSecondLayer(t.mType, t.mBody);
        // Counts entries instead of calling getFloat, which would end the process for a layer that
        // lacks the name.
        EXPECT_EQ(desc.mFloats.count("lrDecay"), t.mWeighted ? 1u : 0u);
        EXPECT_EQ(desc.mInts.count("lrStep"), t.mWeighted ? 1u : 0u);
        EXPECT_EQ(desc.mFloats.count("learnRate"), t.mWeighted ? 1u : 0u);
    }
    EXPECT_EQ(readSecondLayer("FC", "<outputNum>1</outputNum>").mInts.count("batchNum"), 0u);
}

TEST(ConfigReader, OtherElementsAndAttributesAreIgnored) {
    // Element names are matched with their case, unlike the Type text: "Layer" is not "layer", so
    // its ID 9 must not turn up.
    const std::string layers = "<note>x</note>" + kInputLayer + "<Layer Type=\"FC\"><ID>9</ID></Layer>" +
                               layerXml("FC", 2, "<outputNum>3</outputNum><colour>red</colour>"
                                                 "<inputLayers><inputLayer>1</inputLayer></inputLayers>");
    NetConfig config = readText(configRoot(layers, "", " name=\"test\" version=\"2\""));
    ASSERT_EQ(config.mLayers.size(), 2u);
    EXPECT_EQ(config.mLayers[1].mLayerId, 2);
    // Positions count layer elements alone. The note and the capitalised Layer are left out, so
    // the FC directly follows the input layer at 1.
    EXPECT_EQ(config.mLayers[1].mPosition, 1);
    EXPECT_EQ(config.mLayers[1].mInLayerIds, std::vector<int>{1});
}

TEST(ConfigReader, InputLayerIdsFromTheFirstInputLayerOn) {
    const struct {
        const char* mBody;
        std::vector<int> mIds;
    } kCases[] = {
        {"", {}},
        {"<inputLayers></inputLayers>", {}},
        {"<inputLayers><other>4</other></inputLayers>", {}},
        {"<inputLayers><inputLayer>3</inputLayer><inputLayer>1</inputLayer></inputLayers>", {3, 1}},
        // Children before the first inputLayer are skipped; every child after it counts, whatever its name.
        {"<inputLayers><other>9</other><inputLayer>1</inputLayer><foo>2</foo><inputLayer> 3x</inputLayer>"
         "</inputLayers>",
         {1, 2, 3}},
        // Only the first list is read.
        {"<inputLayers><inputLayer>1</inputLayer></inputLayers><inputLayers><inputLayer>5</inputLayer>"
         "</inputLayers>",
         {1}},
    };
    for (const auto& t : kCases) {
        SCOPED_TRACE(t.mBody);
        tinyxml2::XMLDocument doc;
        // Parses a bare layer element without a root, since readInputLayerIds needs nothing but
        // the element it is given.
        ASSERT_EQ(doc.Parse((std::string("<layer Type=\"FC\">") + t.mBody + "</layer>").c_str()),
                  tinyxml2::XML_SUCCESS);
        LayerDesc desc;
        // A leftover ID that must be gone afterwards. It shows that the list is replaced and not
        // added to, even when the layer has no inputLayers at all and the result is empty.
        desc.mInLayerIds = {42};
        readInputLayerIds(doc.RootElement(), desc);
        EXPECT_EQ(desc.mInLayerIds, t.mIds);
    }
}

TEST(ConfigReader, MaxUnpoolNeedsAnEarlierPartner) {
    // What counts is the order in the document: the layer with ID 5 stands before the MAXUS that
    // names it. The partner need not be a MAXPOOL, since DefaultsAndReadValues reads a MAXUS with
    // just the input layer before it.
    NetConfig config = readText(
        configRoot(kInputLayer + layerXml("MAXPOOL", 5, "") + layerXml("MAXUS", 6, "<saveLayerId>5</saveLayerId>")));
    EXPECT_EQ(config.mLayers[2].getInt("saveLayerId"), 5);
    // The same two layers the other way round. The partner exists but comes too late, and that is
    // fatal.
    EXPECT_CONFIG_FATAL(configRoot(kInputLayer + layerXml("MAXUS", 6, "<saveLayerId>5</saveLayerId>") +
                                   layerXml("MAXPOOL", 5, "")),
                        "^Max encode layers is after decode layer\r\n$");
    // Without a saveLayerId there is no partner to find, which gives the same message as a late
    // one and not the one for a missing element.
    EXPECT_CONFIG_FATAL(configRoot(kInputLayer + layerXml("MAXUS", 6, "")),
                        "^Max encode layers is after decode layer\r\n$");
}

TEST(ConfigReader, RequiredElementsInOrder) {
    const struct {
        const char* mType;
        const char* mBody;
        // A regular expression over the whole output, hence the escaped brackets and question
        // mark. Two forms occur: some missing elements are named alone, others with position and
        // ID. An element that is present without text is reported with its place in every row
        // here, so kerSize appears in both forms.
        const char* mMessage;
    } kCases[] = {
        {"CONV", "", "^XML filed kerSize NULL Conf\n$"},
        {"CONV", "<kerNum>2</kerNum>", "^XML filed kerSize NULL Conf\n$"},
        {"CONV", "<kerSize>2</kerSize>", "^XML filed kerNum NULL Conf\n$"},
        {"DECONV", "<kerSize>2</kerSize>", "^XML filed kerNum NULL Conf\n$"},
        {"FC", "", "^XML filed outputNum NULL Conf\n$"},
        {"FBA", "", "^XML filed outputNum NULL Conf\n$"},
        {"SSD", "", "^XML filed classNum NULL Conf\n$"},
        {"YOLO3", "<LossType>SF</LossType>", "^XML filed classNum NULL Conf\n$"},
        {"INPT", "", "^XML filed channels NULL Conf\n$"},
        {"INPT", "<channels>1</channels><width>1</width>", "^XML filed height NULL Conf\n$"},
        {"INPT", "<channels>1</channels><height>1</height>", "^XML filed width NULL Conf\n$"},
        {"SSD", "<classNum>2</classNum>", "^XML filed LossType NULL Conf \\(layer 1, ID 2\\)\n$"},
        {"SFMIMG", "", "^XML filed LossType NULL Conf \\(layer 1, ID 2\\)\n$"},
        {"REGRESS", "", "^XML filed LostFun NULL Conf \\(layer 1, ID 2\\)\n$"},
        {"ACTIVE", "", "^XML filed activeType NULL Conf \\(layer 1, ID 2\\)\n$"},
        {"RESN", "", "^XML filed activeType NULL Conf \\(layer 1, ID 2\\)\n$"},
        {"CBA", "", "^XML filed conv NULL Conf \\(layer 1, ID 2\\)\n$"},
        {"CBA", "<conv>CONV</conv>", "^XML filed activeType NULL Conf \\(layer 1, ID 2\\)\n$"},
        {"FBA", "<outputNum>3</outputNum>", "^XML filed activeType NULL Conf \\(layer 1, ID 2\\)\n$"},
        // Present without text.
        {"CONV", "<kerSize/><kerNum>2</kerNum>", "^XML filed kerSize NULL Conf \\(layer 1, ID 2\\)\n$"},
        {"ACTIVE", "<activeType></activeType>", "^XML filed activeType NULL Conf \\(layer 1, ID 2\\)\n$"},
        {"REGRESS", "<LostFun/>", "^XML filed LostFun NULL Conf \\(layer 1, ID 2\\)\n$"},
        {"DROPOUT", "<keepProb/>", "^XML filed keepProb NULL Conf \\(layer 1, ID 2\\)\n$"},
        {"DROPOUT", "<maxSeq/>", "^XML filed maxSeq NULL Conf \\(layer 1, ID 2\\)\n$"},
        {"FC", "<outputNum>3</outputNum><inputLayers><inputLayer>1</inputLayer><x/></inputLayers>",
         "^XML filed x NULL Conf \\(layer 1, ID 2\\)\n$"},
        {"CONVX", "<kerSize>2</kerSize><kerNum>2</kerNum>",
         "^Layer Type CONVX \\(layer 1, ID 2\\) matches no layer keyword\ndid you mean CONV\\?\n$"},
    };
    // Where several elements are missing, the message shows which is asked for first: an empty
    // CONV reports kerSize before kerNum, an empty CBA conv before activeType, an empty FBA
    // outputNum before activeType.
    for (const auto& t : kCases) {
        SCOPED_TRACE(std::string(t.mType) + " " + t.mBody);
        EXPECT_CONFIG_FATAL(configRoot(kInputLayer + layerXml(t.mType, 2, t.mBody)), t.mMessage);
    }
}

TEST(ConfigReader, RejectedFiles) {
    // Without an ID the message can give the position alone. An ID without text, just below, is
    // treated the same way.
    EXPECT_CONFIG_FATAL(configRoot(kInputLayer + "<layer Type=\"FC\"><outputNum>1</outputNum></layer>"),
                        "^XML filed ID NULL Conf \\(layer 1\\)\n$");
    EXPECT_CONFIG_FATAL(configRoot(kInputLayer + "<layer Type=\"FC\"><ID/></layer>"),
                        "^XML filed ID NULL Conf \\(layer 1\\)\n$");
    // The position counts from 0, and the layer is the first one here. Its ID is present but is
    // not part of this message.
    EXPECT_CONFIG_FATAL(configRoot("<layer><ID>1</ID></layer>"), "^XML filed Type NULL Conf \\(layer 0\\)\n$");
    // A root that is complete but holds no layer is refused; it does not give an empty network.
    EXPECT_CONFIG_FATAL(configRoot("<other/>"), "^XML conf file has no layer element\n$");
    // The message as it always was, then (on standard error) the file and what is wrong with it.
    EXPECT_CONFIG_FATAL("<conf batchNum=\"1\"><layer></conf>",
                        "^can not read xml conf file\r\nthe configuration file .*conf.xml is not well-formed XML: "
                        "XML_ERROR_MISMATCHED_ELEMENT at line 1\n$");
    EXPECT_CONFIG_FATAL("", "^can not read xml conf file\r\nthe configuration file .*conf.xml holds no XML element\n$");
    // Written out without the macro, because the macro always creates a file and this case needs a
    // path that leads nowhere.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            readNetConfig("no/such/conf.xml");
        },
        ::testing::ExitedWithCode(1),
        "^can not read xml conf file\r\nthe configuration file no/such/conf.xml can not be opened: No such file or "
        "directory\n$");
    // The memory keys have their own entry point, which must fail with the same text and exit code
    // for a missing file.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            readMemoryConfig("no/such/conf.xml");
        },
        ::testing::ExitedWithCode(1),
        "^can not read xml conf file\r\nthe configuration file no/such/conf.xml can not be opened: No such file or "
        "directory\n$");
}

// A colour list with strangers in it. The note stands before the first rgbItem and is skipped;
// "other" comes after one and counts as a colour, blanks around its numbers included.
const std::string kColourLayer =
    layerXml("SFMIMG", 2,
             "<LossType>SF</LossType><RGB_TYPE_COFF_LIST><note>skipped</note><rgbItem>0 0 0</rgbItem>"
             "<rgbItem>128 0 0</rgbItem><other> 0 128 64 </other></RGB_TYPE_COFF_LIST>");

TEST(ConfigReader, ColourTableFromTheFirstSoftmaxImageLayer) {
    // The second softmax image layer has a colour of its own, 9 9 9. It must not appear, so three
    // entries are expected and not four.
    ConfigFile file(configRoot(kInputLayer + kColourLayer +
                               layerXml("sfmimg", 3, "<RGB_TYPE_COFF_LIST><rgbItem>9 9 9</rgbItem></RGB_TYPE_COFF_LIST>")));
    std::vector<ColourEntry> table = readColourTable(file.path());
    ASSERT_EQ(table.size(), 3u);
    // Red, green, blue and class. The class is the entry's place in the table, counted from 0 at
    // the first rgbItem: the skipped note uses up no number, and 0 128 64 becomes class 2.
    const int kExpected[3][4] = {{0, 0, 0, 0}, {128, 0, 0, 1}, {0, 128, 64, 2}};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(table[k].mRed, kExpected[k][0]);
        EXPECT_EQ(table[k].mGreen, kExpected[k][1]);
        EXPECT_EQ(table[k].mBlue, kExpected[k][2]);
        EXPECT_EQ(table[k].mClass, kExpected[k][3]);
    }
    // Four times four bytes with no padding. A further member or a wider type stops the build
    // here.
    static_assert(sizeof(ColourEntry) == 16, "four 32-bit ints");

    ConfigFile lowerCase(configRoot(kInputLayer + layerXml("SfmImg", 2, "<RGB_TYPE_COFF_LIST><x>1 2 3</x>"
                                                                      "</RGB_TYPE_COFF_LIST>")));
    // An empty table and not a fatal exit also shows that the layer was found despite the spelling
    // "SfmImg".
    EXPECT_TRUE(readColourTable(lowerCase.path()).empty());  // no rgbItem: no table
}

TEST(ConfigReader, ColourTableNeedsItsLayerAndList) {
    // The file is made before the death test, outside its statement, so the child process just
    // reads it.
    ConfigFile noLayer(configRoot(kInputLayer));
    EXPECT_EXIT(
        {
            dup2(2, 1);
            readColourTable(noLayer.path());
        },
        ::testing::ExitedWithCode(1), "^XML conf file has no SFMIMG layer for the colour table\n$");
    // Here the layer is present and its list is not, which is told apart from a missing layer by
    // the message.
    ConfigFile noList(configRoot(kInputLayer + layerXml("SFMIMG", 2, "<LossType>SF</LossType>")));
    EXPECT_EXIT(
        {
            dup2(2, 1);
            readColourTable(noList.path());
        },
        ::testing::ExitedWithCode(1), "^XML filed RGB_TYPE_COFF_LIST NULL Conf\n$");
    // The first colour is complete, so the empty one is colour 1, counted from 0. One colour
    // without text is fatal, whereas a list with no rgbItem gave an empty table above.
    ConfigFile emptyItem(
        configRoot(kInputLayer + layerXml("SFMIMG", 2, "<RGB_TYPE_COFF_LIST><rgbItem>1 2 3</rgbItem><rgbItem/>"
                                                       "</RGB_TYPE_COFF_LIST>")));
    EXPECT_EXIT(
        {
            dup2(2, 1);
            readColourTable(emptyItem.path());
        },
        ::testing::ExitedWithCode(1), "^XML filed rgbItem NULL Conf \\(colour 1\\)\n$");
}

TEST(ConfigReader, ClassNamesOfTheFirstDetectionHead) {
    const struct {
        // A std::string and not a pointer, because the rows are joined at run time and a pointer
        // into the joined text would outlive it.
        std::string mLayers;
        const char* mNames;
    } kCases[] = {
        {kInputLayer, ""},
        {kInputLayer + layerXml("ssd", 2, "<className>cat;dog</className>"), "cat;dog"},
        {kInputLayer + layerXml("YOLO3", 2, "<className>car</className>") +
             layerXml("SSD", 3, "<className>bus</className>"),
         "car"},
        // "YOLO" is searched with its case, so yolo3 is passed over.
        {kInputLayer + layerXml("yolo3", 2, "<className>car</className>") +
             layerXml("MyYOLO", 3, "<className>bus</className>"),
         "bus"},
        {kInputLayer + layerXml("SSD", 2, "") + layerXml("SSD", 3, "<className>bus</className>"), ""},
    };
    for (const auto& t : kCases) {
        SCOPED_TRACE(t.mLayers);
        // These heads have no classNum or LossType, and MyYOLO is no layer keyword. The names are
        // still found, so readClassNames does not ask for what readNetConfig requires.
        ConfigFile file(configRoot(t.mLayers));
        // The first head decides even when it has no names: an SSD without className gives ""
        // although the next one says "bus".
        EXPECT_EQ(readClassNames(file.path()), t.mNames);
    }
}

TEST(ConfigReader, DescriptionLookupsOfAbsentNamesAreFatal) {
    // Filled in by hand, without a file. Position 3 and ID 8 differ so that the messages show
    // which is which.
    LayerDesc desc;
    desc.mPosition = 3;
    desc.mLayerId = 8;
    desc.mInts["kerSize"] = 3;
    EXPECT_EQ(desc.getInt("kerSize"), 3);
    // The name exists as a whole number, but a float lookup does not convert it. It is as fatal as
    // an unknown name, and the message says which kind of value was asked for.
    EXPECT_EXIT(
        {
            dup2(2, 1);
            desc.getFloat("kerSize");
        },
        ::testing::ExitedWithCode(1), "^layer 3 \\(ID 8\\) has no float value kerSize\n$");
    EXPECT_EXIT(
        {
            dup2(2, 1);
            desc.getText("conv");
        },
        ::testing::ExitedWithCode(1), "^layer 3 \\(ID 8\\) has no text value conv\n$");
}

}  // namespace
