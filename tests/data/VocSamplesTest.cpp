// Detection samples from a VOC tree: class names, annotations (good and every broken kind) and the list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "data/VocSamples.h"
#include "support/RunVorn.h"
#include "ImageFixtures.h"

namespace {

// One object element. The pose element before bndbox is of no use to the reader, which has to find
// the box past it.
std::string object(const std::string& name, int xmin, int ymin, int xmax, int ymax) {
    return "<object><name>" + name + "</name><pose>Left</pose><bndbox><xmin>" + std::to_string(xmin) + "</xmin><ymin>" +
           std::to_string(ymin) + "</ymin><xmax>" + std::to_string(xmax) + "</xmax><ymax>" + std::to_string(ymax) +
           "</ymax></bndbox></object>";
}

// The default size of 100 x 80 is what the expected relative boxes are divided by; an empty size
// text leaves the element out.
std::string annotation(const std::string& body, const std::string& size = "<size><width>100</width><height>80</height></size>") {
    return "<annotation><folder>VOC2007</folder>" + size + body + "</annotation>";
}

// A VOC tree in a temporary folder: ids with their annotation texts ("" for none written) and images.
struct VocTree {
    // mkdir does not create parent folders, so the outer ones come first in the list.
    VocTree() {
        for (const char* d : {"VOC2007", "VOC2007/Annotations", "VOC2007/JPEGImages", "VOC2007/ImageSets",
                              "VOC2007/ImageSets/Main"})
            mkdir(mDir.path(d).c_str(), 0755);
    }
    // The id is listed even when its annotation or image is withheld, which is how the tests make
    // incomplete trees. The list is rewritten whole on every call, in the order of adding, so a
    // tree that nothing was added to has no train.txt.
    void add(const std::string& id, const std::string& xml, bool image = true) {
        if (!xml.empty()) writeTextFile(mDir.path("VOC2007/Annotations/" + id + ".xml"), xml);
        // This writes PNG data under a .jpg name, so the image is readable only if the reader goes
        // by content and not by extension.
        if (image) writeSolidPng(mDir.path("VOC2007/JPEGImages/" + id + ".jpg"), 4, 4, 9, 9, 9);
        mList += id + "\n";
        writeTextFile(mDir.path("VOC2007/ImageSets/Main/train.txt"), mList);
    }
    TempDir mDir;
    std::string mList;
};

// Class numbers start at 1, so dog is 1, cat is 2 and bird is 3 in the expectations below.
const char* const kClasses = "dog;cat;bird";

}  // namespace

TEST(VocSamples, ClassIndexMatchesWholeNames) {
    struct Case {
        const char* mList;
        const char* mName;
        int mIndex;
    };
    // Empty names take no number, so b in "a;;b" is 2, and blanks or line ends around a name are
    // trimmed. Names match whole and by case: "bob" does not match "bobcat", nor "Cat" "cat". A
    // null or empty list or name gives -1.
    const Case cases[] = {
        {"dog;cat", "cat", 2},          {"bobcat;cat", "cat", 2},     {"bobcat;cat", "bobcat", 1},
        {"cat;bobcat", "bob", -1},      {"catalog;cat", "cat", 2},    {"dog;cat", "Cat", -1},
        {"a;;b", "b", 2},               {" circle ; square\n", "square", 2}, {"dog;cat", "dog;cat", -1},
        {"", "cat", -1},                {"dog", "", -1},              {nullptr, "dog", -1},
        {"dog", nullptr, -1},           {"dog;cat;", "cat", 2},       {"dog", "do", -1},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(std::string(t.mList ? t.mList : "(null)") + " / " + (t.mName ? t.mName : "(null)"));
        EXPECT_EQ(classIndexOf(t.mList, t.mName), t.mIndex);
    }
    EXPECT_EQ(classNameCount("dog;cat;bird"), 3);
    // The empty pieces in the middle and at the end are not counted, which keeps the count equal
    // to the highest index classIndexOf can give.
    EXPECT_EQ(classNameCount("a;;b;"), 2);
    EXPECT_EQ(classNameCount(""), 0);
    EXPECT_EQ(classNameCount(nullptr), 0);
}

TEST(VocSamples, AnnotationGivesRelativeBoxesInFileOrder) {
    TempDir dir;
    std::string path = dir.path("a.xml");
    // The first element's name does not matter; a fractional coordinate reads as its integer part.
    writeTextFile(path, "<root><size><width>100</width><height>80</height></size>" + object("cat", 10, 20, 50, 60) +
                            "<object><name>bird</name><bndbox><xmin>0</xmin><ymin>0</ymin><xmax>48.7</xmax>"
                            "<ymax>80</ymax></bndbox></object><other/></root>");
    DetectionSample s;
    ASSERT_TRUE(parseVocAnnotation(path.c_str(), &s, kClasses));
    ASSERT_EQ(s.mCount, 2);
    // Each box is centre x, centre y, width and height as fractions of the image. The cat's 10 20
    // 50 60 gives 30 / 100, 40 / 80, 40 / 100 and 40 / 80; the bird's xmax of 48.7 reads as 48,
    // hence 0.24 and 0.48.
    const float expected[8] = {0.3f, 0.5f, 0.4f, 0.5f, 0.24f, 0.5f, 0.48f, 1.0f};
    for (int k = 0; k < 8; ++k) EXPECT_FLOAT_EQ(s.mBoxes[k], expected[k]) << k;
    EXPECT_EQ(s.mClasses[0], 2);
    EXPECT_EQ(s.mClasses[1], 3);
    // The caller owns both arrays of a parsed record.
    free(s.mBoxes);
    free(s.mClasses);
}

TEST(VocSamples, AnnotationWithoutObjectsIsSkipped) {
    TempDir dir;
    std::string path = dir.path("a.xml");
    writeTextFile(path, "<annotation><filename>x.jpg</filename></annotation>");  // no size either
    // Starts with invalid pointers and a count of 5 to show that the parser resets the record
    // itself. It must overwrite these pointers without following or freeing them.
    DetectionSample s{reinterpret_cast<float*>(1), reinterpret_cast<int*>(1), 5};
    // An annotation without objects gives false even though its size is missing; with an object
    // present, a missing size ends the process, as the "no size" case below shows.
    EXPECT_FALSE(parseVocAnnotation(path.c_str(), &s, kClasses));
    EXPECT_EQ(s.mBoxes, nullptr);
    EXPECT_EQ(s.mClasses, nullptr);
    EXPECT_EQ(s.mCount, 0);
}

TEST(VocSamplesDeathTest, BrokenAnnotationsStopTheRunNamingFileAndObject) {
    struct Case {
        const char* mName;
        std::string mXml;  // "" : the file is not written
        const char* mMessage;
    };
    const std::string one = object("dog", 1, 1, 9, 9);
    // The messages are regular expressions, so literal parentheses are escaped. Objects are
    // numbered from 1 and the good ones count too, so a fault after one valid object names object
    // 2. A box may touch the image edge: 100 is accepted as xmax elsewhere in these tests, while
    // 101 is outside.
    const Case cases[] = {
        {"missing file", "", "a.xml: can not read xml conf file\r\n"},
        {"not well-formed", "<annotation><size>", "a.xml: can not read xml conf file\r\n"},
        {"no size", annotation(one, ""), "a.xml: no usable size"},
        {"zero width", annotation(one, "<size><width>0</width><height>80</height></size>"), "a.xml: no usable size"},
        {"no height", annotation(one, "<size><width>10</width></size>"), "a.xml: no usable size"},
        {"object without name", annotation(one + "<object><bndbox/></object>"), "a.xml: object 2 has no name\r\n"},
        {"empty name", annotation("<object><name></name></object>"), "a.xml: object 1 has no name\r\n"},
        {"object without bndbox", annotation("<object><name>cat</name></object>"),
         "a.xml: object 1 \\(cat\\) has no bndbox\r\n"},
        {"bndbox without ymax",
         annotation("<object><name>cat</name><bndbox><xmin>1</xmin><ymin>1</ymin><xmax>5</xmax></bndbox></object>"),
         "a.xml: object 1 \\(cat\\): bndbox has no ymax\r\n"},
        {"box past the right edge", annotation(object("bird", 50, 10, 101, 20)),
         "a.xml: object 1 \\(bird\\): box 50 10 101 20 lies outside the 100 x 80 image\r\n"},
        {"box above the image", annotation(object("bird", 5, -1, 10, 20)),
         "a.xml: object 1 \\(bird\\): box 5 -1 10 20 lies outside the 100 x 80 image\r\n"},
        {"box without area", annotation(one + object("cat", 10, 10, 10, 20)),
         "a.xml: object 2 \\(cat\\): box 10 10 10 20 has no area\r\n"},
        {"upside-down box", annotation(object("cat", 10, 30, 20, 20)), "a.xml: object 1 \\(cat\\): box 10 30 20 20 has no area"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.mName);
        TempDir dir;
        std::string path = dir.path("a.xml");
        if (!t.mXml.empty()) writeTextFile(path, t.mXml);
        // A broken annotation ends the process, so each case gets its own child, with stdout sent
        // to stderr where the message is matched.
        EXPECT_EXIT(
            {
                dup2(2, 1);
                DetectionSample s;
                parseVocAnnotation(path.c_str(), &s, kClasses);
            },
            ::testing::ExitedWithCode(1), t.mMessage);
    }
}

TEST(VocSamples, TreeGivesMatchingEntriesAndRecordsSkippingEmptyImages) {
    VocTree tree;
    tree.add("000001", annotation(object("cat", 10, 20, 50, 60)));
    tree.add("000002", annotation(""));  // no object: skipped
    tree.add("000003", annotation(object("dog", 0, 0, 100, 80) + object("bird", 1, 2, 3, 4)));
    ScopedChdir in(tree.mDir.mPath);
    ImageEntry* entries = nullptr;
    int count = 0;
    DetectionSample* samples = readVocSamples(&entries, &count, 32, kClasses);
    // The count covers accepted records only, so it is 2 for a list of 3 ids, and entries and
    // samples share the same index.
    ASSERT_EQ(count, 2);
    // The doubled slashes are part of the path the reader builds and are compared literally; the
    // system treats them as one.
    EXPECT_STREQ(entries[0].mPath, "VOC2007//JPEGImages//000001.jpg");
    EXPECT_STREQ(entries[1].mPath, "VOC2007//JPEGImages//000003.jpg");
    EXPECT_EQ(entries[1].mListLine, 3);
    EXPECT_EQ(entries[1].mChannels, 3);
    EXPECT_EQ(entries[1].mHeight, 32);
    EXPECT_EQ(entries[1].mWidth, 32);
    EXPECT_EQ(samples[0].mCount, 1);
    EXPECT_EQ(samples[0].mClasses[0], 2);
    EXPECT_EQ(samples[1].mCount, 2);
    EXPECT_EQ(samples[1].mClasses[1], 3);
    EXPECT_FLOAT_EQ(samples[1].mBoxes[0], 0.5f);
    EXPECT_EQ(samples[2].mCount, 0);  // the slot after the accepted records stays empty
    EXPECT_EQ(samples[2].mBoxes, nullptr);
    // One free is enough for the entries, but each sample owns two arrays and needs
    // freeDetectionSamples. Its count here is the 3 listed ids, which includes the empty slot.
    free(entries);
    freeDetectionSamples(samples, 3);
}

// Objects of names outside the class list are left out (their boxes are not even read) and counted per name;
// an image with no known object is left out; one line on standard error says so after reading.
TEST(VocSamples, ObjectsOutsideTheClassListAreLeftOutAndCounted) {
    VocTree tree;
    // The horse has no bndbox and the "ca" box ends at 500 in an image 100 wide. Either would end
    // the process for a known class, so this also shows that the name is checked before the box.
    // "ca" must not pass as "cat".
    tree.add("000001", annotation(object("bobcat", 1, 1, 5, 5) + object("cat", 10, 20, 50, 60) +
                                  "<object><name>horse</name></object>" + object("ca", 1, 1, 500, 5)));
    tree.add("000002", annotation(object("bobcat", 1, 1, 5, 5)));  // nothing known: left out
    tree.add("000003", annotation(object("dog", 0, 0, 100, 80)));
    ScopedChdir in(tree.mDir.mPath);
    ImageEntry* entries = nullptr;
    int count = 0;
    // Both streams are captured before reading, to show that the summary goes to standard error
    // and nothing to standard output.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    DetectionSample* samples = readVocSamples(&entries, &count, 32, kClasses);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // bobcat occurs once in each of the first two annotations, which makes 2 + 1 + 1 = 4 objects.
    // The image count covers 000002 alone, since 000001 still has its cat.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "VOC2007//ImageSets//Main//train.txt: 4 objects of classes outside the class list left out (bobcat 2, "
              "horse 1, ca 1), and 1 image without a known object\n");
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(entries[1].mPath, "VOC2007//JPEGImages//000003.jpg");
    ASSERT_EQ(samples[0].mCount, 1);
    EXPECT_EQ(samples[0].mClasses[0], 2);
    EXPECT_FLOAT_EQ(samples[0].mBoxes[0], 0.3f);  // the cat's box, (10 + 50) / 2 / 100
    EXPECT_FLOAT_EQ(samples[0].mBoxes[3], 0.5f);
    EXPECT_EQ(samples[1].mCount, 1);
    free(entries);
    freeDetectionSamples(samples, 3);

    DetectionSample s;  // counts of one annotation, without the list's line
    LeftOutObjects leftOut;
    // The optional last argument collects the counts. An annotation with only unknown objects
    // gives false, like one with no objects, but is also counted in mImages.
    EXPECT_FALSE(parseVocAnnotation(tree.mDir.path("VOC2007/Annotations/000002.xml").c_str(), &s, kClasses, &leftOut));
    EXPECT_EQ(s.mCount, 0);
    EXPECT_EQ(leftOut.objectCount(), 1);
    EXPECT_EQ(leftOut.mImages, 1);
}

TEST(VocSamples, NothingLeftOutPrintsNothing) {
    VocTree tree;
    tree.add("000001", annotation(object("cat", 10, 20, 50, 60)));
    tree.add("000002", annotation(""));  // no object at all: skipped without a word
    ScopedChdir in(tree.mDir.mPath);
    ImageEntry* entries = nullptr;
    int count = 0;
    testing::internal::CaptureStderr();
    DetectionSample* samples = readVocSamples(&entries, &count, 32, kClasses);
    // An annotation with no objects must not be counted as an image without a known object, or the
    // summary line would appear here.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(count, 1);
    free(entries);
    freeDetectionSamples(samples, 2);
}

TEST(VocSamplesDeathTest, TreeProblemsStopTheRunNamingTheCulprit) {
    struct Case {
        const char* mName;
        const char* mMessage;
    };
    // The names also select the setup below, so renaming a case means changing the comparison
    // there too.
    const Case cases[] = {
        {"no list", "^file can not access\r\nthe sample file VOC2007//ImageSets//Main//train.txt can not be opened: "
                    "No such file or directory\n$"},
        {"missing image", "VOC2007//ImageSets//Main//train.txt line 2: can not read image file "
                          "VOC2007//JPEGImages//000002.jpg \\(can't fopen\\)"},
        {"no image", "train.txt line 2: can not read image file VOC2007//JPEGImages//000002.jpg"},
        {"missing annotation", "VOC2007//Annotations//000002.xml: can not read xml conf file\r\n"},
    };
    for (const Case& t : cases) {
        SCOPED_TRACE(t.mName);
        VocTree tree;
        // Held as a string so that the comparisons below compare text and not pointers.
        const std::string name = t.mName;
        if (name != "no list") tree.add("000001", annotation(object("cat", 1, 1, 5, 5)));
        if (name == "missing image") tree.add("000002", annotation(object("cat", 1, 1, 5, 5)), false);
        if (name == "no image") {
            tree.add("000002", annotation(object("cat", 1, 1, 5, 5)), false);
            // The file exists and can be opened, so this case reaches the decoder, unlike the
            // missing image.
            writeTextFile(tree.mDir.path("VOC2007/JPEGImages/000002.jpg"), "this is no image");
        }
        // The empty text leaves out only the annotation; the id is listed and its image is
        // written.
        if (name == "missing annotation") tree.add("000002", "");
        EXPECT_EXIT(
            {
                dup2(2, 1);
                ScopedChdir in(tree.mDir.mPath);
                ImageEntry* entries = nullptr;
                int count = 0;
                readVocSamples(&entries, &count, 8, kClasses);
            },
            ::testing::ExitedWithCode(1), t.mMessage);
    }
}

TEST(VocSamples, CopiesOwnTheirArrays) {
    // The source arrays are on the stack, so a copy that merely shared the pointers would make
    // freeDetectionSamples free memory that malloc never returned.
    float boxes[8] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};
    int classes[2] = {3, 1};
    DetectionSample copy = copyDetectionSample(DetectionSample{boxes, classes, 2});
    ASSERT_NE(copy.mBoxes, boxes);
    ASSERT_NE(copy.mClasses, classes);
    // Two boxes of four values each.
    EXPECT_EQ(std::vector<float>(copy.mBoxes, copy.mBoxes + 8), std::vector<float>(boxes, boxes + 8));
    EXPECT_EQ(copy.mClasses[0], 3);
    EXPECT_EQ(copy.mCount, 2);
    // freeDetectionSamples releases the record array as well as the arrays inside it, so the
    // record is moved to a malloc block first. After the call the pointers in copy are no longer
    // valid.
    DetectionSample* one = static_cast<DetectionSample*>(malloc(sizeof(DetectionSample)));
    *one = copy;
    freeDetectionSamples(one, 1);
    // Copying a record without boxes gives a null pointer, not an empty allocation.
    DetectionSample empty = copyDetectionSample(DetectionSample{});
    EXPECT_EQ(empty.mBoxes, nullptr);
}
