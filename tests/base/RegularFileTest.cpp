// Inputs are read only from regular files: a FIFO (which no one writes: the open must not wait), a device
// (which never ends) and a directory are refused by name and kind, a missing file is told apart, and a
// whole-file read never takes more than its limit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "base/RegularFile.h"
#include "support/RunVorn.h"

namespace {

struct InputCase {
    const char* mName;
    std::function<std::string(const TempDir& dir)> mMake;  // the path to read
    bool mRefused;     // found, but no regular file
    const char* mProblem;
};

const InputCase kInputCases[] = {
    {"FIFO",
     [](const TempDir& d) {
         EXPECT_EQ(mkfifo(d.path("fifo").c_str(), 0600), 0);
         return d.path("fifo");
     },
     true, "is a FIFO, not a regular file"},
    {"CharacterDevice", [](const TempDir&) { return std::string("/dev/zero"); }, true,
     "is a character device, not a regular file"},
    {"Directory", [](const TempDir& d) { return d.mPath; }, true, "is a directory, not a regular file"},
    {"LinkToADevice",
     [](const TempDir& d) {
         EXPECT_EQ(symlink("/dev/zero", d.path("link").c_str()), 0);
         return d.path("link");
     },
     true, "is a character device, not a regular file"},
    {"Missing", [](const TempDir& d) { return d.path("nothere"); }, false,
     "can not be opened: No such file or directory"},
};

class RegularFileTest : public testing::TestWithParam<InputCase> {};

TEST_P(RegularFileTest, OnlyARegularFileIsOpened) {
    const InputCase& t = GetParam();
    TempDir dir;
    const std::string path = t.mMake(dir);
    std::string problem;
    bool refused = !t.mRefused;
    EXPECT_EQ(openRegularFile(path, &problem, nullptr, &refused), nullptr);
    EXPECT_EQ(problem, t.mProblem);
    EXPECT_EQ(refused, t.mRefused);
    std::string bytes;
    problem.clear();
    EXPECT_FALSE(readRegularFile(path, 1 << 20, &bytes, &problem, &refused));
    EXPECT_EQ(problem, t.mProblem);
    EXPECT_EQ(refused, t.mRefused);
    EXPECT_TRUE(bytes.empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, RegularFileTest, testing::ValuesIn(kInputCases),
                         [](const testing::TestParamInfo<InputCase>& info) { return info.param.mName; });

TEST(RegularFile, AFileIsReadWholeUpToItsLimit) {
    TempDir dir;
    writeTextFile(dir.path("f"), "0123456789");
    std::string bytes, problem;
    long long size = 0;
    FILE* file = openRegularFile(dir.path("f"), &problem, &size);
    ASSERT_NE(file, nullptr) << problem;
    fclose(file);
    EXPECT_EQ(size, 10);
    EXPECT_TRUE(readRegularFile(dir.path("f"), 10, &bytes, &problem));
    EXPECT_EQ(bytes, "0123456789");
    bool refused = false;
    EXPECT_FALSE(readRegularFile(dir.path("f"), 9, &bytes, &problem, &refused));
    EXPECT_EQ(problem, "is 10 bytes long, more than the 9 bytes such a file can have");
    EXPECT_TRUE(refused);
}

}  // namespace
