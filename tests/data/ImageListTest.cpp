/*
 * Checks how the image list train.txt is read: which lines count, how a line splits into fields,
 * and which faults end the process. The tests build a temporary folder with a list and small
 * images, then change into it, because the readers take the list and its relative paths from the
 * current folder. Images and labels come from separate calls over the same list, so entries and
 * labels must line up index by index. The arrays these calls return are released with free.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "data/ImageList.h"
#include "support/RunVorn.h"
#include "ImageFixtures.h"

namespace {
// A folder with train.txt and the image files it names (a.png, b.png, c.png).
struct ListFolder {
    // The three images exist whatever the list says, so a list gets a missing image only by using
    // another name.
    explicit ListFolder(const std::string& list) {
        for (const char* name : {"a.png", "b.png", "c.png"}) writeSolidPng(mDir.path(name), 2, 2, 1, 2, 3);
        writeTextFile(mDir.path("train.txt"), list);
    }
    TempDir mDir;
};
}  // namespace

TEST(ImageList, ReadsPathsAndLabelsSkippingBlankLines) {
    ListFolder f("a.png 3\r\n\nb.png -2 extra\n\r\nc.png 7x");  // no line end on the last line
    ScopedChdir in(f.mDir.mPath);
    int n = 0;
    ImageEntry* entries = readImageList(1, 16, &n);
    int* labels = readClassLabels();
    ASSERT_EQ(n, 3);
    const char* paths[] = {"a.png", "b.png", "c.png"};
    const int lines[] = {1, 3, 5};
    const int expected[] = {3, -2, 7};
    for (int i = 0; i < n; ++i) {
        EXPECT_STREQ(entries[i].mPath, paths[i]);
        EXPECT_EQ(entries[i].mChannels, 3);
        EXPECT_EQ(entries[i].mHeight, 16);
        EXPECT_EQ(entries[i].mWidth, 16);
        EXPECT_EQ(entries[i].mListLine, lines[i]);
        EXPECT_EQ(labels[i], expected[i]);
    }
    free(entries);
    free(labels);
}

TEST(ImageList, SecondColumnNamesTheLabelImage) {
    ListFolder f("a.png b.png\nb.png c.png\n");
    ScopedChdir in(f.mDir.mPath);
    int n = 0;
    ImageEntry* labelImages = readImageList(2, 8, &n);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(labelImages[0].mPath, "b.png");
    EXPECT_STREQ(labelImages[1].mPath, "c.png");
    free(labelImages);
}

TEST(ImageList, LinesOfAnyLengthAreReadWhole) {
    // A 200000-character line (past any fixed line buffer) counts once and is read once.
    std::string longLine = "a.png 1 " + std::string(200000, 'x');
    // The long text is 8 + 200000 characters; a reader that cut it into pieces would number
    // b.png's line above 2.
    ListFolder f(longLine + "\nb.png 2\n");
    ScopedChdir in(f.mDir.mPath);
    std::vector<ListLine> lines = readListLines("train.txt");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].mText.size(), longLine.size());
    EXPECT_EQ(lines[1].mLine, 2);
    int n = 0;
    ImageEntry* entries = readImageList(1, 4, &n);
    int* labels = readClassLabels();
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(entries[1].mPath, "b.png");
    EXPECT_EQ(labels[1], 2);
    free(entries);
    free(labels);
}

TEST(ImageList, FieldsAreSplitAtSingleSpaces) {
    struct Case { const char* mLine; int mColumn; bool mFound; const char* mField; };
    // Two spaces enclose an empty field 2, which is reported as not found, yet it still counts: b
    // is field 3.
    const Case cases[] = {{"a b", 2, true, "b"}, {"a  b", 2, false, ""}, {"a  b", 3, true, "b"},
                          {"a", 2, false, ""},  {"a\tb", 1, true, "a\tb"}, {"a ", 2, false, ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mLine);
        std::string field;
        EXPECT_EQ(listField(c.mLine, c.mColumn, &field), c.mFound);
        if (c.mFound) {
            EXPECT_EQ(field, c.mField);
        }
    }
}

// Every faulty list stops before training with a message naming the line, exit 1.
TEST(ImageListDeathTest, FaultyListsNameTheLine) {
    struct Case { std::string mList; int mColumn; bool mLabels; const char* mMessage; };
    // 260 characters with the extension. No such file exists either, so the length has to be
    // checked before the file is opened.
    const std::string longPath = std::string(256, 'p') + ".png";
    const Case cases[] = {
        {"a.png 1\nb.png\n", 1, true, "train.txt line 2 has no class label"},
        {"a.png b.png\n\nc.png\n", 2, false, "train.txt line 3 has no field 2"},
        {"a.png 1\n" + longPath + " 2\n", 1, false, "train.txt line 2: path longer than 255 characters"},
        {"a.png 1\nb.png 1\nnothere.png 2\n", 1, false, "train.txt line 3: can not open image file nothere.png"},
        {"a.png nothere.png\n", 2, false, "train.txt line 1: can not open image file nothere.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mMessage);
        ListFolder f(c.mList);
        // EXPECT_EXIT matches what the child writes to stderr, so dup2 sends stdout there first.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                ScopedChdir in(f.mDir.mPath);
                if (c.mLabels) readClassLabels();
                readImageList(c.mColumn, 4, nullptr);
            },
            ::testing::ExitedWithCode(1), c.mMessage);
    }
}

TEST(ImageListDeathTest, LabelsOutsideTheClassesNameTheLine) {
    ListFolder f("a.png 1\n\nb.png 4\nc.png 0\n");
    ScopedChdir in(f.mDir.mPath);
    int* labels = readClassLabels();
    EXPECT_EXIT({ dup2(2, 1); checkClassLabels(labels, 3, 3); }, ::testing::ExitedWithCode(1),
                "train.txt line 3: class label 4 outside 1 \\.\\.\\. 3");
    EXPECT_EXIT({ dup2(2, 1); checkClassLabels(labels, 3, 4); }, ::testing::ExitedWithCode(1),
                "train.txt line 4: class label 0 outside 1 \\.\\.\\. 4");
    free(labels);
}

TEST(ImageListDeathTest, MissingListFile) {
    TempDir dir;
    EXPECT_EXIT({ dup2(2, 1); ScopedChdir in(dir.mPath); readImageList(1, 4, nullptr); }, ::testing::ExitedWithCode(1),
                "file can not access");
}
