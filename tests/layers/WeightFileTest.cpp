// The weight file: names, record layout, the search by ID and count, damaged files, and save sessions that
// replace older files and never leave a partial file under the final name.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "layers/VexFatherLayer.h"
#include "layers/WeightFile.h"
#include "memory/DataBlock.h"
#include "support/LayerRig.h"
#include "support/RunVorn.h"
#include "support/WeightFileFixture.h"

namespace {

// The caller owns the returned layer and deletes it at the end of its test. Only the ID and the
// type are set, the two layer fields that go into a record header.
VexFatherLayer* fakeLayer(int id, int type = 12) {
    VexFatherLayer* layer = new VexFatherLayer;
    layer->mLayerId = id;
    layer->mLayerType = type;
    return layer;
}

// One record as raw bytes: header (id, type, count) then the floats given (which may be fewer than count).
std::string record(int32_t id, int32_t type, int64_t count, const std::vector<float>& values) {
    // The header fills bytes 0 to 15 and the floats start at byte 16, so a record of 3 floats is
    // 28 bytes long. The count is written as given and never checked against the values, which
    // lets a case build a record that promises more than it holds.
    std::string bytes(16 + 4 * values.size(), '\0');
    std::memcpy(&bytes[0], &id, 4);
    std::memcpy(&bytes[4], &type, 4);
    std::memcpy(&bytes[8], &count, 8);
    // With no values, data() may be null, and memcpy must not be given a null pointer even for 0
    // bytes.
    if (!values.empty()) std::memcpy(&bytes[16], values.data(), 4 * values.size());
    return bytes;
}

// Steps of 0.25 are exact in binary at these sizes, so floats read back from a file can be
// compared with == instead of a tolerance. values(3, 52) gives 52, 52.25, 52.5.
std::vector<float> values(int count, float base) {
    std::vector<float> v(count);
    for (int i = 0; i < count; ++i) v[i] = base + 0.25f * i;
    return v;
}

// Saves one record per layer of the list inside a session, as the training loop does.
void saveSession(int iteration, const std::vector<VexFatherLayer*>& layers, float base) {
    beginWeightSave(iteration);
    for (VexFatherLayer* layer : layers) {
        // Both length and content depend on the ID, so records cannot be mistaken for one another:
        // with base 10, layer 1 saves 2 floats from 11 and layer 3 saves 4 floats from 13.
        std::vector<float> v = values(layer->mLayerId + 1, base + layer->mLayerId);
        saveWeightValues(layer, iteration, v.data(), static_cast<long long>(v.size()));
    }
    commitWeightSave(iteration);
}

// Each test points the weight file at names of its own inside the fixture's folder.
using WeightFileTest = WeightFileFixture;

TEST_F(WeightFileTest, NameStartsAsVornWeightAndSavesAppendTheIteration) {
    setWeightFileName("vornWeight.dat");
    EXPECT_STREQ(weightFileName(), "vornWeight.dat");
    setWeightFileName(mDir.path("net.dat").c_str());
    VexFatherLayer* layer = fakeLayer(7);
    saveSession(1000, {layer}, 0.f);
    saveSession(2000, {layer}, 0.f);
    EXPECT_TRUE(fileExists(mDir.path("net.dat_1000")));
    EXPECT_TRUE(fileExists(mDir.path("net.dat_2000")));
    // The configured name is only a stem for saving; no file is created under it, which is why the
    // load below finds nothing until the name carries a suffix.
    EXPECT_FALSE(fileExists(mDir.path("net.dat")));
    EXPECT_FALSE(fileExists(mDir.path("net.dat_1000.part")));

    // Loading opens the configured name exactly, without a suffix.
    std::vector<float> got;
    testing::internal::CaptureStdout();
    // Layer 7 was saved with 7 + 1 = 8 floats, so 8 is the count a load has to ask for.
    EXPECT_FALSE(loadWeightValues(layer, 8, &got));
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "7 LOAD FILE " + mDir.path("net.dat") + " is NULL\n");
    setWeightFileName(mDir.path("net.dat_2000").c_str());
    EXPECT_TRUE(loadWeightValues(layer, 8, &got));
    EXPECT_EQ(got, values(8, 7.f));
    delete layer;
}

TEST_F(WeightFileTest, RecordOfTwoHundredFloatsIs816BytesWithIdTypeAndCount) {
    setWeightFileName(mDir.path("w").c_str());
    VexFatherLayer* layer = fakeLayer(42, 12);
    LayerRig rig(1 << 12);
    DataBlock weights(150, rig.mMainPool, rig.mBackPool);
    DataBlock bias(50, rig.mMainPool, rig.mBackPool);
    writeBlock(&weights, values(150, 1.f));
    writeBlock(&bias, values(50, -3.f));
    beginWeightSave(5);
    // Both blocks go into one record: the count is 150 + 50 = 200 and the size 16 + 4 * 200 = 816
    // bytes.
    saveWeightRecord(layer, 5, {&weights, &bias});
    commitWeightSave(5);

    std::vector<unsigned char> bytes = readBinaryFile(mDir.path("w_5"));
    // A wrong size ends the test here, before the byte comparison could print two long unreadable
    // strings.
    ASSERT_EQ(bytes.size(), 816u);
    std::vector<float> expected = values(150, 1.f);
    std::vector<float> tail = values(50, -3.f);
    expected.insert(expected.end(), tail.begin(), tail.end());
    std::string want = record(42, 12, 200, expected);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), want);

    // And back into blocks, in order.
    setWeightFileName(mDir.path("w_5").c_str());
    // The sizes of the target blocks decide where the 200 floats are split: the first 150 go to
    // w2, the other 50 to b2.
    DataBlock w2(150, rig.mMainPool, rig.mBackPool), b2(50, rig.mMainPool, rig.mBackPool);
    ASSERT_TRUE(loadWeightRecord(layer, {&w2, &b2}));
    EXPECT_EQ(readBlock(&w2), values(150, 1.f));
    EXPECT_EQ(readBlock(&b2), values(50, -3.f));
    delete layer;
}

// One file image with the record asked for and the expected result. mValues stays empty for each
// outcome but kFound, and mDamage stays "" unless the outcome is kDamaged.
struct FindCase {
    const char* mName;
    std::string mFile;
    int mId;
    long long mCount;
    WeightSearch::Outcome mOutcome;
    std::vector<float> mValues;
    const char* mDamage = "";  // what a damaged file is said to have, and where
};

TEST_F(WeightFileTest, FindsRecordsByIdAndCountAndStopsAtDamage) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<float> a = {1, 2, 3}, b = {4, 5}, c = {6, 7, 8, 9};
    using S = WeightSearch;
    // Offsets in the messages follow from the record sizes: after the 28 bytes of record 1 the
    // next header starts at byte 28. The remaining bytes are counted behind the header, so 2
    // floats leave 8. A count that is negative or too large ends the search even in a record of
    // another ID, because the next record is found through it. 1 << 30 floats take 2^32 bytes, a
    // size that wraps to 0 in 32-bit arithmetic.
    const FindCase cases[] = {
        {"first record", record(1, 12, 3, a) + record(3, 3, 2, b), 1, 3, S::kFound, a},
        {"skips to a later record", record(1, 12, 3, a) + record(3, 3, 2, b), 3, 2, S::kFound, b},
        {"ID not in the file", record(1, 12, 3, a) + record(3, 3, 2, b), 2, 2, S::kMissing, {}},
        {"same ID, other count", record(1, 12, 3, a), 1, 4, S::kOtherCount, {}},
        {"first of two same-ID records decides", record(5, 12, 3, a) + record(5, 12, 4, c), 5, 4, S::kOtherCount, {}},
        {"type code is not compared", record(9, 77, 2, b), 9, 2, S::kFound, b},
        {"floats cut short", record(1, 12, 3, a) + record(2, 12, 4, {6, 7}), 2, 4, S::kDamaged, {},
         "the record at byte 28 counts 4 floats, 8 bytes remain"},
        {"header cut short", record(1, 12, 3, a) + std::string(10, '\x01'), 2, 4, S::kDamaged, {},
         "10 bytes at byte 28 are too few for a record header"},
        {"negative count ends the search", record(1, 12, -2, {}) + record(2, 12, 2, b), 2, 2, S::kDamaged, {},
         "the record at byte 0 counts -2 floats, 24 bytes remain"},
        {"count past the end ends the search", record(1, 12, 1 << 30, {}) + record(2, 12, 2, b), 2, 2, S::kDamaged, {},
         "the record at byte 0 counts 1073741824 floats, 24 bytes remain"},
        {"NaN in the record", record(1, 12, 3, {1, nan, 3}), 1, 3, S::kDamaged, {},
         "float 1 of the record at byte 0 is not a finite number"},
        {"infinity after another layer's record", record(4, 12, 1, {0}) + record(1, 12, 3, {1, 2, -inf}), 1, 3,
         S::kDamaged, {}, "float 2 of the record at byte 20 is not a finite number"},
        {"NaN in another layer's record is not read", record(4, 12, 1, {nan}) + record(1, 12, 3, a), 1, 3, S::kFound, a},
        {"empty file", "", 1, 3, S::kMissing, {}},
    };
    for (const FindCase& t : cases) {
        SCOPED_TRACE(t.mName);
        writeTextFile(mDir.path("f"), t.mFile);
        FILE* file = fopen(mDir.path("f").c_str(), "rb");
        ASSERT_NE(file, nullptr);
        // A new record for each case starts empty, so the comparison with an empty mValues also
        // shows that a failed search hands out no floats.
        WeightRecord got;
        WeightSearch search = searchWeightRecord(file, t.mId, t.mCount, &got);
        EXPECT_EQ(search.mOutcome, t.mOutcome);
        EXPECT_EQ(search.mDamage, t.mDamage);
        EXPECT_EQ(got.mValues, t.mValues);
        if (t.mOutcome == S::kFound) {
            EXPECT_EQ(got.mLayerId, t.mId);
            EXPECT_EQ(got.mCount, t.mCount);
        }
        // The search has moved the file position, and the second lookup has to start at byte 0
        // again. It reports found or not, so missing, other count and damaged all become false.
        rewind(file);
        EXPECT_EQ(findWeightRecord(file, t.mId, t.mCount, &got), t.mOutcome == S::kFound);
        fclose(file);
    }
}

TEST_F(WeightFileTest, LoadingNamesADamagedFileAndCopiesNothing) {
    // The good record of layer 4 takes 16 + 4 = 20 bytes. The search for layer 1 steps over it and
    // meets the 3 stray bytes at byte 20, too few for the 16 of a header.
    writeTextFile(mDir.path("f"), record(4, 12, 1, {0}) + "abc");
    setWeightFileName(mDir.path("f").c_str());
    VexFatherLayer* layer = fakeLayer(1);
    std::vector<float> loaded;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(loadWeightValues(layer, 3, &loaded));
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "1 LOAD FILE " + mDir.path("f") + " is damaged: 3 bytes at byte 20 are too few for a record header\n");
    EXPECT_TRUE(loaded.empty());
    delete layer;
}

TEST_F(WeightFileTest, LayersOneAndThreeLoadFromAFileOfOneAndThree) {
    setWeightFileName(mDir.path("w").c_str());
    VexFatherLayer* one = fakeLayer(1);
    VexFatherLayer* two = fakeLayer(2);
    VexFatherLayer* three = fakeLayer(3);
    // Layer 2 is left out of the file. Records are matched by ID and not by position, so layer 3
    // still finds its own although it is the second record.
    saveSession(4, {one, three}, 10.f);
    setWeightFileName(mDir.path("w_4").c_str());
    std::vector<float> got;
    EXPECT_TRUE(loadWeightValues(one, 2, &got));
    EXPECT_EQ(got, values(2, 11.f));
    EXPECT_FALSE(loadWeightValues(two, 3, &got));
    EXPECT_TRUE(loadWeightValues(three, 4, &got));
    EXPECT_EQ(got, values(4, 13.f));
    for (VexFatherLayer* layer : {one, two, three}) delete layer;
}

TEST_F(WeightFileTest, ASecondSaveOfTheSameIterationReplacesTheFile) {
    setWeightFileName(mDir.path("w").c_str());
    VexFatherLayer* one = fakeLayer(1);
    VexFatherLayer* two = fakeLayer(2);
    // A stale file of that name from an earlier run, and the run's own first save.
    writeTextFile(mDir.path("w_3"), record(1, 12, 2, {99, 99}));
    saveSession(3, {one, two}, 0.f);
    // The second session has to replace the first one's file and not append to it: only the values
    // from base 50 may remain, 24 bytes for layer 1 and 28 for layer 2.
    saveSession(3, {one, two}, 50.f);
    std::vector<unsigned char> bytes = readBinaryFile(mDir.path("w_3"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()),
              record(1, 12, 2, values(2, 51.f)) + record(2, 12, 3, values(3, 52.f)));
    delete one;
    delete two;
}

TEST_F(WeightFileTest, ASaveThatNeverCommitsLeavesNoFileUnderTheFinalName) {
    setWeightFileName(mDir.path("w").c_str());
    VexFatherLayer* layer = fakeLayer(1);
    writeTextFile(mDir.path("w_8"), "older");
    beginWeightSave(8);
    std::vector<float> v = values(4, 0.f);
    // Until the commit, saved values must not show under the final name, so w_8 is compared with
    // its old text while the session is still open.
    saveWeightValues(layer, 8, v.data(), 4);
    // The process dies here: the final name still holds the older file only.
    EXPECT_EQ(readTextFile(mDir.path("w_8")), "older");
    beginWeightSave(9);  // the next session starts clean
    commitWeightSave(9);
    // No layer saved anything in session 9, so its commit creates no file. A w_9 here would mean
    // that the record left over from session 8 had slipped into it.
    EXPECT_FALSE(fileExists(mDir.path("w_9")));
    delete layer;
}

// Runs in the death-test child: files may not grow past 64 bytes, so the second record's write fails.
[[noreturn]] void saveIntoAFullDisk(const std::string& dir) {
    // A death test matches its pattern against stderr only, while the save messages go to stdout,
    // so stdout is pointed at stderr.
    dup2(2, 1);
    // By default SIGXFSZ kills the process at the size limit. Ignored, it lets the write return an
    // error, which is the path under test.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{64, 64};
    // The limit holds for the whole process, and lowering the hard limit cannot be undone without
    // privileges, so this must run in the child.
    setrlimit(RLIMIT_FSIZE, &limit);
    VexFatherLayer first;
    VexFatherLayer second;
    first.mLayerId = 1;
    second.mLayerId = 2;
    // The first record is 16 + 16 = 32 bytes and fits into 64; the second needs 16 + 4 * 4096 =
    // 16400 and cannot.
    std::vector<float> small(4, 1.f);
    std::vector<float> large(4096, 2.f);
    beginWeightSave(2);
    saveWeightValues(&first, 2, small.data(), 4);
    saveWeightValues(&second, 2, large.data(), 4096);
    commitWeightSave(2);
    bool kept = readTextFile(dir + "/w_2") == "older" && !fileExists(dir + "/w_2.part");
    // The exit code carries the file checks to the parent, 3 meaning that a check failed. exit
    // also flushes stdout, so a buffered message still reaches the pattern match.
    exit(kept ? 0 : 3);
}

TEST_F(WeightFileTest, AFailedWriteKeepsTheOlderFileAndRemovesThePartialOne) {
    setWeightFileName(mDir.path("w").c_str());
    writeTextFile(mDir.path("w_2"), "older");
    EXPECT_EXIT(saveIntoAFullDisk(mDir.mPath), testing::ExitedWithCode(0), "Save FILE .*w_2 failed");
}

TEST_F(WeightFileTest, AnUnopenableSaveFilePrintsTheLayerAndTheName) {
    // The folder "missing" is not created, so opening the save file fails. The message names the
    // final file w_1 and not a .part name.
    setWeightFileName(mDir.path("missing/w").c_str());
    VexFatherLayer* layer = fakeLayer(6);
    std::vector<float> v = values(2, 0.f);
    testing::internal::CaptureStdout();
    beginWeightSave(1);
    saveWeightValues(layer, 1, v.data(), 2);
    commitWeightSave(1);
    fflush(stdout);
    // The comparison is exact, so the commit after the failed open must not print a second line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "6 Save FILE " + mDir.path("missing/w_1") + " is NULL\n");
    EXPECT_FALSE(fileExists(mDir.path("missing/w_1")));
    delete layer;
}

}  // namespace
