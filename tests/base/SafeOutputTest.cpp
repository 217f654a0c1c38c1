// Whole-file and appending writes against what a hostile folder may hold under the target's name or the
// temporary's: a device, a FIFO, a directory, a symbolic link planted at "<name>.part" or at the name itself,
// a read-only folder. Nothing is ever written through a link or over anything but a regular file, a refusal
// names the file, and what was there before stays as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/SafeOutput.h"
#include "support/RunVorn.h"

namespace {

// One state of the folder and what a write to "out" in it must lead to. Both suites below share
// these rows, so a new row must hold for appending too unless its name mentions the temporary.
struct TargetCase {
    const char* mName;
    std::function<void(const TempDir& dir)> mPlant;  // what the folder holds before the write
    bool mWritten;                                  // the write succeeds and "out" then holds the new bytes
    // Begins with the bare file name, because the tests put it through dir.path() to get the full
    // path the message must contain. It stays empty when the write succeeds.
    const char* mProblem;                           // part of the refusal, when it is refused
    std::function<void(const TempDir& dir)> mAfter; // checks that what was planted is unharmed
};

// Both names are relative to the folder. A failed ASSERT leaves this helper alone, not the test
// that called it.
void plantLink(const TempDir& dir, const std::string& at, const std::string& to) {
    ASSERT_EQ(symlink(dir.path(to).c_str(), dir.path(at).c_str()), 0);
}

const TargetCase kTargetCases[] = {
    {"nothing there", [](const TempDir&) {}, true, "", [](const TempDir&) {}},
    {"an older regular file", [](const TempDir& d) { writeTextFile(d.path("out"), "older"); }, true, "",
     [](const TempDir&) {}},
    {"a file left at the temporary's name by a run that died",
     [](const TempDir& d) { writeTextFile(d.path("out.part"), "half"); }, true, "", [](const TempDir&) {}},
    {"a symbolic link planted at the temporary's name",
     [](const TempDir& d) {
         // The victim has known contents, so bytes written through the link would show up in it.
         writeTextFile(d.path("victim"), "precious");
         plantLink(d, "out.part", "victim");
     },
     true, "", [](const TempDir& d) { EXPECT_EQ(readTextFile(d.path("victim")), "precious"); }},
    {"a directory at the target",
     [](const TempDir& d) { ASSERT_EQ(mkdir(d.path("out").c_str(), 0755), 0); }, false,
     "out is a directory, not a regular file", [](const TempDir& d) {
         struct stat seen;
         EXPECT_TRUE(stat(d.path("out").c_str(), &seen) == 0 && S_ISDIR(seen.st_mode));
     }},
    {"a FIFO at the target", [](const TempDir& d) { ASSERT_EQ(mkfifo(d.path("out").c_str(), 0600), 0); }, false,
     "out is a FIFO, not a regular file", [](const TempDir& d) {
         // lstat looks at the entry itself and does not open it, so a FIFO without a writer can
         // not block the check.
         struct stat seen;
         EXPECT_TRUE(lstat(d.path("out").c_str(), &seen) == 0 && S_ISFIFO(seen.st_mode));
     }},
    {"a symbolic link at the target",
     [](const TempDir& d) {
         writeTextFile(d.path("victim"), "precious");
         plantLink(d, "out", "victim");
     },
     false, "out is a symbolic link, not a regular file",
     [](const TempDir& d) { EXPECT_EQ(readTextFile(d.path("victim")), "precious"); }},
    {"a directory at the temporary's name",
     [](const TempDir& d) { ASSERT_EQ(mkdir(d.path("out.part").c_str(), 0755), 0); }, false,
     "out.part is a directory, not a regular file; it is left as it is", [](const TempDir&) {}},
};

// GoogleTest takes letters, digits and underscores in a parameter's name and wants each name once.
// Spaces and apostrophes are therefore dropped: "nothing there" becomes "nothingthere". Two rows
// that differ in punctuation alone would clash.
std::string caseName(const testing::TestParamInfo<TargetCase>& info) {
    std::string name;
    for (const char* c = info.param.mName; *c != '\0'; ++c)
        if (isalnum(static_cast<unsigned char>(*c))) name += *c;
    return name;
}

// An appending writer has no temporary: the cases about what lies at the temporary's name are not its own.
std::vector<TargetCase> appendCases() {
    std::vector<TargetCase> cases;
    // The choice goes by the wording of mName. Three of the eight rows mention the temporary and
    // drop out, five remain, so rewording a row can move it in or out of the append suite.
    for (const TargetCase& c : kTargetCases)
        if (std::string(c.mName).find("temporary") == std::string::npos) cases.push_back(c);
    return cases;
}

class SafeOutputTest : public testing::TestWithParam<TargetCase> {};
class AppendOutputTest : public testing::TestWithParam<TargetCase> {};

TEST_P(SafeOutputTest, WholeFileGoesOnlyOverARegularFileOrNothing) {
    const TargetCase& t = GetParam();
    TempDir dir;
    t.mPlant(dir);
    std::string problem;
    const bool written = writeWholeFile(dir.path("out"), "new bytes", true, &problem);
    EXPECT_EQ(written, t.mWritten) << problem;
    if (t.mWritten) {
        EXPECT_EQ(readTextFile(dir.path("out")), "new bytes");
        // After a success the temporary must be gone, also in the rows that planted a file or a
        // link under its name.
        EXPECT_FALSE(fileExists(dir.path("out.part")));
    } else {
        // For the FIFO row this looks for the folder's path followed by "out is a FIFO, not a
        // regular file", which proves that the refusal names the full path.
        EXPECT_NE(problem.find(dir.path(t.mProblem)), std::string::npos) << problem;
    }
    t.mAfter(dir);
}

TEST_P(AppendOutputTest, AppendingGoesOnlyIntoARegularFileOrNothing) {
    const TargetCase& t = GetParam();
    const std::string name = t.mName;
    TempDir dir;
    t.mPlant(dir);
    std::string problem;
    FILE* file = openAppendOutput(dir.path("out"), false, &problem);
    EXPECT_EQ(file != nullptr, t.mWritten) << problem;
    if (file != nullptr) {
        fputs("+new", file);
        fclose(file);
        // Of the rows that can be appended to, one starts with contents: there the result is
        // "older+new", and with nothing there it is "+new". The comparison repeats the row's
        // mName, so both must change together.
        const std::string before = name == "an older regular file" ? "older" : "";
        EXPECT_EQ(readTextFile(dir.path("out")), before + "+new");
    } else {
        EXPECT_NE(problem.find(dir.path(t.mProblem)), std::string::npos) << problem;
    }
    // Runs after a refusal and after a success alike, since the planted link's victim has to
    // survive a write that worked.
    t.mAfter(dir);
}

INSTANTIATE_TEST_SUITE_P(Folders, SafeOutputTest, testing::ValuesIn(kTargetCases), caseName);
INSTANTIATE_TEST_SUITE_P(Folders, AppendOutputTest, testing::ValuesIn(appendCases()), caseName);

TEST(SafeOutput, ACharacterDeviceIsNeverReplaced) {
    std::string problem;
    EXPECT_FALSE(writeWholeFile("/dev/null", "csv", true, &problem));
    EXPECT_EQ(problem, "/dev/null is a character device, not a regular file");
    struct stat seen;
    ASSERT_EQ(stat("/dev/null", &seen), 0);
    // Looks at the device again after the refused write: a writer that renamed a finished file
    // over the name would leave a regular file here.
    EXPECT_TRUE(S_ISCHR(seen.st_mode));
    EXPECT_EQ(openAppendOutput("/dev/null", false, &problem), nullptr);
}

TEST(SafeOutput, RestartEmptiesTheFileAppendingKeepsIt) {
    TempDir dir;
    writeTextFile(dir.path("log"), "earlier\n");
    std::string problem;
    // The second argument chooses between keeping and emptying: false adds behind "earlier", true
    // further down leaves "new" as the whole contents.
    FILE* kept = openAppendOutput(dir.path("log"), false, &problem);
    ASSERT_NE(kept, nullptr) << problem;
    fputs("later\n", kept);
    fclose(kept);
    EXPECT_EQ(readTextFile(dir.path("log")), "earlier\nlater\n");
    FILE* fresh = openAppendOutput(dir.path("log"), true, &problem);
    ASSERT_NE(fresh, nullptr) << problem;
    fputs("new\n", fresh);
    fclose(fresh);
    EXPECT_EQ(readTextFile(dir.path("log")), "new\n");
}

TEST(SafeOutput, AWriterAbandonedBeforeItsCommitLeavesTheOlderFile) {
    TempDir dir;
    writeTextFile(dir.path("out"), "older");
    {
        // The inner block ends the writer's life before the checks. It is destroyed without a
        // commit, and that must remove "out.part" and leave "out" alone.
        WholeFileWriter writer;
        std::string problem;
        ASSERT_TRUE(writer.open(dir.path("out"), &problem)) << problem;
        fputs("half of it", writer.stream());
    }
    EXPECT_EQ(readTextFile(dir.path("out")), "older");
    EXPECT_FALSE(fileExists(dir.path("out.part")));
}

TEST(SafeOutput, AFolderThatCanNotBeWrittenIsNamedWithTheSystemsReason) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    TempDir dir;
    ASSERT_EQ(chmod(dir.mPath.c_str(), 0555), 0);
    std::string problem;
    EXPECT_FALSE(writeWholeFile(dir.path("out"), "bytes", true, &problem));
    // Write permission comes back before the result is compared, so the folder is not left
    // read-only if the comparison fails.
    chmod(dir.mPath.c_str(), 0755);
    // The message names "out.part" and not "out", because the temporary is the first file the
    // write has to create.
    EXPECT_EQ(problem, dir.path("out.part") + " can not be created: Permission denied");
}

}  // namespace
