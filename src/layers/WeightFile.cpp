#include "layers/WeightFile.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "backend/DeviceRuntime.h"
#include "base/Fatal.h"
#include "base/FileKind.h"
#include "base/RegularFile.h"
#include "base/SafeOutput.h"
#include "layers/VexFatherLayer.h"
#include "memory/DataBlock.h"
#include "memory/MemType.h"

namespace {

char gWeightName[1024] = "vornWeight.dat";

// The save session of one iteration. mWriter collects the records in the temporary beside the final name;
// it is opened by the first layer that writes (so an iteration without any parameter layer leaves no file);
// mFailed is set once any write failed, mProblem says why.
struct SaveSession {
    bool mActive = false;
    int mIteration = 0;
    bool mFailed = false;
    std::string mFinalName;
    std::string mProblem;
    WholeFileWriter mWriter;
};
SaveSession gSession;
int gRecordsMissed = 0;

void resetSession() {
    gSession.mWriter.abandon();
    gSession.mActive = false;
    gSession.mIteration = 0;
    gSession.mFailed = false;
    gSession.mFinalName.clear();
    gSession.mProblem.clear();
}

std::string saveName(int iteration) {
    char name[1040];
    snprintf(name, sizeof(name), "%s_%d", gWeightName, iteration);
    return name;
}

struct RecordHeader {
    int32_t mLayerId;
    int32_t mLayerType;
    int64_t mCount;
};
static_assert(sizeof(RecordHeader) == 16, "a record header is 16 bytes");

bool writeHeader(FILE* file, const VexFatherLayer* layer, long long count) {
    RecordHeader header{layer->mLayerId, layer->mLayerType, count};
    return fwrite(&header, sizeof(header), 1, file) == 1;
}

bool inSession(int iteration) { return gSession.mActive && gSession.mIteration == iteration; }

// Ends one layer's writing. The session's file stays open for the next layer; a failed write spoils the
// session, so its file never takes the final name. A file outside a session is closed.
void finishSaveFile(FILE* file, int iteration, bool written) {
    if (inSession(iteration) && file == gSession.mWriter.stream()) {
        if (!written && !gSession.mFailed) {
            gSession.mFailed = true;
            gSession.mProblem = gSession.mFinalName + ".part " + systemText("written", errno);
        }
        return;
    }
    fclose(file);
}

}  // namespace

void setWeightFileName(const char* name) {
    if (name == nullptr) name = "";
    strncpy(gWeightName, name, sizeof(gWeightName) - 1);
    gWeightName[sizeof(gWeightName) - 1] = '\0';
}

const char* weightFileName() { return gWeightName; }

std::string weightSaveName(int iteration) { return saveName(iteration); }

bool beginWeightSave(int iteration) {
    resetSession();
    gSession.mActive = true;
    gSession.mIteration = iteration;
    gSession.mFinalName = saveName(iteration);
    return true;
}

bool commitWeightSave(int iteration, std::string* problem) {
    if (!inSession(iteration)) return true;
    bool saved = !gSession.mFailed;
    std::string why = gSession.mProblem;
    // A temporary that was never created has been reported by every layer's "Save FILE ... is NULL" line.
    if (gSession.mWriter.isOpen()) {
        if (saved) saved = gSession.mWriter.commit(true, &why);
        if (!saved)
            printf("Save FILE %s failed, the weights of iteration %d are not written (%s)\n",
                   gSession.mFinalName.c_str(), iteration, why.c_str());
    }
    if (!saved && problem != nullptr) *problem = why;
    resetSession();
    return saved;
}

FILE* openWeightFileForSave(const VexFatherLayer* layer, int iteration) {
    std::string finalName = saveName(iteration);
    FILE* file = nullptr;
    std::string problem;
    if (inSession(iteration)) {
        // The first layer of the session creates the temporary; the others append after it (also after a
        // failed write: the whole file is dropped at the end). Null once it could not be created.
        if (!gSession.mFailed && !gSession.mWriter.isOpen() && !gSession.mWriter.open(finalName, &problem)) {
            gSession.mFailed = true;
            gSession.mProblem = problem;
        }
        file = gSession.mWriter.stream();
    } else {
        file = openAppendOutput(finalName, false, &problem);  // outside a session: a plain append
    }
    if (file == nullptr) printf("%d Save FILE %s is NULL\n", layer->mLayerId, finalName.c_str());
    return file;
}

int weightRecordsMissed() { return gRecordsMissed; }

WeightSearch searchWeightRecord(FILE* file, int layerId, long long count, WeightRecord* record) {
    WeightSearch result;
    char what[160];
    auto damaged = [&result, &what]() {
        result.mOutcome = WeightSearch::kDamaged;
        result.mDamage = what;
        return result;
    };
    long start = ftell(file);
    if (start < 0 || fseek(file, 0, SEEK_END) != 0) return result;
    long long size = ftell(file);
    if (size < 0 || fseek(file, start, SEEK_SET) != 0) return result;
    long long pos = start;
    for (;;) {
        RecordHeader header;
        if (fread(&header, sizeof(header), 1, file) != 1) {
            if (pos == size) return result;  // the records end where the file ends
            snprintf(what, sizeof(what), "%lld bytes at byte %lld are too few for a record header", size - pos, pos);
            return damaged();
        }
        const long long at = pos;
        pos += static_cast<long long>(sizeof(header));
        // A negative count or one past the end of the file: the file is damaged and the search ends.
        if (header.mCount < 0 || header.mCount > (size - pos) / 4) {
            snprintf(what, sizeof(what), "the record at byte %lld counts %lld floats, %lld bytes remain", at,
                     static_cast<long long>(header.mCount), size - pos);
            return damaged();
        }
        if (header.mLayerId == layerId) {
            if (header.mCount != count) {
                result.mOutcome = WeightSearch::kOtherCount;
                return result;
            }
            record->mLayerId = header.mLayerId;
            record->mLayerType = header.mLayerType;
            record->mCount = header.mCount;
            record->mValues.assign(static_cast<size_t>(count), 0.f);
            size_t got = count > 0 ? fread(record->mValues.data(), sizeof(float), static_cast<size_t>(count), file) : 0;
            if (static_cast<long long>(got) != count) {
                record->mValues.clear();
                snprintf(what, sizeof(what), "the floats of the record at byte %lld can not be read", at);
                return damaged();
            }
            // A NaN or infinite parameter would turn every loss of the run into NaN.
            for (size_t i = 0; i < record->mValues.size(); ++i) {
                if (std::isfinite(record->mValues[i])) continue;
                record->mValues.clear();
                snprintf(what, sizeof(what), "float %lld of the record at byte %lld is not a finite number",
                         static_cast<long long>(i), at);
                return damaged();
            }
            result.mOutcome = WeightSearch::kFound;
            return result;
        }
        if (fseek(file, static_cast<long>(header.mCount * 4), SEEK_CUR) != 0) return result;
        pos += header.mCount * 4;
    }
}

bool findWeightRecord(FILE* file, int layerId, long long count, WeightRecord* record) {
    return searchWeightRecord(file, layerId, count, record).mOutcome == WeightSearch::kFound;
}

void saveWeightRecord(const VexFatherLayer* layer, int iteration, const std::vector<const DataBlock*>& blocks) {
    FILE* file = openWeightFileForSave(layer, iteration);
    if (file == nullptr) return;
    long long total = 0;
    for (const DataBlock* block : blocks) total += block->mCount;
    bool written = writeHeader(file, layer, total);
    for (const DataBlock* block : blocks) {
        if (!written) break;
        if (block->mCount <= 0) continue;
        if (block->mData == nullptr) {
            std::vector<float> zeros(static_cast<size_t>(block->mCount), 0.f);
            written = fwrite(zeros.data(), sizeof(float), zeros.size(), file) == zeros.size();
            continue;
        }
        float* host = mapToHost(block->mData, block->mCount);
        written = fwrite(host, sizeof(float), static_cast<size_t>(block->mCount), file) ==
                  static_cast<size_t>(block->mCount);
        unmapFromHost(block->mData, block->mCount, host);
    }
    finishSaveFile(file, iteration, written);
}

void saveWeightValues(const VexFatherLayer* layer, int iteration, const float* values, long long count) {
    FILE* file = openWeightFileForSave(layer, iteration);
    if (file == nullptr) return;
    bool written = writeHeader(file, layer, count);
    if (written && count > 0)
        written = fwrite(values, sizeof(float), static_cast<size_t>(count), file) == static_cast<size_t>(count);
    finishSaveFile(file, iteration, written);
}

bool loadWeightValues(const VexFatherLayer* layer, long long count, std::vector<float>* values) {
    std::string problem;
    bool refused = false;
    FILE* file = openRegularFile(gWeightName, &problem, nullptr, &refused);
    if (file == nullptr) {
        // A FIFO or a device is never a weight file: reading one would wait or run without end.
        if (refused)
            fatalError("%d LOAD FILE %s %s\n", layer->mLayerId, gWeightName, problem.c_str());
        printf("%d LOAD FILE %s is NULL\n", layer->mLayerId, gWeightName);
        ++gRecordsMissed;
        return false;
    }
    WeightRecord record;
    WeightSearch search = searchWeightRecord(file, layer->mLayerId, count, &record);
    fclose(file);
    if (search.mOutcome == WeightSearch::kDamaged)
        printf("%d LOAD FILE %s is damaged: %s\n", layer->mLayerId, gWeightName, search.mDamage.c_str());
    if (search.mOutcome != WeightSearch::kFound) {
        ++gRecordsMissed;
        return false;
    }
    *values = std::move(record.mValues);
    return true;
}

bool loadWeightRecord(const VexFatherLayer* layer, const std::vector<DataBlock*>& blocks) {
    long long total = 0;
    for (const DataBlock* block : blocks) total += block->mCount;
    std::vector<float> values;
    if (!loadWeightValues(layer, total, &values)) return false;
    long long offset = 0;
    for (DataBlock* block : blocks) {
        if (block->mCount <= 0) continue;
        if (block->mData == nullptr) allocBlock(block);
        copyFloats(block->mData, block->mMemType, 0, values.data() + offset, kMemTypeCpu, 0, block->mCount);
        offset += block->mCount;
    }
    return true;
}
