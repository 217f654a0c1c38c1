#pragma once
// What the trainer shows and keeps besides its standard output: with a log file, one tab-separated line per
// iteration (iteration, loss, learning rate, seconds since start, samples per second), flushed at every
// line, and at every save the loss curve as "<log>.svg" beside it; while standard error is a terminal, a
// one-line progress display there (iteration, loss, rate, time left to maxIterNum), redrawn at most ten
// times a second. The log is opened only when its path names a regular file or nothing (never through a
// symbolic link); the curve is written whole (base/SafeOutput.h).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

class TrainingMonitor {
public:
    // logPath empty: no log. append: a resumed run continues the file (the header only when it is new).
    TrainingMonitor(const std::string& logPath, bool append, int batchNum, int maxIterNum, bool progress);
    ~TrainingMonitor();
    TrainingMonitor(const TrainingMonitor&) = delete;
    TrainingMonitor& operator=(const TrainingMonitor&) = delete;

    // lossText: the loss as the iteration line printed it (up to its line end), so both read the same.
    void afterIteration(int iteration, float loss, const char* lossText, float learnRate);
    void afterSave();   // rewrites the loss curve
    void finish();      // ends the progress line and draws the whole run's curve
    // Empty while the log and its curve have been written; otherwise what failed first (said on standard
    // error when it happened), so that the run can end with exit 1.
    const std::string& failure() const { return mFailure; }

    // The log's first line.
    static const char* header();
    std::string curvePath() const { return mLogPath + ".svg"; }

private:
    void drawProgress(int iteration, float loss, double seconds);
    void readEarlierLines();
    void checkLog(bool written);

    std::string mLogPath;
    FILE* mLog = nullptr;
    int mBatchNum;
    int mMaxIterNum;
    bool mProgress;
    std::chrono::steady_clock::time_point mStart;
    double mLastSeconds = 0.0;      // time of the previous iteration's line
    double mLastDrawn = -1.0;       // time of the last progress redraw
    int mFirstIteration = -1;       // of this process (a resumed run starts late)
    std::vector<int> mIterations;   // for the curve
    std::vector<float> mLosses;
    char mLine[192];
    float mRateShown = -1.f;        // the learning rate whose text mRateText holds
    char mRateText[32] = {};
    std::string mFailure;
};

// Appends value (finite, below 1e12 in magnitude) with decimals (0 ... 8) digits after the point, rounded to
// nearest with ties to even as "%.*f" rounds; where value x 10^decimals is not exact in double the last digit
// can differ from printf's. Returns the new end. printf's formatting costs more than the rest of a log line.
char* appendFixed(char* out, double value, int decimals);

// The progress display's text: "iteration 12/100  loss 0.500000  16.0 it/s  5.5 s left".
std::string progressText(int iteration, int maxIterNum, float loss, double iterationsPerSecond);
