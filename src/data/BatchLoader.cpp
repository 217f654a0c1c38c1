/*
 * Fills batches on worker threads and hands them to the training thread through a buffer of two
 * halves. startLoader divides the batch into fixed shares and starts the threads, and beginEpoch
 * points them at the first batch. From then on takeBatch drives the cycle: it waits until the
 * finished shares add up to a batch, switches halves, moves the position on and wakes the workers.
 * Each job's own lock guards its busy flag, while the loader's state lock guards progress and the
 * failure text.
 */
#include "data/BatchLoader.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "backend/HostThreads.h"
#include "base/Fatal.h"
#include "data/ImageDecode.h"

namespace {

// Records why the entry could not be loaded, unless another worker's failure came first.
void recordLoadFailure(BatchLoader* loader, const ImageEntry& entry, const char* reason) {
    char message[512];
    if (entry.mListLine > 0)
        snprintf(message, sizeof(message), "train.txt line %d: can not read image file %s (%s)\r\n", entry.mListLine,
                 entry.mPath, reason != nullptr ? reason : "unknown");
    else
        snprintf(message, sizeof(message), "can not read image file %s (%s)\r\n", entry.mPath,
                 reason != nullptr ? reason : "unknown");
    std::lock_guard<std::mutex> guard(loader->mStateLock);
    // A non-empty mFailure also ends the wait in takeBatch; the notify at the end of this worker's
    // pass makes the waiting thread look at it.
    if (loader->mFailure.empty()) loader->mFailure = message;
}

// Loads one sample into its batch slot; false (with the failure recorded) when the image can't be read.
bool loadIntoSlot(BatchLoader* loader, const ImageEntry& entry, float* slot) {
    const char* reason = "unknown";
    const int asImage = loader->mMode == LoaderMode::kImages ? 1 : 0;
    float* image = loadImageForNet(entry.mPath, asImage, entry.mHeight, &reason);
    if (image == nullptr) {
        recordLoadFailure(loader, entry, reason);
        return false;
    }
    if (loader->mMode == LoaderMode::kImages) {
        // The amount copied comes from the entry while the slot has room for mFloatsPerSample
        // floats, so the entry's size must match mSize and the loader must have 3 channels.
        memcpy(slot, image, sizeof(float) * static_cast<size_t>(entry.mWidth) * entry.mHeight * 3);
    } else {
        float* classes = colourToClassMap(loader->mSegImg, image, entry.mHeight, entry.mWidth);
        memcpy(slot, classes, sizeof(float) * static_cast<size_t>(loader->mFloatsPerSample));
        free(classes);
    }
    free(image);
    return true;
}

// The first pass runs before the first wait and returns at once unless beginEpoch has already set
// the busy flag. A worker without a share sleeps until the stop: setAllBusy sets its flag too, but
// loaderWorkerStep returns without clearing it, so waiting on the flag alone would make this loop
// spin.
void workerMain(LoaderThread* slot) {
    widenToStartupMask();
    LoaderJob* job = slot->mJob;
    bool hasShare = job->mLoader->mShareCount[job->mWorker] > 0;
    while (slot->mRunning.load() == 1) {
        slot->mRoutine(job);
        std::unique_lock<std::mutex> lock(job->mLock);
        job->mWake.wait(lock, [&] { return slot->mRunning.load() == 0 || (hasShare && job->mBusy == 1); });
    }
}

void setAllBusy(BatchLoader* loader) {
    for (int w = 0; w < loader->mWorkerCount; ++w) {
        LoaderJob& job = loader->mJobs[w];
        {
            // Setting the flag under the lock keeps a worker from testing it, finding 0 and
            // falling asleep just after the notify has passed.
            std::lock_guard<std::mutex> guard(job.mLock);
            job.mBusy = 1;
        }
        job.mWake.notify_one();
    }
}

}  // namespace

// Workers get batchSize / workerCount samples, at least 1, until the batch is used up; a remainder
// then goes to the first workers, one sample each. With 10 samples and 4 workers the shares go
// from 2, 2, 2, 2 to 3, 3, 2, 2 and the offsets are 0, 3, 6, 8. With 3 samples the shares are 1,
// 1, 1, 0. workerCount must not be 0.
void divideBatch(int batchSize, int workerCount, int* shares, int* offsets) {
    int m = batchSize / workerCount;
    int sum = 0;
    int given = 0;
    for (int w = 0; w < workerCount; ++w) shares[w] = 0;
    for (int w = 0; w < workerCount && sum < batchSize; ++w) {
        shares[w] = m > 1 ? m : 1;
        sum += shares[w];
        ++given;
    }
    if (given == workerCount && sum < batchSize) {
        int rest = batchSize - workerCount * m;
        for (int w = 0; w < rest; ++w) shares[w] += 1;
    }
    int offset = 0;
    for (int w = 0; w < workerCount; ++w) {
        offsets[w] = offset;
        offset += shares[w];
    }
}

void startLoader(BatchLoader* loader, int usableCount, int batchSize, const ImageEntry* entries, int channels,
                 int size) {
    loader->mWorkerCount = 4;
    loader->mUsableCount = usableCount;
    loader->mBatchSize = batchSize;
    loader->mShareStart = 0;
    loader->mStride = batchSize;
    loader->mEntries = entries;
    loader->mChannels = channels;
    loader->mSize = size;
    loader->mBoxes = nullptr;
    loader->mAugmentSeeds = nullptr;
    loader->mFloatsPerSample = channels * size * size;
    loader->mFloatsPerBatch = loader->mFloatsPerSample * batchSize;
    loader->mBuffer = static_cast<float*>(hostAlloc(sizeof(float) * 2 * static_cast<size_t>(loader->mFloatsPerBatch)));
    memset(loader->mBuffer, 0, sizeof(float) * 2 * static_cast<size_t>(loader->mFloatsPerBatch));
    int workers = loader->mWorkerCount;
    loader->mThreads = new LoaderThread[workers];
    loader->mShareCount = new int[workers];
    loader->mJobs = new LoaderJob[workers];
    int* offsets = new int[workers];
    divideBatch(batchSize, workers, loader->mShareCount, offsets);
    for (int w = 0; w < workers; ++w) {
        loader->mJobs[w].mWorker = w;
        loader->mJobs[w].mLoader = loader;
        loader->mJobs[w].mOffset = offsets[w];
    }
    delete[] offsets;
    for (int w = 0; w < workers; ++w) {
        LoaderThread& slot = loader->mThreads[w];
        if (slot.mRunning.load() == 1) continue;
        slot.mRoutine = loaderWorkerStep;
        slot.mJob = &loader->mJobs[w];
        // The flag must be 1 before the thread exists, since workerMain leaves its loop as soon as
        // it reads another value.
        slot.mRunning.store(1);
        slot.mHandle = std::thread(workerMain, &slot);
    }
}

// Ends every worker of the loader: a worker in the middle of a pass finishes it first.
static void stopWorkers(BatchLoader* loader) {
    // A loader that was never started has no threads, so its destructor passes through here
    // without touching mJobs.
    if (loader->mThreads == nullptr) return;
    for (int w = 0; w < loader->mWorkerCount; ++w) {
        loader->mThreads[w].mRunning.store(0);
        {
            std::lock_guard<std::mutex> guard(loader->mJobs[w].mLock);  // a worker between its check and its wait
        }
        loader->mJobs[w].mWake.notify_one();
        // After a join the handle is no longer joinable, so a second call, such as the
        // destructor's after a stop, does not join again.
        if (loader->mThreads[w].mHandle.joinable()) loader->mThreads[w].mHandle.join();
    }
}

BatchLoader::~BatchLoader() {
    // Must come first: until they are joined, the workers use the jobs, the shares, the buffer and
    // the colour table freed below.
    stopWorkers(this);
    delete[] mThreads;
    delete[] mJobs;
    delete[] mShareCount;
    free(mBuffer);
    delete mSegImg;
}

// With two processes of batch size 4 and a stride of 8, the second passes shareStart 4 and loads
// the batches at order positions 4, 12, 20 and so on. The start is read by beginEpoch, the stride
// by takeBatch.
void setLoaderShare(BatchLoader* loader, int shareStart, int stride) {
    loader->mShareStart = shareStart;
    loader->mStride = stride;
}

void beginEpoch(BatchLoader* loader) {
    {
        // The state is reset before the busy flags are set, because a woken worker reads the
        // position and the half straight away. The workers must be idle here, which they are once
        // the last batch of the previous epoch has been taken.
        std::lock_guard<std::mutex> guard(loader->mStateLock);
        loader->mLoaded = 0;
        loader->mPosition = loader->mShareStart;
        loader->mFrontHalf = 1;
    }
    setAllBusy(loader);
}

void loaderWorkerStep(LoaderJob* job) {
    BatchLoader* loader = job->mLoader;
    int share = loader->mShareCount[job->mWorker];
    if (share == 0) return;
    {
        std::lock_guard<std::mutex> guard(job->mLock);
        if (job->mBusy == 0) return;
    }
    // While the busy flag is set the driver leaves mPosition, mFrontHalf, mOrder, mEntries, mBoxes and
    // mAugmentSeeds alone.
    float* half = loader->mBuffer + (loader->mFrontHalf == 1 ? 0 : loader->mFloatsPerBatch);
    // The same offset serves the order and the buffer: at mPosition 8 with mOffset 3, order
    // positions 11, 12, ... go to batch slots 3, 4, ...
    int first = loader->mPosition + job->mOffset;
    bool loaded = true;
    for (int i = 0; i < share && loaded; ++i) {
        const ImageEntry& entry = loader->mEntries[loader->mOrder[first + i]];
        loaded = loadIntoSlot(loader, entry, half + static_cast<size_t>(job->mOffset + i) * loader->mFloatsPerSample);
    }
    // Runs once for the whole share, after its last image is loaded; a share cut short by a
    // failure is left as it is.
    if (loaded && loader->mMode == LoaderMode::kImages && loader->mBoxes != nullptr &&
        loader->mAugmentSeeds != nullptr && loader->mAugment != nullptr)
        loader->mAugment(half + static_cast<size_t>(job->mOffset) * loader->mFloatsPerSample, share, loader->mSize,
                         loader->mBoxes, loader->mAugmentSeeds, first);
    {
        // The busy flag has to be cleared before the share is counted. In the reverse order
        // takeBatch could hand out the batch and set the flag for the next one, this worker would
        // then wipe it, and the next takeBatch would wait forever.
        std::lock_guard<std::mutex> guard(job->mLock);
        job->mBusy = 0;
    }
    {
        std::lock_guard<std::mutex> guard(loader->mStateLock);
        // A failed share is counted in full as well. Its failure was recorded earlier in the pass,
        // so takeBatch sees the failure no later than the full count.
        loader->mLoaded += share;
    }
    loader->mBatchDone.notify_one();
}

float* takeBatch(BatchLoader* loader) {
    auto start = std::chrono::steady_clock::now();
    float* handed = nullptr;
    {
        std::unique_lock<std::mutex> lock(loader->mStateLock);
        loader->mBatchDone.wait(
            lock, [loader] { return loader->mLoaded >= loader->mBatchSize || !loader->mFailure.empty(); });
        if (!loader->mFailure.empty()) {
            std::string failure = loader->mFailure;
            // Released before joining: a worker finishing its pass needs this lock to add its
            // share, and holding it here would block both threads.
            lock.unlock();
            stopWorkers(loader);
            fatalError("%s", failure.c_str());
        }
        loader->mPosition += loader->mStride;
        loader->mLoaded = 0;
        // mFrontHalf names the half just filled; switching it sends the workers to the other one
        // while the caller uses this one.
        if (loader->mFrontHalf == 1) {
            loader->mFrontHalf = 0;
            handed = loader->mBuffer;
        } else {
            loader->mFrontHalf = 1;
            handed = loader->mBuffer + loader->mFloatsPerBatch;
        }
    }
    loader->mWaitNanos +=
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
    ++loader->mTakeCount;
    // After the last batch the workers stay asleep until beginEpoch. With 12 usable positions and
    // a stride of 4, the third call moves the position to 12 and wakes nobody.
    if (loader->mPosition < loader->mUsableCount) setAllBusy(loader);
    return handed;
}
