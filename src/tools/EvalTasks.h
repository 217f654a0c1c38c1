#pragma once
// vorn-eval's work per task: read the samples the user names, run them through the loaded network in
// inference form, print the task's figures and write the requested files. Every check runs before anything is
// written, and every file is written whole (base/SafeOutput.h).
#include <string>
#include <vector>

struct Network;

struct EvalRequest {
    Network* mNetwork = nullptr;     // built and loaded
    std::string mConfFile;
    std::string mDataFile;           // the sample list or file
    std::string mPredictionsFile;    // empty: none
    std::string mLogitsFile;         // classification: the head's input per sample; empty: none
    std::string mOutDir;             // empty: none (segmentation and detection)
    bool mQuiet = false;             // figures only: no report, no files (a sweep over weight files)
};

struct EvalFigure {
    std::string mName;
    double mValue = 0.0;
};

// The task's headline figures, the first the one to choose a checkpoint by, and whether more of it is better.
struct EvalFigures {
    std::vector<EvalFigure> mFigures;
    bool mHigherIsBetter = true;
};

EvalFigures evalImageClassify(const EvalRequest& request);   // netType 1: accuracy
EvalFigures evalSegmentation(const EvalRequest& request);    // netType 2: mean IoU, pixel accuracy
EvalFigures evalDetection(const EvalRequest& request);       // netType 3: the three mAPs; a VOC tree's image list
EvalFigures evalRegression(const EvalRequest& request);      // netType 4: RMSE (mean over the targets)
EvalFigures evalVectorClassify(const EvalRequest& request);  // netType 5: accuracy
