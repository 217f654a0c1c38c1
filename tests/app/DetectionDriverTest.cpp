// The detection driver trains on per-epoch copies of the records: the loader augments the copies with their
// images, and the records read at start-up stay as they were read, also after a stop in mid-epoch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/ImageDrivers.h"
#include "config/Network.h"
#include "data/VocSamples.h"
#include "layers/VexFatherLayer.h"
#include "support/RunVorn.h"

namespace {

namespace fs = std::filesystem;

// Eight of the example's scenes, a tiny network (the images shrink to 8 x 8) and maxIterNum 5: two steps
// per epoch, so the run stops in the middle of its third epoch.
struct DriverFolder {
    DriverFolder() {
        const std::string example = VORN_SOURCE_DIR "/examples/detection/VOC2007/";
        for (const char* d : {"VOC2007/JPEGImages", "VOC2007/Annotations", "VOC2007/ImageSets/Main"})
            fs::create_directories(mDir.path(d));
        std::string list;
        for (int k = 1; k <= 8; ++k) {
            char id[16];
            snprintf(id, sizeof(id), "%06d", k);
            fs::copy_file(example + "JPEGImages/" + id + ".jpg", mDir.path(std::string("VOC2007/JPEGImages/") + id + ".jpg"));
            fs::copy_file(example + "Annotations/" + id + ".xml", mDir.path(std::string("VOC2007/Annotations/") + id + ".xml"));
            list += std::string(id) + "\n";
        }
        writeTextFile(mDir.path("VOC2007/ImageSets/Main/train.txt"), list);
        writeTextFile(mDir.path("conf.xml"),
                      "<?xml version=\"1.0\"?>\n<net batchNum=\"4\" weightFile=\"w.dat\" maxIterNum=\"5\" saveIterNum=\"100\" "
                      "minStopError=\"0\" lrBase=\"0.01\" lrDecay=\"1\" lrStep=\"0\" apiMem=\"0.005\" apiParaType=\"CPU\" "
                      "mainParaMem=\"0.02\" mainParaType=\"CPU\" backParaMem=\"0.005\" backParaType=\"CPU\">\n"
                      "<layer Type=\"INPT\"><ID>1</ID><channels>3</channels><height>8</height><width>8</width></layer>\n"
                      "<layer Type=\"MAXPOOL\"><ID>2</ID><inputLayers><inputLayer>1</inputLayer></inputLayers></layer>\n"
                      "<layer Type=\"MAXPOOL\"><ID>3</ID><inputLayers><inputLayer>2</inputLayer></inputLayers></layer>\n"
                      "<layer Type=\"FC\"><ID>4</ID><inputLayers><inputLayer>3</inputLayer></inputLayers>"
                      "<outputNum>85176</outputNum></layer>\n"
                      "<layer Type=\"YOLO3\"><ID>5</ID><inputLayers><inputLayer>4</inputLayer></inputLayers>"
                      "<classNum>3</classNum><LossType>SF</LossType></layer>\n</net>\n");
    }
    TempDir mDir;
};

}  // namespace

TEST(DetectionDriverTest, RecordsReadAtStartUpStayUnchangedByTheAugmentation) {
    DriverFolder folder;
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof(old)), nullptr);
    ASSERT_EQ(chdir(folder.mDir.mPath.c_str()), 0);
    // Seed 10: in every share of one sample the case is 10, a left-right mirror of image and boxes.
    setenv("VORN_SEED", "10", 1);
    testing::internal::CaptureStdout();
    Network* network = buildNetwork("conf.xml", 0);
    ImageEntry* entries = nullptr;
    int n = 0;
    DetectionSample* samples = readVocSamples(&entries, &n, 8, "circle;square;triangle");
    ASSERT_EQ(n, 8);
    std::vector<std::vector<float>> before;
    for (int i = 0; i < n; ++i) before.emplace_back(samples[i].mBoxes, samples[i].mBoxes + 4 * samples[i].mCount);
    trainDetection(network, entries, samples, n);
    std::string printed = testing::internal::GetCapturedStdout();
    unsetenv("VORN_SEED");
    EXPECT_EQ(chdir(old), 0);
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(std::vector<float>(samples[i].mBoxes, samples[i].mBoxes + 4 * samples[i].mCount), before[i]) << i;
    size_t iterations = 0;
    for (size_t at = printed.find("Iteration: ["); at != std::string::npos; at = printed.find("Iteration: [", at + 1))
        ++iterations;
    EXPECT_EQ(iterations, 5u);
    LoaderWaitReport wait = lastLoaderWait();
    EXPECT_EQ(wait.mTakeCount, 5);
    destroyNetwork(network);
    free(entries);
    freeDetectionSamples(samples, n);
}
