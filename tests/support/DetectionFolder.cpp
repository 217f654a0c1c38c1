/*
 * Builds the input of a small detection run on disk: a VOC2007 image tree copied from the example
 * in the source tree, and a matching conf.xml. The constructor fills its own temporary folder
 * through copyDetectionScenes, which also works alone on a folder the caller owns.
 */
#include "support/DetectionFolder.h"

#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

// The folders come first because copy_file does not create parents. It throws when a source is
// absent or the target already exists, so scenes must not exceed the example's and a folder can be
// filled only once.
void copyDetectionScenes(const TempDir& dir, int scenes) {
    const std::string example = VORN_SOURCE_DIR "/examples/detection/VOC2007/";
    for (const char* d : {"VOC2007/JPEGImages", "VOC2007/Annotations", "VOC2007/ImageSets/Main"})
        fs::create_directories(dir.path(d));
    std::string list;
    for (int k = 1; k <= scenes; ++k) {
        char id[16];
        // Six digits with leading zeros match the example's file names: scene 7 is 000007.
        snprintf(id, sizeof(id), "%06d", k);
        for (const std::string& file : {std::string("JPEGImages/") + id + ".jpg", std::string("Annotations/") + id + ".xml"})
            fs::copy_file(example + file, dir.path("VOC2007/" + file));
        // The list holds bare ids, without folder or extension.
        list += std::string(id) + "\n";
    }
    writeTextFile(dir.path("VOC2007/ImageSets/Main/train.txt"), list);
}

DetectionFolder::DetectionFolder(int scenes, int batchNum, int maxIterNum, int saveIterNum) {
    copyDetectionScenes(mDir, scenes);
    // The layers form a chain in which each inputLayer names the ID before it, so inserting one
    // means renumbering its consumer. No w.dat is put in the folder.
    writeTextFile(mDir.path("conf.xml"),
                  "<?xml version=\"1.0\"?>\n<net batchNum=\"" + std::to_string(batchNum) +
                      "\" weightFile=\"w.dat\" maxIterNum=\"" + std::to_string(maxIterNum) + "\" saveIterNum=\"" +
                      std::to_string(saveIterNum) +
                      "\" minStopError=\"0\" lrBase=\"0.01\" lrDecay=\"1\" lrStep=\"0\" apiMem=\"0.005\" "
                      "apiParaType=\"CPU\" mainParaMem=\"0.02\" mainParaType=\"CPU\" backParaMem=\"0.005\" "
                      "backParaType=\"CPU\">\n"
                      "<layer Type=\"INPT\"><ID>1</ID><channels>3</channels><height>8</height><width>8</width></layer>\n"
                      "<layer Type=\"MAXPOOL\"><ID>2</ID><inputLayers><inputLayer>1</inputLayer></inputLayers></layer>\n"
                      "<layer Type=\"MAXPOOL\"><ID>3</ID><inputLayers><inputLayer>2</inputLayer></inputLayers></layer>\n"
                      "<layer Type=\"FC\"><ID>4</ID><inputLayers><inputLayer>3</inputLayer></inputLayers>"
                      "<outputNum>85176</outputNum></layer>\n"
                      "<layer Type=\"YOLO3\"><ID>5</ID><inputLayers><inputLayer>4</inputLayer></inputLayers>"
                      "<classNum>3</classNum><LossType>SF</LossType>"
                      "<className>circle;square;triangle</className></layer>\n</net>\n");
}
