#include "app/TrainingMonitor.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "app/LossCurveSvg.h"
#include "base/Fatal.h"
#include "base/FileKind.h"
#include "base/RegularFile.h"
#include "base/SafeOutput.h"

namespace {
constexpr double kRedrawSeconds = 0.1;
constexpr int kAverageWindow = 50;
}  // namespace

const char* TrainingMonitor::header() { return "iteration\tloss\tlearning_rate\tseconds\tsamples_per_second\n"; }

TrainingMonitor::TrainingMonitor(const std::string& logPath, bool append, int batchNum, int maxIterNum, bool progress)
    : mLogPath(logPath), mBatchNum(batchNum), mMaxIterNum(maxIterNum), mProgress(progress && isatty(2) == 1),
      mStart(std::chrono::steady_clock::now()) {
    if (logPath.empty()) return;
    std::string problem;
    mLog = openAppendOutput(logPath, !append, &problem);
    if (mLog == nullptr) fatalError("can not open the log file %s: %s\n", logPath.c_str(), problem.c_str());
    if (append) readEarlierLines();
    if (fseek(mLog, 0, SEEK_END) == 0 && ftell(mLog) == 0) fputs(header(), mLog);
    checkLog(fflush(mLog) == 0);
}

// A continued log keeps its earlier lines in the curve.
void TrainingMonitor::readEarlierLines() {
    std::string problem;
    FILE* earlier = openRegularFile(mLogPath, &problem);
    if (earlier == nullptr) return;
    char text[256];
    while (fgets(text, sizeof(text), earlier) != nullptr) {
        int iteration = 0;
        float loss = 0.f;
        if (sscanf(text, "%d\t%f", &iteration, &loss) == 2) {
            mIterations.push_back(iteration);
            mLosses.push_back(loss);
        }
    }
    fclose(earlier);
}

TrainingMonitor::~TrainingMonitor() {
    if (mLog != nullptr) fclose(mLog);
}

std::string progressText(int iteration, int maxIterNum, float loss, double iterationsPerSecond) {
    char text[160];
    double left = iterationsPerSecond > 0.0 ? (maxIterNum - iteration) / iterationsPerSecond : 0.0;
    snprintf(text, sizeof(text), "iteration %d/%d  loss %f  %.1f it/s  %.1f s left", iteration, maxIterNum, loss,
             iterationsPerSecond, left);
    return text;
}

char* appendFixed(char* out, double value, int decimals) {
    static const long long kPowers[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
    const long long scale = kPowers[decimals];
    if (value < 0) {
        *out++ = '-';
        value = -value;
    }
    long long scaled = std::llrint(value * static_cast<double>(scale));  // to nearest, ties to even
    char digits[24];
    int count = 0;
    long long whole = scaled / scale;
    do {
        digits[count++] = static_cast<char>('0' + whole % 10);
        whole /= 10;
    } while (whole > 0);
    while (count > 0) *out++ = digits[--count];
    if (decimals > 0) {
        *out++ = '.';
        long long fraction = scaled % scale;
        for (int d = decimals - 1; d >= 0; --d) {
            out[d] = static_cast<char>('0' + fraction % 10);
            fraction /= 10;
        }
        out += decimals;
    }
    return out;
}

void TrainingMonitor::afterIteration(int iteration, float loss, const char* lossText, float learnRate) {
    if (mLog == nullptr && !mProgress) return;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
    if (mFirstIteration < 0) mFirstIteration = iteration;
    if (mLog != nullptr) {
        if (learnRate != mRateShown) {
            snprintf(mRateText, sizeof(mRateText), "%g", learnRate);
            mRateShown = learnRate;
        }
        double spent = seconds - mLastSeconds;
        char* end = appendFixed(mLine, iteration, 0);
        *end++ = '\t';
        for (const char* c = lossText; *c != '\0' && *c != '\n' && end < mLine + 64; ++c) *end++ = *c;
        *end++ = '\t';
        for (const char* c = mRateText; *c != '\0'; ++c) *end++ = *c;
        *end++ = '\t';
        end = appendFixed(end, seconds, 6);
        *end++ = '\t';
        end = appendFixed(end, spent > 0.0 ? mBatchNum / spent : 0.0, 1);
        *end++ = '\n';
        const size_t length = static_cast<size_t>(end - mLine);
        checkLog(fwrite(mLine, 1, length, mLog) == length && fflush(mLog) == 0);
        mIterations.push_back(iteration);
        mLosses.push_back(loss);
    }
    mLastSeconds = seconds;
    if (mProgress && seconds - mLastDrawn >= kRedrawSeconds) drawProgress(iteration, loss, seconds);
}

void TrainingMonitor::drawProgress(int iteration, float loss, double seconds) {
    mLastDrawn = seconds;
    double rate = seconds > 0.0 ? (iteration - mFirstIteration + 1) / seconds : 0.0;
    // Carriage return, the text, and the rest of the previous text cleared.
    fprintf(stderr, "\r%s\033[K", progressText(iteration, mMaxIterNum, loss, rate).c_str());
    fflush(stderr);
}

// The first failure is said at once on standard error; the log is not written after it, training goes on.
void TrainingMonitor::checkLog(bool written) {
    if (written || mLog == nullptr) return;
    mFailure = "the log file " + mLogPath + " " + systemText("written", errno);
    fprintf(stderr, "%s; it is not written from here on\n", mFailure.c_str());
    fclose(mLog);
    mLog = nullptr;
}

void TrainingMonitor::afterSave() {
    if (mLogPath.empty()) return;
    std::string problem;
    if (!writeWholeFile(curvePath(), lossCurveSvg(mIterations, mLosses, kAverageWindow), false, &problem)) {
        if (mFailure.empty()) mFailure = "the loss curve can not be written (" + problem + ")";
        fprintf(stderr, "can not write the loss curve %s: %s\n", curvePath().c_str(), problem.c_str());
    }
}

void TrainingMonitor::finish() {
    if (mProgress && mLastDrawn >= 0.0) fputs("\n", stderr);
    afterSave();  // the curve of the whole run
}
