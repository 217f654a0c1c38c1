/*
 * Decides whether a weight file fits a network by comparing record headers, never the weights
 * themselves. What the network needs is learned by letting it save into a temporary folder and
 * reading that file back with the same reader used for the user's file. The two lists are then
 * matched by layer ID.
 */
#include "tools/WeightFileCheck.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/RegularFile.h"
#include "config/Network.h"
#include "layers/LayerTable.h"
#include "layers/WeightFile.h"

namespace {

// The header as it lies in the file, read in one piece; mCount floats of 4 bytes follow it.
struct RawHeader {
    int32_t mLayerId;
    int32_t mLayerType;
    int64_t mCount;
};
static_assert(sizeof(RawHeader) == 16, "a record header is 16 bytes");

std::string recordName(const RecordHeaderInfo& r) {
    return "layer ID " + std::to_string(r.mLayerId) + " (" + layerKeyword(r.mLayerType) + ")";
}

}  // namespace

std::string layerKeyword(int typeCode) {
    // The first row with the code gives the keyword; a code in no row still yields a printable
    // name, so damaged or foreign files can be reported.
    for (int i = 0; i < kLayerRowNum; ++i)
        if (kLayerRows[i].mTypeCode == typeCode) return kLayerRows[i].mKeyword;
    return "type " + std::to_string(typeCode);
}

bool readRecordHeaders(const std::string& path, std::vector<RecordHeaderInfo>* records, std::string* problem) {
    records->clear();
    long long size = 0;
    FILE* file = openRegularFile(path, problem, &size);
    if (file == nullptr) return false;
    long long pos = 0;
    bool whole = true;
    while (whole && pos < size) {
        RawHeader header;
        // The size test comes first, so a tail of, say, 10 bytes is reported without being read.
        if (size - pos < static_cast<long long>(sizeof(header)) || fread(&header, sizeof(header), 1, file) != 1) {
            *problem = "is damaged: " + std::to_string(size - pos) + " bytes after record " +
                       std::to_string(records->size()) + " are no whole record header";
            whole = false;
            break;
        }
        pos += static_cast<long long>(sizeof(header));
        // Dividing the remaining bytes avoids the overflow that multiplying a huge count by 4
        // could cause. With 400 bytes left, 100 floats pass and 101 are refused.
        if (header.mCount < 0 || header.mCount > (size - pos) / 4) {
            *problem = "is damaged: record " + std::to_string(records->size() + 1) + " (layer ID " +
                       std::to_string(header.mLayerId) + ") claims " + std::to_string(header.mCount) +
                       " floats, the file has room for " + std::to_string((size - pos) / 4);
            whole = false;
            break;
        }
        // Records before a damaged one stay in the list even though the result is false.
        records->push_back({header.mLayerId, header.mLayerType, header.mCount});
        pos += header.mCount * 4;
        if (fseek(file, static_cast<long>(pos), SEEK_SET) != 0) whole = false;
    }
    fclose(file);
    return whole;
}

std::vector<RecordHeaderInfo> networkRecords(Network* network) {
    namespace fs = std::filesystem;
    // The weight file name is shared state that the probe save replaces, so it is kept here and
    // put back before returning.
    std::string keptName = weightFileName();
    std::string pattern = (fs::temp_directory_path() / "vorn-probe-XXXXXX").string();
    std::vector<RecordHeaderInfo> records;
    // mkdtemp writes the folder's real name over the X's, so pattern names the folder from here
    // on.
    if (mkdtemp(pattern.data()) == nullptr) return records;
    std::string probe = pattern + "/probe";
    setWeightFileName(probe.c_str());
    beginWeightSave(0);
    network->mGraph.saveWeights(0);
    commitWeightSave(0);
    std::string problem;
    // The save with number 0 ends up under the set name plus "_0".
    readRecordHeaders(probe + "_0", &records, &problem);
    std::error_code ignored;
    fs::remove_all(pattern, ignored);
    setWeightFileName(keptName.c_str());
    return records;
}

std::string weightFileMismatch(const std::string& path, Network* network) {
    std::vector<RecordHeaderInfo> held;
    std::string problem;
    if (!readRecordHeaders(path, &held, &problem)) return "weight file " + path + " " + problem;
    std::vector<RecordHeaderInfo> needed = networkRecords(network);
    // A network that saves no records accepts a file without any.
    if (!needed.empty() && held.empty()) return "weight file " + path + " holds no weight record";
    // Only the network's needs are walked, so additional records in the file are no mismatch.
    for (const RecordHeaderInfo& want : needed) {
        const RecordHeaderInfo* found = nullptr;
        // With duplicate layer IDs the first record in the file is the one compared.
        for (const RecordHeaderInfo& r : held)
            if (r.mLayerId == want.mLayerId && found == nullptr) found = &r;
        if (found == nullptr)
            return "weight file " + path + " has no record for " + recordName(want) +
                   ": it was saved by another network";
        if (found->mLayerType != want.mLayerType || found->mCount != want.mCount)
            return "weight file " + path + " does not fit the network: " + recordName(want) + " needs " +
                   std::to_string(want.mCount) + " floats, the file's record is " + layerKeyword(found->mLayerType) +
                   " with " + std::to_string(found->mCount);
    }
    return "";
}
