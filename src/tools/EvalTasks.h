#pragma once
// vorn-eval's work per task: read the samples the user names, run them through the loaded network in
// inference form, print the task's figures and write the requested files. Every check runs before anything is
// written, and every file is written whole (base/SafeOutput.h).
#include <string>

struct Network;

struct EvalRequest {
    Network* mNetwork = nullptr;     // built and loaded
    std::string mConfFile;
    std::string mDataFile;           // the sample list or file
    std::string mPredictionsFile;    // empty: none
    std::string mLogitsFile;         // classification: the head's input per sample; empty: none
    std::string mOutDir;             // empty: none (segmentation only)
};

void evalImageClassify(const EvalRequest& request);   // netType 1
void evalSegmentation(const EvalRequest& request);    // netType 2
void evalDetection(const EvalRequest& request);       // netType 3: the data file is a VOC tree's image list
void evalRegression(const EvalRequest& request);      // netType 4
void evalVectorClassify(const EvalRequest& request);  // netType 5
