#pragma once
// Background batch loader: four worker threads decode and preprocess the samples of the next batch into
// one half of a double buffer while the training thread works on the other half. An idle worker sleeps on
// its job's condition variable until a job or the stop wakes it: no timed polling, no wake-ups while idle.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "data/ColourMap.h"
#include "data/ImageList.h"

struct BatchLoader;
struct DetectionSample;

// What a loader delivers per sample: images (3 planes, scaled) or label images turned into class maps.
enum class LoaderMode { kLabelMaps = 0, kImages = 1 };

// One worker's job record. mBusy = 1: a share of the next batch waits to be loaded.
struct LoaderJob {
    int mWorker = 0;
    BatchLoader* mLoader = nullptr;
    std::mutex mLock;       // guards mBusy
    std::condition_variable mWake;  // signalled when mBusy is set or the worker is to stop
    int mBusy = 0;
    int mOffset = 0;        // batch slot of the worker's first sample
};

struct LoaderThread {
    void (*mRoutine)(LoaderJob*) = nullptr;  // one worker pass
    LoaderJob* mJob = nullptr;
    std::atomic<int> mRunning{0};
    std::thread mHandle;
};

// Augments the count images of a share in place (planar, size x size) together with their records
// records[first] ... records[first + count - 1], each image by its seed seeds[first + i].
using DetectionAugmentFn = void (*)(float* images, int count, int size, DetectionSample* records,
                                    const unsigned int* seeds, int first);

struct BatchLoader {
    BatchLoader() = default;
    ~BatchLoader();  // stops and joins every worker, then frees the arrays, the buffer and the colour table
    BatchLoader(const BatchLoader&) = delete;
    BatchLoader& operator=(const BatchLoader&) = delete;

    float* mBuffer = nullptr;          // 2 x mFloatsPerBatch: half 0, then half 1
    LoaderThread* mThreads = nullptr;
    int* mShareCount = nullptr;        // samples of each batch per worker
    LoaderJob* mJobs = nullptr;
    const int* mOrder = nullptr;       // the epoch's sample order, set by the driver; not owned
    const ImageEntry* mEntries = nullptr;  // not owned
    DetectionSample* mBoxes = nullptr;     // detection records in epoch order, or null; not owned
    const unsigned int* mAugmentSeeds = nullptr;  // one per order position, set with mBoxes; not owned
    DetectionAugmentFn mAugment = nullptr; // applied to every share when mBoxes and mAugmentSeeds are set
    std::mutex mStateLock;             // guards mPosition, mLoaded and mFrontHalf
    std::condition_variable mBatchDone;  // signalled whenever mLoaded grows
    ReadSegImg* mSegImg = nullptr;     // colour table of a label-map loader (owned); null otherwise
    LoaderMode mMode = LoaderMode::kLabelMaps;
    int mWorkerCount = 0;
    int mFrontHalf = 0;                // 1: the next batch handed out is half 0
    int mChannels = 0;                 // floats per pixel of a loaded sample: 3 images, 1 class maps
    int mSize = 0;
    int mFloatsPerSample = 0;
    int mFloatsPerBatch = 0;
    int mUsableCount = 0;              // order positions an epoch walks: a multiple of mStride
    int mShareStart = 0;               // order position of the first batch of an epoch
    int mStride = 0;                   // order positions from one batch to the next: mBatchSize unless shared
    int mPosition = 0;                 // order index of the first sample of the batch being loaded
    int mBatchSize = 0;
    int mLoaded = 0;                   // samples of the batch being loaded that are finished
    std::string mFailure;              // the first sample a worker could not load (guarded by mStateLock)
    long long mWaitNanos = 0;          // time takeBatch spent waiting for the workers (training thread)
    int mTakeCount = 0;                // takeBatch calls since startLoader
};

// The loader must be freshly constructed, with mMode (and mSegImg for a label-map loader) set.
void startLoader(BatchLoader* loader, int usableCount, int batchSize, const ImageEntry* entries, int channels,
                 int size);
// For one process of several, each training on its share of every global batch of stride samples: the
// loader's batches start at order positions shareStart, shareStart + stride, ... (usableCount, given to
// startLoader, a multiple of stride). Before the first beginEpoch.
void setLoaderShare(BatchLoader* loader, int shareStart, int stride);
// Starts loading batch 0 of the epoch into half 0; the driver has set mOrder (and mBoxes) before.
void beginEpoch(BatchLoader* loader);
// Waits for the batch being loaded, hands it out (halves 0, 1, 0, ... from beginEpoch on) and starts the
// workers on the next batch in the other half. The floats stay untouched until the next takeBatch returns.
// A sample that a worker could not load stops the run here, on the training thread, once every worker of
// the loader has ended (exit from a worker would tear the process down under the training thread).
float* takeBatch(BatchLoader* loader);

// The division of a batch among workerCount workers: shares and offsets (workerCount entries each).
void divideBatch(int batchSize, int workerCount, int* shares, int* offsets);
// One worker pass: loads the worker's share of the batch at mPosition when its busy flag is set.
void loaderWorkerStep(LoaderJob* job);
