#pragma once
// The weight file: records of a 16-byte header (layer ID int32, type code int32, float count int64) followed
// by the floats, little-endian, no file header. Saves go to "<name>_<iteration>", loads read "<name>".
//
// A save of one iteration is a session: beginWeightSave starts it, the first layer that writes creates the
// temporary beside the final name (base/SafeOutput.h; a network without parameters saves no file), every
// layer appends its records through openWeightFileForSave, and commitWeightSave renames the temporary over
// the final name, so an older file of that name is replaced and a crash never leaves a partial file behind.
// A write that fails spoils the session: its file is removed and an older file of the final name stays.
#include <cstdio>
#include <string>
#include <vector>

class VexFatherLayer;
struct DataBlock;

void setWeightFileName(const char* name);  // at most 1023 characters are kept
const char* weightFileName();              // starts as "vornWeight.dat"
std::string weightSaveName(int iteration); // "<name>_<iteration>", where the save of that iteration goes

bool beginWeightSave(int iteration);
// true when the session's file took its final name (or no layer wrote); false, with problem saying why
// (a full disk, a target that is no regular file), when the save is lost.
bool commitWeightSave(int iteration, std::string* problem = nullptr);

// Opens the current save file for appending (the session's temporary file, which stays open for the next
// layer; outside a session the file of the final name itself, closed by the layer's save); on failure prints
// "%d Save FILE %s is NULL\n" with the final name and returns null.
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
// A weight file that is a FIFO, a device or a directory ends the run, naming it.
bool loadWeightValues(const VexFatherLayer* layer, long long count, std::vector<float>* values);
// How many loads so far found no usable record (the file missing or damaged, the record missing or of
// another count): each such layer re-initialised.
int weightRecordsMissed();
