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
    const char* p = list;
    while (*p != '\0') {
        const char* end = p;
        while (*end != '\0' && *end != ';') ++end;
        const char* first = p;
        const char* last = end;
        while (first < last && isBlank(*first)) ++first;
        while (last > first && isBlank(last[-1])) --last;
        if (last > first && visit(first, static_cast<size_t>(last - first))) return;
        p = *end == ';' ? end + 1 : end;
    }
}

// Text of a child element; null when the child is missing or has no text.
const char* childText(const tinyxml2::XMLElement* parent, const char* name) {
    const tinyxml2::XMLElement* child = parent->FirstChildElement(name);
    return child != nullptr ? child->GetText() : nullptr;
}

struct PixelBox {
    int mXmin, mYmin, mXmax, mYmax;
};

// The object's class and pixel box (-1 for a name outside the class list, whose box is not read), or the
// run stops naming the file and the object (1-based).
int readObject(const char* path, int number, const tinyxml2::XMLElement* object, const char* classList,
               PixelBox* box) {
    const char* name = childText(object, "name");
    if (name == nullptr || *name == '\0') fatalError("%s: object %d has no name\r\n", path, number);
    int cls = classIndexOf(classList, name);
    if (cls < 0) return -1;
    const tinyxml2::XMLElement* bndbox = object->FirstChildElement("bndbox");
    if (bndbox == nullptr) fatalError("%s: object %d (%s) has no bndbox\r\n", path, number, name);
    const char* const kCorners[4] = {"xmin", "ymin", "xmax", "ymax"};
    int values[4];
    for (int k = 0; k < 4; ++k) {
        const char* text = childText(bndbox, kCorners[k]);
        if (text == nullptr) fatalError("%s: object %d (%s): bndbox has no %s\r\n", path, number, name, kCorners[k]);
        values[k] = atoi(text);
    }
    *box = PixelBox{values[0], values[1], values[2], values[3]};
    return cls;
}

void checkBox(const char* path, int number, const char* name, const PixelBox& b, int width, int height) {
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

void LeftOutObjects::add(const char* name) {
    for (std::pair<std::string, int>& entry : mByName) {
        if (entry.first == name) {
            ++entry.second;
            return;
        }
    }
    mByName.emplace_back(name, 1);
}

int LeftOutObjects::objectCount() const {
    int total = 0;
    for (const std::pair<std::string, int>& entry : mByName) total += entry.second;
    return total;
}

std::string LeftOutObjects::report(const char* listPath) const {
    const int total = objectCount();
    std::string line = std::string(listPath) + ": " + std::to_string(total) + (total == 1 ? " object" : " objects") +
                       " of classes outside the class list left out (";
    for (size_t k = 0; k < mByName.size(); ++k)
        line += (k > 0 ? ", " : "") + mByName[k].first + " " + std::to_string(mByName[k].second);
    line += ")";
    if (mImages > 0)
        line += ", and " + std::to_string(mImages) + (mImages == 1 ? " image" : " images") + " without a known object";
    return line + "\n";
}

bool parseVocAnnotation(const char* path, DetectionSample* sample, const char* classList, LeftOutObjects* leftOut) {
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

    std::vector<const tinyxml2::XMLElement*> objects;
    for (const tinyxml2::XMLElement* o = root->FirstChildElement("object"); o != nullptr;
         o = o->NextSiblingElement("object"))
        objects.push_back(o);
    if (objects.empty()) return false;

    const tinyxml2::XMLElement* size = root->FirstChildElement("size");
    const char* widthText = size != nullptr ? childText(size, "width") : nullptr;
    const char* heightText = size != nullptr ? childText(size, "height") : nullptr;
    const int width = widthText != nullptr ? atoi(widthText) : 0;
    const int height = heightText != nullptr ? atoi(heightText) : 0;
    if (width <= 0 || height <= 0)
        fatalError("%s: no usable size (width and height must be positive numbers)\r\n", path);

    std::vector<int> classes;
    std::vector<float> boxes;
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    for (size_t k = 0; k < objects.size(); ++k) {
        const int number = static_cast<int>(k) + 1;
        PixelBox b{};
        const int cls = readObject(path, number, objects[k], classList, &b);
        if (cls < 0) {
            if (leftOut != nullptr) leftOut->add(childText(objects[k], "name"));
            continue;
        }
        checkBox(path, number, childText(objects[k], "name"), b, width, height);
        classes.push_back(cls);
        // The corners' sum in 64 bits: two corners of a very wide image would pass the int range.
        boxes.push_back((static_cast<float>(static_cast<long long>(b.mXmin) + b.mXmax) * 0.5f) / w);
        boxes.push_back((static_cast<float>(static_cast<long long>(b.mYmin) + b.mYmax) * 0.5f) / h);
        boxes.push_back(static_cast<float>(b.mXmax - b.mXmin) / w);
        boxes.push_back(static_cast<float>(b.mYmax - b.mYmin) / h);
    }
    if (classes.empty()) {
        if (leftOut != nullptr) ++leftOut->mImages;
        return false;
    }
    const int count = static_cast<int>(classes.size());
    sample->mBoxes = static_cast<float*>(hostAlloc(sizeof(float) * boxes.size()));
    sample->mClasses = static_cast<int*>(hostAlloc(sizeof(int) * classes.size()));
    memcpy(sample->mBoxes, boxes.data(), sizeof(float) * boxes.size());
    memcpy(sample->mClasses, classes.data(), sizeof(int) * classes.size());
    sample->mCount = count;
    return true;
}

DetectionSample* readVocSamples(ImageEntry** entries, int* count, int size, const char* classList,
                                const char* listPath) {
    std::vector<ListLine> lines = readListLines(listPath);
    const size_t n = lines.size();
    DetectionSample* samples = static_cast<DetectionSample*>(hostAlloc(sizeof(DetectionSample) * (n > 0 ? n : 1)));
    ImageEntry* images = static_cast<ImageEntry*>(hostAlloc(sizeof(ImageEntry) * (n > 0 ? n : 1)));
    for (size_t i = 0; i < n; ++i) samples[i] = DetectionSample{};
    memset(images, 0, sizeof(ImageEntry) * (n > 0 ? n : 1));
    int accepted = 0;
    LeftOutObjects leftOut;
    for (const ListLine& line : lines) {
        char annotation[1024];
        char image[1024];
        snprintf(annotation, sizeof(annotation), "%s//Annotations//%s.xml", kVocRoot, line.mText.c_str());
        snprintf(image, sizeof(image), "%s//JPEGImages//%s.jpg", kVocRoot, line.mText.c_str());
        if (strlen(image) >= sizeof(images[0].mPath))
            fatalError("%s line %d: path longer than %d characters\r\n", listPath, line.mLine,
                       static_cast<int>(sizeof(images[0].mPath)) - 1);
        const char* reason = nullptr;
        if (!probeImageFile(image, &reason))
            fatalError("%s line %d: can not read image file %s (%s)\r\n", listPath, line.mLine, image,
                       reason != nullptr ? reason : "unknown");
        if (!parseVocAnnotation(annotation, &samples[accepted], classList, &leftOut)) continue;
        ImageEntry& entry = images[accepted];
        memcpy(entry.mPath, image, strlen(image) + 1);
        entry.mChannels = 3;
        entry.mHeight = size;
        entry.mWidth = size;
        entry.mListLine = line.mLine;
        ++accepted;
    }
    // Standard output keeps the trainer's own lines; this note goes beside them.
    if (leftOut.objectCount() > 0) fputs(leftOut.report(listPath).c_str(), stderr);
    *entries = images;
    *count = accepted;
    return samples;
}

void freeDetectionSamples(DetectionSample* samples, int count) {
    if (samples == nullptr) return;
    for (int i = 0; i < count; ++i) {
        free(samples[i].mBoxes);
        free(samples[i].mClasses);
    }
    free(samples);
}

DetectionSample copyDetectionSample(const DetectionSample& sample) {
    DetectionSample copy;
    copy.mCount = sample.mCount;
    if (sample.mCount <= 0) return copy;
    const size_t count = static_cast<size_t>(sample.mCount);
    copy.mBoxes = static_cast<float*>(hostAlloc(sizeof(float) * 4 * count));
    copy.mClasses = static_cast<int*>(hostAlloc(sizeof(int) * count));
    memcpy(copy.mBoxes, sample.mBoxes, sizeof(float) * 4 * count);
    memcpy(copy.mClasses, sample.mClasses, sizeof(int) * count);
    return copy;
}
