#pragma once
// Image lists ("train.txt" of the image tasks): one sample per non-empty line, fields separated by single
// spaces. netType 1: image path and class label; netType 2: image path and label-image path.
#include <string>
#include <vector>

// One sample of an image list. The first four fields are the record every image task shares; mListLine is
// the 1-based line of the list the record came from (0 when it was not read from a list), so that a file
// that fails later can be named together with its line.
struct ImageEntry {
    char mPath[256];    // zero-terminated
    int mChannels;      // always 3
    int mHeight;        // the network input size
    int mWidth;
    int mListLine;
};

// One non-empty line of a list file: its text (cut at the first CR or LF) and its 1-based line number.
struct ListLine {
    std::string mText;
    int mLine;
};

// Every non-empty line of the file, read whole whatever its length; counting and reading both use this, so
// they agree on what a line is. A file that cannot be opened gives "file can not access\r\n" and exit 1.
std::vector<ListLine> readListLines(const char* path);

// Field number column (1-based) of a line; false when the line has fewer fields or the field is empty.
bool listField(const std::string& line, int column, std::string* field);

// Records for field number column (1 or 2) of every line of "train.txt", channels 3, height = width = size.
// Host heap, freed with free. count (when given) receives the number of samples. Fatal, naming the line,
// when the field is missing, when the path does not fit the record, or when the file cannot be opened.
ImageEntry* readImageList(int column, int size, int* count);

// Field 2 of every line of "train.txt" converted by atoi; host heap, freed with free. A line without field
// 2, or a label whose digits pass the int range, is fatal, naming the line.
int* readClassLabels();

// Every label must lie in 1 ... classCount; the first that does not is fatal, naming its list line.
void checkClassLabels(const int* labels, int count, int classCount);
