#pragma once
// The weight file: records of a 16-byte header (layer ID int32, type code int32, float count int64) followed
// by the floats, little-endian, no file header. Saves go to "<name>_<iteration>", loads read "<name>".
//
// A save of one iteration is a session: beginWeightSave starts a fresh temporary file beside the final one
// (created by the first layer that writes, so a network without parameters saves no file), every layer
// appends its records through openWeightFileForSave, and commitWeightSave renames it over the final name, so
// an older file of that name is replaced and a crash never leaves a partial file behind. A write that fails
// spoils the session: its file is removed and an older file of the final name stays.
#include <cstdio>
#include <string>
#include <vector>

class VexFatherLayer;
struct DataBlock;

void setWeightFileName(const char* name);  // at most 1023 characters are kept
const char* weightFileName();              // starts as "vornWeight.dat"

bool beginWeightSave(int iteration);
void commitWeightSave(int iteration);

// Opens the current save file for appending (the session's temporary file; outside a session the file of the
// final name itself); on failure prints "%d Save FILE %s is NULL\n" with the final name and returns null.
FILE* openWeightFileForSave(const VexFatherLayer* layer, int iteration);

struct WeightRecord {
    int mLayerId = 0;
    int mLayerType = 0;
    long long mCount = 0;
    std::vector<float> mValues;
};
// What a search for one layer's record found. A damaged file (a header cut short, a negative count, a count
// past the end, floats that can not be read, or a NaN or infinite float in the layer's record) ends the
// search; mDamage then says what is wrong and where.
struct WeightSearch {
    enum Outcome { kMissing, kOtherCount, kDamaged, kFound };
    Outcome mOutcome = kMissing;
    std::string mDamage;
};
// Searches from the current position for layerId; the first record of that ID decides.
WeightSearch searchWeightRecord(FILE* file, int layerId, long long count, WeightRecord* record);
// The same search: true only when the record was found whole.
bool findWeightRecord(FILE* file, int layerId, long long count, WeightRecord* record);

// The usual slot 11: one record with the layer's ID and type, the floats of the blocks one after the other
// (each made host-accessible while it is written).
void saveWeightRecord(const VexFatherLayer* layer, int iteration, const std::vector<const DataBlock*>& blocks);
void saveWeightValues(const VexFatherLayer* layer, int iteration, const float* values, long long count);
// The usual slot 12: opens the weight file ("%d LOAD FILE %s is NULL\n" when it cannot), finds the layer's
// record with the blocks' total count and fills them in order. A damaged file is named in
// "%d LOAD FILE %s is damaged: <what and where>\n". false: nothing was copied; the layer
// re-initialises and prints its own line.
bool loadWeightRecord(const VexFatherLayer* layer, const std::vector<DataBlock*>& blocks);
bool loadWeightValues(const VexFatherLayer* layer, long long count, std::vector<float>* values);
