/*
 * Turns a text list into per-sample arrays. readListLines drops empty lines but keeps the file
 * line numbers of the rest, and both readImageList and readClassLabels build on it, so index i
 * means the same sample in both arrays as long as the list does not change between the calls. A
 * bad field or label goes to fatalError with its list line named.
 */
#include "data/ImageList.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/Fatal.h"
#include "base/RegularFile.h"
#include "data/VectorSamples.h"

namespace {

// The label as atoi reads it (leading white space, a sign, decimal digits; 0 when there are none), except
// that digits past the int range, where atoi is undefined, end the process naming the list, line and field.
int classLabelValue(const std::string& field, const char* listPath, int line) {
    // strtol sets errno on overflow but does not clear it, so a stale ERANGE would reject a good
    // label. Where long has 64 bits, 3000000000 raises no ERANGE and the INT_MAX test catches it.
    errno = 0;
    long value = strtol(field.c_str(), nullptr, 10);
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
        fatalError("%s line %d field 2: class label %s does not fit an int\r\n", listPath, line, field.c_str());
    return static_cast<int>(value);
}

}  // namespace

std::vector<ListLine> readListLines(const char* path) {
    FILE* file = openSampleFile(path);
    std::vector<ListLine> lines;
    std::string text;
    int lineNo = 0;
    bool cut = false;  // the current line met a CR already; the rest up to the LF is dropped
    int c;
    // The number grows for empty lines too: of the lines "a", "" and "b", the last is stored at
    // index 1 with mLine 3.
    auto finish = [&]() {
        ++lineNo;
        if (!text.empty()) lines.push_back(ListLine{text, lineNo});
        text.clear();
        cut = false;
    };
    bool pending = false;
    while ((c = fgetc(file)) != EOF) {
        pending = true;
        if (c == '\n') {
            finish();
            pending = false;
        } else if (c == '\r') {
            cut = true;
        } else if (!cut) {
            text.push_back(static_cast<char>(c));
        }
    }
    // A last line without LF still counts; after a final LF pending is false, so no extra line is
    // numbered.
    if (pending) finish();
    fclose(file);
    return lines;
}

// Each space ends one field, so two in a row enclose an empty one: in "a  b" field 2 is empty and
// gives false, while b is field 3.
bool listField(const std::string& line, int column, std::string* field) {
    size_t start = 0;
    for (int k = 1; k < column; ++k) {
        size_t space = line.find(' ', start);
        if (space == std::string::npos) return false;
        start = space + 1;
    }
    size_t end = line.find(' ', start);
    *field = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    return !field->empty();
}

ImageEntry* readImageList(int column, int size, int* count, const char* listPath) {
    std::vector<ListLine> lines = readListLines(listPath);
    int n = static_cast<int>(lines.size());
    ImageEntry* entries = static_cast<ImageEntry*>(hostAlloc(sizeof(ImageEntry) * static_cast<size_t>(n)));
    for (int i = 0; i < n; ++i) {
        std::string path;
        if (!listField(lines[i].mText, column, &path))
            fatalError("%s line %d has no field %d\r\n", listPath, lines[i].mLine, column);
        // With 256 bytes in mPath, at most 255 characters pass, which leaves room for the
        // terminating zero that the memcpy below copies along.
        if (path.size() >= sizeof(entries[i].mPath))
            fatalError("%s line %d: path longer than %d characters\r\n", listPath, lines[i].mLine,
                       static_cast<int>(sizeof(entries[i].mPath)) - 1);
        std::string problem;
        bool refused = false;
        // Checked while the list is read, so an unreadable image is reported with its line before
        // any decoding starts.
        if (!isReadableRegularFile(path, &problem, &refused)) {
            if (refused)
                fatalError("%s line %d: image file %s %s\r\n", listPath, lines[i].mLine, path.c_str(),
                           problem.c_str());
            fatalError("%s line %d: can not open image file %s\r\n", listPath, lines[i].mLine, path.c_str());
        }
        memset(&entries[i], 0, sizeof(ImageEntry));
        memcpy(entries[i].mPath, path.c_str(), path.size() + 1);
        entries[i].mChannels = 3;
        entries[i].mHeight = size;
        entries[i].mWidth = size;
        entries[i].mListLine = lines[i].mLine;
    }
    if (count != nullptr) *count = n;
    return entries;
}

int* readClassLabels(const char* listPath) {
    std::vector<ListLine> lines = readListLines(listPath);
    int n = static_cast<int>(lines.size());
    int* labels = static_cast<int*>(hostAlloc(sizeof(int) * static_cast<size_t>(n)));
    for (int i = 0; i < n; ++i) {
        std::string field;
        if (!listField(lines[i].mText, 2, &field))
            fatalError("%s line %d has no class label\r\n", listPath, lines[i].mLine);
        labels[i] = classLabelValue(field, listPath, lines[i].mLine);
    }
    return labels;
}

void checkClassLabels(const int* labels, int count, int classCount, const char* listPath) {
    std::vector<ListLine> lines;
    for (int i = 0; i < count; ++i) {
        if (labels[i] >= 1 && labels[i] <= classCount) continue;
        // The list is read again only on a failure, to turn index i into its file line; if the
        // list has become too short by then, i + 1 stands in.
        lines = readListLines(listPath);
        int line = i < static_cast<int>(lines.size()) ? lines[i].mLine : i + 1;
        fatalError("%s line %d: class label %d outside 1 ... %d\r\n", listPath, line, labels[i], classCount);
    }
}
