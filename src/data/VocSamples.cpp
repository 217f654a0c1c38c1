/*
 * Turns an image list and the XML annotation of each listed image into two host arrays that
 * correspond by index: image entries and box records. readVocSamples drives the work: for each
 * list line it builds both paths, probes the image, then has parseVocAnnotation fill the next free
 * slot. Class lookup and class count share one list walker, so both number the names alike. Bad
 * data ends the run through fatalError, while an image whose annotation holds no object is just
 * left out. Each record owns its box and class arrays until freeDetectionSamples releases them.
 */
#include "data/VocSamples.h"

#include <tinyxml2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/Fatal.h"
#include "base/RegularFile.h"
#include "data/ImageDecode.h"

namespace {

const char* const kVocRoot = "VOC2007";
// An annotation describes one image in a few kilobytes; a larger file is no annotation.
constexpr long long kMaxAnnotationBytes = 16LL << 20;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Calls visit(name, length) for each non-empty ';'-separated name, trimmed; stops when visit returns true.
template <class Visit>
void forEachClassName(const char* list, const Visit& visit) {
    // The list is not copied or modified: visit gets a pointer into it and a length, not a
    // terminated string. For " car ; ;dog" it is called with car (3) and dog (3); the blank name
    // between them is trimmed to nothing and passed over.
    const char* p = list;
    while (*p != '\0') {
        const char* end = p;
        while (*end != '\0' && *end != ';') ++end;
        const char* first = p;
        const char* last = end;
        while (first < last && isBlank(*first)) ++first;
        while (last > first && isBlank(last[-1])) --last;
        if (last > first && visit(first, static_cast<size_t>(last - first))) return;
        // Stepping over the separator only when there is one leaves p on the terminator after the
        // last name, so the loop ends there instead of reading past the string.
        p = *end == ';' ? end + 1 : end;
    }
}

// Text of a child element; null when the child is missing or has no text.
const char* childText(const tinyxml2::XMLElement* parent, const char* name) {
    // The returned text belongs to the parsed document and stays valid only while that document
    // lives.
    const tinyxml2::XMLElement* child = parent->FirstChildElement(name);
    return child != nullptr ? child->GetText() : nullptr;
}

struct PixelBox {
    int mXmin, mYmin, mXmax, mYmax;
};

// The object's class and pixel box, or the run stops naming the file and the object (1-based).
int readObject(const char* path, int number, const tinyxml2::XMLElement* object, const char* classList,
               PixelBox* box) {
    const char* name = childText(object, "name");
    if (name == nullptr || *name == '\0') fatalError("%s: object %d has no name\r\n", path, number);
    int cls = classIndexOf(classList, name);
    if (cls < 0) fatalError("%s: object %d (%s) is not in the class list\r\n", path, number, name);
    const tinyxml2::XMLElement* bndbox = object->FirstChildElement("bndbox");
    if (bndbox == nullptr) fatalError("%s: object %d (%s) has no bndbox\r\n", path, number, name);
    const char* const kCorners[4] = {"xmin", "ymin", "xmax", "ymax"};
    int values[4];
    for (int k = 0; k < 4; ++k) {
        const char* text = childText(bndbox, kCorners[k]);
        if (text == nullptr) fatalError("%s: object %d (%s): bndbox has no %s\r\n", path, number, name, kCorners[k]);
        // atoi drops a fraction, so a corner written as 48.7 becomes 48. Whether the four numbers
        // form a usable box is left to checkBox.
        values[k] = atoi(text);
    }
    *box = PixelBox{values[0], values[1], values[2], values[3]};
    return cls;
}

void checkBox(const char* path, int number, const char* name, const PixelBox& b, int width, int height) {
    // Together the two tests establish 0 <= min < max <= image size on both axes, which is why the
    // second one looks at only one end of each corner. A max equal to the size is accepted: 0 0
    // 500 375 covers a whole 500 x 375 image.
    if (b.mXmax <= b.mXmin || b.mYmax <= b.mYmin)
        fatalError("%s: object %d (%s): box %d %d %d %d has no area\r\n", path, number, name, b.mXmin, b.mYmin,
                   b.mXmax, b.mYmax);
    if (b.mXmin < 0 || b.mYmin < 0 || b.mXmax > width || b.mYmax > height)
        fatalError("%s: object %d (%s): box %d %d %d %d lies outside the %d x %d image\r\n", path, number, name,
                   b.mXmin, b.mYmin, b.mXmax, b.mYmax, width, height);
}

}  // namespace

int classIndexOf(const char* list, const char* name) {
    if (list == nullptr || name == nullptr || *list == '\0' || *name == '\0') return -1;
    const size_t length = strlen(name);
    int position = 0;
    int found = -1;
    // position counts only the names the walker visits, so in "car;;dog" dog is 2. The length test
    // is needed because strncmp compares just the first length characters: without it, looking up
    // car would match a listed carpet.
    forEachClassName(list, [&](const char* candidate, size_t candidateLength) {
        ++position;
        if (candidateLength != length || strncmp(candidate, name, length) != 0) return false;
        found = position;
        return true;
    });
    return found;
}

int classNameCount(const char* list) {
    if (list == nullptr) return 0;
    int count = 0;
    forEachClassName(list, [&](const char*, size_t) {
        ++count;
        return false;
    });
    return count;
}

bool parseVocAnnotation(const char* path, DetectionSample* sample, const char* classList) {
    *sample = DetectionSample{};
    tinyxml2::XMLDocument doc;
    std::string text, problem;
    bool refused = false;
    if (!readRegularFile(path, kMaxAnnotationBytes, &text, &problem, &refused)) {
        if (refused) fatalError("%s: the annotation file %s\r\n", path, problem.c_str());
        fatalError("%s: can not read xml conf file\r\n", path);
    }
    if (doc.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS || doc.FirstChildElement() == nullptr)
        fatalError("%s: can not read xml conf file\r\n", path);
    const tinyxml2::XMLElement* root = doc.FirstChildElement();

    // These pointers lead into doc, which therefore has to stay alive until the last object has
    // been read.
    std::vector<const tinyxml2::XMLElement*> objects;
    for (const tinyxml2::XMLElement* o = root->FirstChildElement("object"); o != nullptr;
         o = o->NextSiblingElement("object"))
        objects.push_back(o);
    // Decided before the size is examined, so an annotation without objects is passed over even
    // when it has no usable size.
    if (objects.empty()) return false;

    const tinyxml2::XMLElement* size = root->FirstChildElement("size");
    const char* widthText = size != nullptr ? childText(size, "width") : nullptr;
    const char* heightText = size != nullptr ? childText(size, "height") : nullptr;
    // A missing element counts as 0 and so fails the same test as a zero or negative number.
    const int width = widthText != nullptr ? atoi(widthText) : 0;
    const int height = heightText != nullptr ? atoi(heightText) : 0;
    if (width <= 0 || height <= 0)
        fatalError("%s: no usable size (width and height must be positive numbers)\r\n", path);

    const int count = static_cast<int>(objects.size());
    // The arrays are handed to sample only after the loop; a bad object ends the run, so the
    // caller does not see a half-filled record.
    float* boxes = static_cast<float*>(hostAlloc(sizeof(float) * 4 * static_cast<size_t>(count)));
    int* classes = static_cast<int*>(hostAlloc(sizeof(int) * static_cast<size_t>(count)));
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    for (int k = 0; k < count; ++k) {
        PixelBox b{};
        classes[k] = readObject(path, k + 1, objects[k], classList, &b);
        checkBox(path, k + 1, childText(objects[k], "name"), b, width, height);
        // Box k occupies four floats from index 4 * k. With xmin 50, xmax 250 and an image width
        // of 500, the centre is 300 * 0.5 / 500 = 0.3 and the width 200 / 500 = 0.4. The corner
        // differences fit an int because checkBox has already confined both corners to the image.
        float* box = boxes + 4 * k;
        // The corners' sum in 64 bits: two corners of a very wide image would pass the int range.
        box[0] = (static_cast<float>(static_cast<long long>(b.mXmin) + b.mXmax) * 0.5f) / w;
        box[1] = (static_cast<float>(static_cast<long long>(b.mYmin) + b.mYmax) * 0.5f) / h;
        box[2] = static_cast<float>(b.mXmax - b.mXmin) / w;
        box[3] = static_cast<float>(b.mYmax - b.mYmin) / h;
    }
    sample->mBoxes = boxes;
    sample->mClasses = classes;
    sample->mCount = count;
    return true;
}

DetectionSample* readVocSamples(ImageEntry** entries, int* count, int size, const char* classList,
                                const char* listPath) {
    std::vector<ListLine> lines = readListLines(listPath);
    const size_t n = lines.size();
    // One slot is requested even for an empty list, so the allocation size is never zero.
    DetectionSample* samples = static_cast<DetectionSample*>(hostAlloc(sizeof(DetectionSample) * (n > 0 ? n : 1)));
    ImageEntry* images = static_cast<ImageEntry*>(hostAlloc(sizeof(ImageEntry) * (n > 0 ? n : 1)));
    for (size_t i = 0; i < n; ++i) samples[i] = DetectionSample{};
    memset(images, 0, sizeof(ImageEntry) * (n > 0 ? n : 1));
    int accepted = 0;
    for (const ListLine& line : lines) {
        char annotation[1024];
        char image[1024];
        snprintf(annotation, sizeof(annotation), "%s//Annotations//%s.xml", kVocRoot, line.mText.c_str());
        snprintf(image, sizeof(image), "%s//JPEGImages//%s.jpg", kVocRoot, line.mText.c_str());
        if (strlen(image) >= sizeof(images[0].mPath))
            fatalError("%s line %d: path longer than %d characters\r\n", listPath, line.mLine,
                       static_cast<int>(sizeof(images[0].mPath)) - 1);
        const char* reason = nullptr;
        // The probe comes before the annotation, so a listed image must be readable even if it
        // turns out to have no objects.
        if (!probeImageFile(image, &reason))
            fatalError("%s line %d: can not read image file %s (%s)\r\n", listPath, line.mLine, image,
                       reason != nullptr ? reason : "unknown");
        // A skipped image does not advance accepted, and its slot, reset by the parser, goes to
        // the next line. If the second of three images has no object, the records land in slots 0
        // and 1 and count becomes 2, while mListLine still tells which list line each came from.
        if (!parseVocAnnotation(annotation, &samples[accepted], classList)) continue;
        ImageEntry& entry = images[accepted];
        memcpy(entry.mPath, image, strlen(image) + 1);
        entry.mChannels = 3;
        entry.mHeight = size;
        entry.mWidth = size;
        entry.mListLine = line.mLine;
        ++accepted;
    }
    *entries = images;
    *count = accepted;
    return samples;
}

void freeDetectionSamples(DetectionSample* samples, int count) {
    if (samples == nullptr) return;
    // count must be the number readVocSamples reported for this array.
    for (int i = 0; i < count; ++i) {
        free(samples[i].mBoxes);
        free(samples[i].mClasses);
    }
    free(samples);
}

DetectionSample copyDetectionSample(const DetectionSample& sample) {
    DetectionSample copy;
    copy.mCount = sample.mCount;
    // A record without objects keeps its count but gets no arrays, so nothing is read from the
    // source pointers.
    if (sample.mCount <= 0) return copy;
    const size_t count = static_cast<size_t>(sample.mCount);
    copy.mBoxes = static_cast<float*>(hostAlloc(sizeof(float) * 4 * count));
    copy.mClasses = static_cast<int*>(hostAlloc(sizeof(int) * count));
    memcpy(copy.mBoxes, sample.mBoxes, sizeof(float) * 4 * count);
    memcpy(copy.mClasses, sample.mClasses, sizeof(int) * count);
    return copy;
}
