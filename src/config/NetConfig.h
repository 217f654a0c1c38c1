#pragma once
// Everything the configuration file holds, read in one pass: the training keys, the memory keys and the
// layer list. Every reader opens and parses the file on its own ("can not read xml conf file\r\n" and exit 1
// when it cannot be opened or is not well-formed).
#include <string>
#include <vector>

#include "data/ColourEntry.h"
#include "layers/LayerDesc.h"

struct TrainingKeys {
    int mBatchNum = 0;
    std::string mWeightFile;    // at most 1023 characters are kept
    int mMaxIterNum = 0;
    int mSaveIterNum = 0;
    float mMinStopError = 0.f;
    float mLrBase = 0.f;
    float mLrDecay = 0.f;
    int mLrStep = 0;
};

struct MemoryConfig {
    float mApiMem = 0.f;        // units of 1.024e9 floats
    int mApiIsCpu = 0;          // 1 exactly when the type text is "CPU" in any case
    float mMainParaMem = 0.f;
    int mMainIsCpu = 0;
    float mBackParaMem = 0.f;
    int mBackIsCpu = 0;
};

struct NetConfig {
    TrainingKeys mKeys;
    MemoryConfig mMemory;
    std::vector<LayerDesc> mLayers;  // in file order; every element matched a keyword
};

NetConfig readNetConfig(const char* path);
MemoryConfig readMemoryConfig(const char* path);

// Segmentation colour table: entries of four ints (red, green, blue, class = position). count 0 and an
// empty table when there is no rgbItem.
std::vector<ColourEntry> readColourTable(const char* path);
// The `className` text of the first "SSD" (any case) or "YOLO"-containing (exact case) layer; empty if none.
std::string readClassNames(const char* path);
