// vorn-model import through the real binary on a small ResNet whose tensors the test writes itself: the
// network it writes builds, evaluates and trains; a fresh classifier reloads as the backbone with a new
// head; the fixed input normalisation survives training; and every damaged or incomplete file is named
// with the tensor or offset at fault, exit 1, nothing written. The numbers against torchvision are checked
// by tools/resnet_import_check.py.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/PngFile.h"
#include "support/RunVorn.h"

namespace {

using Shape = std::vector<long long>;

// A ResNet of one basic block per stage, widths 4, 8, 8, 8, three classes, as torchvision names it.
std::map<std::string, Shape> tinyResNet() {
    std::map<std::string, Shape> t;
    // Adds the four tensors of one batch normalisation, each a single dimension of c values. It
    // captures t by reference, so the calls below fill the map that is returned.
    auto bn = [&](const std::string& name, long long c) {
        for (const char* part : {"weight", "bias", "running_mean", "running_var"}) t[name + "." + part] = {c};
    };
    t["conv1.weight"] = {4, 3, 7, 7};
    bn("bn1", 4);
    const long long widths[] = {4, 8, 8, 8};
    // The width entering the current stage: it starts at the 4 outputs of the first convolution
    // and takes over w at the end of each pass, so conv1 of the next block has matching input
    // channels.
    long long in = 4;
    for (int s = 0; s < 4; ++s) {
        const std::string b = "layer" + std::to_string(s + 1) + ".0";
        const long long w = widths[s];
        t[b + ".conv1.weight"] = {w, in, 3, 3};
        bn(b + ".bn1", w);
        t[b + ".conv2.weight"] = {w, w, 3, 3};
        bn(b + ".bn2", w);
        // Only the first stage does without a projection on its shortcut, as it keeps both width
        // and resolution. Stages 3 and 4 need one although their widths match: at s = 2 both in
        // and w are 8, which gives {8, 8, 1, 1}, because the stage still halves the resolution.
        if (s > 0) {
            t[b + ".downsample.0.weight"] = {w, in, 1, 1};
            bn(b + ".downsample.1", w);
        }
        in = w;
    }
    // Outputs come first, then inputs: 3 classes from the 8 channels of the last stage. A change
    // to the last entry of widths has to be repeated here.
    t["fc.weight"] = {3, 8};
    t["fc.bias"] = {3};
    return t;
}

// Writes the lowest `bytes` bytes of value, least significant first, whatever the byte order of
// the host. For example 300 (0x12C) in 8 bytes becomes 2C 01 followed by six zero bytes.
std::string littleEndian(uint64_t value, int bytes) {
    std::string out;
    for (int k = 0; k < bytes; ++k) out += static_cast<char>((value >> (8 * k)) & 0xFFu);
    return out;
}

// The safetensors bytes of those tensors with seeded values (variances positive).
std::string safetensorsOf(const std::map<std::string, Shape>& tensors) {
    // The fixed seed gives the same bytes on every call with the same map. Values are drawn in
    // sequence, so changing the shape of one tensor also changes the values of those after it in
    // name order.
    std::mt19937 gen(5);
    std::uniform_real_distribution<float> value(-0.5f, 0.5f);
    // Starting with the metadata entry means every tensor entry below can begin with a comma,
    // without a special case for the first.
    std::string header = "{\"__metadata__\":{\"format\":\"pt\"}";
    std::string data;
    // The map iterates in name order and header and data grow together, so the offsets are
    // contiguous. The four bn1 tensors take 16 bytes each, so conv1.weight with 4 * 3 * 7 * 7 =
    // 588 floats gets the offsets [64, 2416].
    for (const auto& t : tensors) {
        long long count = 1;
        std::string shape;
        for (long long d : t.second) {
            count *= d;
            shape += (shape.empty() ? "" : ",") + std::to_string(d);
        }
        const bool variance = t.first.find("running_var") != std::string::npos;
        // Offsets count from the start of the data section, not of the file, so they can be fixed
        // while the header is still growing.
        const size_t begin = data.size();
        for (long long i = 0; i < count; ++i) {
            // Shifts the draw from around 0 to between 0.5 and 1.5, so that no variance is zero or
            // negative when its square root is taken.
            float v = variance ? 0.5f + value(gen) + 0.5f : value(gen);
            uint32_t bits = 0;
            // Copies the bit pattern of the float; a cast to an integer would convert the number
            // instead.
            memcpy(&bits, &v, 4);
            data += littleEndian(bits, 4);
        }
        header += ",\"" + t.first + "\":{\"dtype\":\"F32\",\"shape\":[" + shape + "],\"data_offsets\":[" +
                  std::to_string(begin) + "," + std::to_string(data.size()) + "]}";
    }
    header += "}";
    // The layout is an 8-byte header length, the JSON header, then the data. The damaged files
    // further down are made by cutting this string at chosen places.
    return littleEndian(header.size(), 8) + header + data;
}

// The string holds zero bytes and arbitrary values, so this relies on writeTextFile writing its
// full length without translating anything.
void writeBinary(const std::string& path, const std::string& bytes) {
    writeTextFile(path, bytes);
}

// Four 32 x 32 images of two kinds and a list of them.
void writeImages(const TempDir& dir, const std::string& list) {
    std::string lines;
    for (int i = 0; i < 4; ++i) {
        std::vector<unsigned char> rgb(32 * 32 * 3);
        // A repeatable pattern that differs per image in slope and offset: byte 10 of image 2 is
        // (10 * 5 + 80) % 256 = 130.
        for (size_t p = 0; p < rgb.size(); ++p) rgb[p] = static_cast<unsigned char>((p * (i + 3) + i * 40) % 256);
        const std::string name = "img" + std::to_string(i) + ".png";
        // A failed assertion returns from this helper only, before the list is written; the
        // calling test carries on.
        ASSERT_TRUE(writeRgbPng(dir.path(name), 32, 32, rgb));
        // Labels count from 1 and alternate 1, 2, 1, 2, so the same images fit both the
        // three-class and the two-class network.
        lines += name + " " + std::to_string(1 + i % 2) + "\n";
    }
    writeTextFile(dir.path(list), lines);
}

// The floats of the record of layer `id` in a weight file (empty when none).
std::vector<float> recordOf(const std::string& path, int id) {
    // Walks the file record by record. Each has a 16-byte head, with the id in bytes 0 to 3 and
    // the float count in bytes 8 to 15, followed by the values. A record of 3 floats takes 16 + 12
    // = 28 bytes, so the next one starts 28 further on.
    std::vector<unsigned char> bytes = readBinaryFile(path);
    size_t at = 0;
    while (at + 16 <= bytes.size()) {
        int32_t recordId = 0;
        int64_t count = 0;
        memcpy(&recordId, &bytes[at], 4);
        memcpy(&count, &bytes[at + 8], 8);
        if (recordId == id) {
            std::vector<float> values(static_cast<size_t>(count));
            memcpy(values.data(), &bytes[at + 16], static_cast<size_t>(count) * 4);
            return values;
        }
        at += 16 + static_cast<size_t>(count) * 4;
    }
    return {};
}

}  // namespace

TEST(ModelImportTest, ImportedNetworkEvaluatesAndItsLayersAreTheModels) {
    TempDir dir;
    writeBinary(dir.path("tiny.safetensors"), safetensorsOf(tinyResNet()));
    RunResult run = runModel({"import", "tiny.safetensors", "net.xml", "--size", "32", "--batch", "2"}, dir.mPath);
    ASSERT_EQ(run.mExitCode, 0) << run.mStdout;
    EXPECT_NE(run.mStdout.find("vorn-model import: ResNet of basic blocks 1-1-1-1 from tiny.safetensors\n"),
              std::string::npos)
        << run.mStdout;
    EXPECT_NE(run.mStdout.find("classifier: the model's, 3 classes"), std::string::npos) << run.mStdout;
    EXPECT_NE(run.mStdout.find("wrote net.xml and net.dat"), std::string::npos) << run.mStdout;
    const std::string conf = readTextFile(dir.path("net.xml"));
    for (const char* part : {"weightFile=\"net.dat\"", "<layer Type=\"MAXPOOL\">", "<stride>2</stride>",
                             "<global>1</global>", "<epsInSqrt>1</epsInSqrt>", "<DATA_FUSION>DATA_ADD</DATA_FUSION>",
                             "<learnRate>0</learnRate>"})
        EXPECT_NE(conf.find(part), std::string::npos) << part;
    // The model's conv1 weights, in vorn's (in, out, k, k) order, divided by std * 255 * 0.00392 per
    // channel; the input's blue plane is the model's third.
    const std::vector<float> folded = recordOf(dir.path("net.dat"), 3);
    // 4 outputs * 3 inputs * 7 * 7 = 588 floats. The product is the same in either axis order, so
    // this pins the size of the record, not its arrangement.
    ASSERT_EQ(folded.size(), 4u * 3 * 49);
    EXPECT_EQ(recordOf(dir.path("net.dat"), 2).size(), 3u);  // the mean, per input plane

    // The list name is not passed to the evaluation below, so it has to be the one the program
    // looks for; training uses train.txt instead.
    writeImages(dir, "test.txt");
    RunResult eval = runEval({"1", "net.xml", "--logits", "logits.csv"}, dir.mPath);
    ASSERT_EQ(eval.mExitCode, 0) << eval.mStdout;
    EXPECT_NE(eval.mStdout.find("samples 4, classes 3"), std::string::npos) << eval.mStdout;
    const std::string logits = readTextFile(dir.path("logits.csv"));
    // rfind with position 0 tests for a prefix. The comparison stops before the first logit, as
    // the logits themselves depend on the weights.
    EXPECT_EQ(logits.rfind("image,label,logit_1,logit_2,logit_3\nimg0.png,1,", 0), 0u) << logits;
}

TEST(ModelImportTest, AFreshClassifierReloadsTheBackboneAndTheNormalisationStaysFixed) {
    TempDir dir;
    writeBinary(dir.path("tiny.safetensors"), safetensorsOf(tinyResNet()));
    // Two iterations with a save every two make the run write net.dat_2 at its end, which the
    // comparisons below read.
    RunResult run = runModel({"import", "tiny.safetensors", "net.xml", "--size", "32", "--batch", "2", "--classes",
                              "2", "--iterations", "2", "--save-every", "2"},
                             dir.mPath);
    ASSERT_EQ(run.mExitCode, 0) << run.mStdout;
    // 41 layers up to the global pool; the model's classifier would be 42 and 43.
    EXPECT_NE(run.mStdout.find("classifier: fresh, 2 classes (FC 44, BIAS 45; no record: ifLoadWeight 1 "
                               "initialises them), replacing the model's 3"),
              std::string::npos)
        << run.mStdout;
    // The fresh head has no weights in the imported file, which is what makes the training run
    // initialise it. Its numbers skip 42 and 43, so it can not be taken for the model's own
    // classifier.
    EXPECT_TRUE(recordOf(dir.path("net.dat"), 44).empty());
    writeImages(dir, "train.txt");
    RunResult train = runVorn({"1", "1", "net.xml"}, dir.mPath);
    ASSERT_EQ(train.mExitCode, 0) << train.mStdout << train.mStderr;
    // Only the new head starts afresh.
    EXPECT_NE(train.mStdout.find("FC.44 re Init Weight\r\nBias.45 re Init Weight.\r\n"), std::string::npos)
        << train.mStdout;
    // These search the whole output, so any new message containing "Conv." or "BN." would fail the
    // test even if no layer was initialised again.
    EXPECT_EQ(train.mStdout.find("Conv."), std::string::npos) << train.mStdout;
    EXPECT_EQ(train.mStdout.find("BN."), std::string::npos) << train.mStdout;
    ASSERT_TRUE(fileExists(dir.path("net.dat_2")));
    // Training moved the backbone but not the input normalisation (learnRate 0).
    EXPECT_EQ(recordOf(dir.path("net.dat_2"), 2), recordOf(dir.path("net.dat"), 2));
    // Shows that the saved file holds trained weights; without it, the unchanged layer 2 could
    // simply mean that no update took place.
    EXPECT_NE(recordOf(dir.path("net.dat_2"), 3), recordOf(dir.path("net.dat"), 3));
    // The head now has a record: 2 classes * 8 inputs = 16 weights.
    EXPECT_EQ(recordOf(dir.path("net.dat_2"), 44).size(), 2u * 8);
}

TEST(ModelImportTest, DamagedOrIncompleteModelsAreNamedAndNothingIsWritten) {
    struct Case {
        const char* mWhat;
        std::string mBytes;
        const char* mMessage;
    };
    // Each variant starts from the complete model and differs in one tensor, so the message can
    // only be about that change.
    std::map<std::string, Shape> noVariance = tinyResNet();
    noVariance.erase("layer2.0.bn1.running_var");
    std::map<std::string, Shape> wrongShape = tinyResNet();
    // safetensorsOf sizes the data from this shape, so the file is consistent in itself and only
    // disagrees with what the network needs.
    wrongShape["layer1.0.conv2.weight"] = {4, 4, 1, 1};
    std::map<std::string, Shape> noProjection = tinyResNet();
    // Stage 3 goes from 8 channels to 8, so this case also shows that the projection is required
    // where the widths alone would not call for one.
    noProjection.erase("layer3.0.downsample.0.weight");
    std::map<std::string, Shape> noStem = tinyResNet();
    noStem.erase("conv1.weight");
    const std::string good = safetensorsOf(tinyResNet());
    // The cuts hit different parts: 5 bytes end inside the 8-byte length, 200 bytes end inside the
    // header, and dropping 4 bytes removes the last float of the last tensor. In "hello, world"
    // the first eight characters are read as a length far beyond the 12 bytes present.
    const Case kCases[] = {
        {"a missing tensor", safetensorsOf(noVariance),
         "vorn-model import: m.safetensors: tensor layer2.0.bn1.running_var is missing"},
        {"a wrong shape", safetensorsOf(wrongShape),
         "vorn-model import: m.safetensors: tensor layer1.0.conv2.weight has shape [4, 4, 1, 1], [4, 4, 3, 3] "
         "expected"},
        {"a missing projection", safetensorsOf(noProjection),
         "vorn-model import: m.safetensors: tensor layer3.0.downsample.0.weight is missing"},
        {"no stem", safetensorsOf(noStem), "vorn-model import: m.safetensors: tensor conv1.weight is missing"},
        {"a truncated header", good.substr(0, 5),
         "vorn-model import: m.safetensors: truncated header: the file has 5 bytes"},
        {"a header length past the file", good.substr(0, 200),
         "vorn-model import: m.safetensors: the header length"},
        {"data cut short", good.substr(0, good.size() - 4), "reach past the end of the data"},
        {"not a model", std::string("hello, world"), "vorn-model import: m.safetensors: the header length"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.mWhat);
        // A new folder per case, so that a file left by one case can not be mistaken for output of
        // the next.
        TempDir dir;
        writeBinary(dir.path("m.safetensors"), c.mBytes);
        RunResult run = runModel({"import", "m.safetensors", "net.xml"}, dir.mPath);
        EXPECT_EQ(run.mExitCode, 1);
        EXPECT_NE(run.mStdout.find(c.mMessage), std::string::npos) << run.mStdout;
        EXPECT_FALSE(fileExists(dir.path("net.xml")));
        EXPECT_FALSE(fileExists(dir.path("net.dat")));
    }
    // Without a classifier the model needs --classes.
    std::map<std::string, Shape> backbone = tinyResNet();
    backbone.erase("fc.weight");
    backbone.erase("fc.bias");
    TempDir dir;
    writeBinary(dir.path("b.safetensors"), safetensorsOf(backbone));
    RunResult headless = runModel({"import", "b.safetensors", "net.xml", "--size", "32"}, dir.mPath);
    EXPECT_EQ(headless.mExitCode, 1);
    EXPECT_NE(headless.mStdout.find("tensor fc.weight is missing"), std::string::npos) << headless.mStdout;
    // The same file is accepted once --classes supplies the head. The layer numbers are again 44
    // and 45, so they do not depend on whether the model brought a classifier.
    RunResult fresh = runModel({"import", "b.safetensors", "net.xml", "--size", "32", "--classes", "4"}, dir.mPath);
    EXPECT_EQ(fresh.mExitCode, 0) << fresh.mStdout;
    EXPECT_NE(fresh.mStdout.find("classifier: fresh, 4 classes (FC 44, BIAS 45; no record: ifLoadWeight 1 "
                                 "initialises them); the model has none"),
              std::string::npos)
        << fresh.mStdout;
    RunResult missing = runModel({"import", "absent.safetensors", "net.xml"}, dir.mPath);
    EXPECT_EQ(missing.mExitCode, 1);
    EXPECT_NE(missing.mStdout.find("vorn-model import: absent.safetensors: can not be opened"), std::string::npos);
}

TEST(ModelImportTest, HelpAndUnusableCommandLines) {
    TempDir dir;
    RunResult help = runModel({"--help"}, dir.mPath);
    EXPECT_EQ(help.mExitCode, 0);
    EXPECT_NE(help.mStdout.find("  import   a ResNet in the safetensors format"), std::string::npos) << help.mStdout;
    RunResult importHelp = runModel({"import", "--help"}, dir.mPath);
    EXPECT_EQ(importHelp.mExitCode, 0);
    EXPECT_EQ(importHelp.mStdout.rfind("usage: vorn-model import [options] model.safetensors conf.xml\n", 0), 0u);
    struct Case {
        std::vector<std::string> mArgs;
        const char* mMessage;
    };
    // No m.safetensors exists in this folder, so the option cases also require the command line to
    // be checked before the model is opened. An empty argument list prints the usage but exits
    // with 1, unlike --help.
    const Case kCases[] = {
        {{}, "usage: vorn-model <subcommand>"},
        {{"inport"}, "vorn-model: unknown subcommand \"inport\""},
        {{"import", "m.safetensors"}, "usage: vorn-model import"},
        {{"import", "m.safetensors", "n.xml", "--size", "0"}, "--size needs a whole number of at least 1, not \"0\""},
        {{"import", "m.safetensors", "n.xml", "--mean", "0.5,0.5"}, "--mean needs three numbers R,G,B"},
        {{"import", "m.safetensors", "n.xml", "--std", "0.2,0,0.2"}, "--std needs positive numbers, not \"0\""},
        {{"import", "m.safetensors", "n.xml", "--colour", "1"}, "vorn-model import: unknown option --colour"},
    };
    for (const Case& c : kCases) {
        RunResult run = runModel(c.mArgs, dir.mPath);
        EXPECT_EQ(run.mExitCode, 1);
        EXPECT_NE(run.mStdout.find(c.mMessage), std::string::npos) << run.mStdout;
    }
}
