/*
 * Turns the XML configuration into plain structures: memory keys, training keys and one
 * description per layer element, with the colour table and the class names read by functions of
 * their own. Each public reader that takes a path parses the file through loadRoot and copies out
 * what it returns, since the elements belong to its local document. readNetConfig reads the
 * training keys before the layers, because readLayer copies some of them into descriptions, and
 * takes layers in document order, because some must name a partner that came earlier. Missing
 * required values end in fatalError, while unknown keywords inside a layer fall back to a default.
 */
#include "config/ConfigReader.h"

#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/Fatal.h"
#include "base/NearestName.h"
#include "base/RegularFile.h"
#include "config/NetConfig.h"
#include "config/NumberText.h"
#include "config/UnknownElements.h"
#include "layers/LayerTable.h"

namespace {

// The root's attributes: the memory keys, then the training keys.
const std::vector<const char*> kRootKeys = {"apiMem",     "apiParaType", "mainParaMem", "mainParaType",
                                            "backParaMem", "backParaType", "batchNum",   "weightFile",
                                            "maxIterNum", "saveIterNum", "minStopError", "lrBase",
                                            "lrDecay",    "lrStep"};

// The document from a regular file only: a FIFO would hold the run and a device never end. Refused by name
// in the detail line; a file that can not be opened at all is left to LoadFile, which says why.
tinyxml2::XMLError loadConfigFile(tinyxml2::XMLDocument& doc, const char* path) {
    std::string problem;
    bool refused = false;
    FILE* file = openRegularFile(path, &problem, nullptr, &refused);
    if (refused) {
        setFatalDetail("the configuration file %s %s", path, problem.c_str());
        fatalError("can not read xml conf file\r\n");
    }
    // Opening by path once more makes tinyxml2 return its own error code and leaves errno from the
    // failed open, and loadRoot builds its message from both.
    if (file == nullptr) return doc.LoadFile(path);
    // Loading from a stream does not close it, so it is closed here whatever the parse gave.
    const tinyxml2::XMLError error = doc.LoadFile(file);
    fclose(file);
    return error;
}

// Every reader parses the file on its own; the document lives only as long as the reader.
const tinyxml2::XMLElement* loadRoot(tinyxml2::XMLDocument& doc, const char* path) {
    if (path == nullptr) fatalError("can not read xml conf file\r\n");
    const tinyxml2::XMLError error = loadConfigFile(doc, path);
    // A parse can succeed without a root element, for instance when the file holds only a comment;
    // that case goes on to the "holds no XML element" message below.
    if (error == tinyxml2::XML_SUCCESS && doc.RootElement() != nullptr) return doc.RootElement();
    if (error == tinyxml2::XML_ERROR_FILE_NOT_FOUND || error == tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED)
        setFatalDetail("the configuration file %s can not be opened: %s", path, strerror(errno));
    else if (error == tinyxml2::XML_SUCCESS || error == tinyxml2::XML_ERROR_EMPTY_DOCUMENT)
        setFatalDetail("the configuration file %s holds no XML element", path);
    else
        setFatalDetail("the configuration file %s is not well-formed XML: %s at line %d", path,
                       tinyxml2::XMLDocument::ErrorIDToName(error), doc.ErrorLineNum());
    fatalError("can not read xml conf file\r\n");
}

// The returned text lies inside the document, so it must be copied if it is to outlive the reader.
const char* requiredAttribute(const tinyxml2::XMLElement* root, const char* name) {
    const char* value = root->Attribute(name);
    if (value == nullptr) fatalError("XML filed %s NULL Conf\n", name);
    return value;
}

int intAttribute(const tinyxml2::XMLElement* root, const char* name) {
    const char* text = requiredAttribute(root, name);
    int value = 0;
    // Root numbers that do not parse end the run here, while layer numbers in readField go through
    // atoi and atof, which give 0 for text that does not begin with a number.
    if (!parseIntText(text, &value)) fatalError("XML filed %s \"%s\" is not an integer\n", name, text);
    return value;
}

float floatAttribute(const tinyxml2::XMLElement* root, const char* name) {
    const char* text = requiredAttribute(root, name);
    float value = 0.f;
    if (!parseFloatText(text, &value)) fatalError("XML filed %s \"%s\" is not a finite number\n", name, text);
    return value;
}

// Attributes are read one after another and the first one missing is fatal, so the order here
// decides which name the message shows.
MemoryConfig readMemoryAttributes(const tinyxml2::XMLElement* root) {
    MemoryConfig memory;
    memory.mApiMem = floatAttribute(root, "apiMem");
    memory.mApiIsCpu = memoryTypeIsCpu(requiredAttribute(root, "apiParaType"));
    memory.mMainParaMem = floatAttribute(root, "mainParaMem");
    memory.mMainIsCpu = memoryTypeIsCpu(requiredAttribute(root, "mainParaType"));
    memory.mBackParaMem = floatAttribute(root, "backParaMem");
    memory.mBackIsCpu = memoryTypeIsCpu(requiredAttribute(root, "backParaType"));
    return memory;
}

TrainingKeys readTrainingKeys(const tinyxml2::XMLElement* root) {
    TrainingKeys keys;
    keys.mBatchNum = intAttribute(root, "batchNum");
    // At most the first 1023 bytes of the name are kept: one of 1100 bytes loses its last 77
    // without a message.
    keys.mWeightFile = std::string(requiredAttribute(root, "weightFile")).substr(0, 1023);
    keys.mMaxIterNum = intAttribute(root, "maxIterNum");
    keys.mSaveIterNum = intAttribute(root, "saveIterNum");
    keys.mMinStopError = floatAttribute(root, "minStopError");
    keys.mLrBase = floatAttribute(root, "lrBase");
    keys.mLrDecay = floatAttribute(root, "lrDecay");
    keys.mLrStep = intAttribute(root, "lrStep");
    return keys;
}

// A layer's value element whose text is missing: named with the layer, as the file may hold many of them.
[[noreturn]] void missingLayerValue(const char* name, const LayerDesc& desc) {
    fatalError("XML filed %s NULL Conf (layer %d, ID %d)\n", name, desc.mPosition, desc.mLayerId);
}

// Text of a present child element; present without text is fatal.
const char* childText(const tinyxml2::XMLElement* child, const LayerDesc& desc) {
    const char* text = child->GetText();
    if (text == nullptr) missingLayerValue(child->Name(), desc);
    return text;
}

// Stores one field of the row under its name, in the map that fits its kind. An absent element is
// fatal when the field is required and otherwise takes the table's default; the base learning rate
// goes along because a default may depend on it.
void readField(const FieldSpec& field, const tinyxml2::XMLElement* layer, const TrainingKeys& keys, LayerDesc& desc) {
    // An LrBaseOnly field is never looked up, so an element of that name in the file has no effect
    // and the default is stored.
    const tinyxml2::XMLElement* child =
        field.mRule == FieldRule::LrBaseOnly ? nullptr : layer->FirstChildElement(field.mName);
    if (child == nullptr) {
        if (field.mRule == FieldRule::Required) {
            // Numeric values have the short message; keywords also name the layer.
            if (field.mKind == FieldKind::Int || field.mKind == FieldKind::Float)
                fatalError("XML filed %s NULL Conf\n", field.mName);
            missingLayerValue(field.mName, desc);
        }
        storeFieldDefault(field, keys.mLrBase, desc);
        return;
    }
    switch (field.mKind) {
    case FieldKind::Int:
        // The text is kept as written beside the number, because the number alone can not show
        // what atoi dropped: "12x" and "12" both give 12. With an addend of 1, the text "3" stays
        // "3" here while the stored integer is 4.
        desc.mNumberTexts[field.mName] = childText(child, desc);
        desc.mInts[field.mName] = atoi(childText(child, desc)) + field.mAddend;
        break;
    case FieldKind::Float:
        desc.mNumberTexts[field.mName] = childText(child, desc);
        desc.mFloats[field.mName] = static_cast<float>(atof(childText(child, desc)));
        break;
    case FieldKind::ActiveType:
        desc.mInts[field.mName] = static_cast<int>(activeTypeOf(childText(child, desc)));
        break;
    case FieldKind::ConvKind:
        desc.mInts[field.mName] = static_cast<int>(convKindOf(childText(child, desc)));
        break;
    case FieldKind::Text:
        // Unlike the numeric kinds, a text element may be present but empty; it is stored as an
        // empty string.
        desc.mTexts[field.mName] = child->GetText() != nullptr ? child->GetText() : "";
        break;
    case FieldKind::LossType:
        desc.mInts[field.mName] = lossTypeCode(childText(child, desc));
        break;
    case FieldKind::LostFun:
        desc.mInts[field.mName] = lostFunIndex(childText(child, desc));
        break;
    case FieldKind::FusionMode:
        desc.mInts[field.mName] = static_cast<int>(fusionModeOf(child->GetText()));  // empty: Add
        break;
    }
}

// Fills the description in a fixed order: identity, the row's own fields, keys taken from the
// root, the partner check, then the producers. The partner check reads a field stored by the loop,
// so it can not move ahead of it.
LayerDesc readLayer(const LayerRow& row, const tinyxml2::XMLElement* layer, int position, int id, int maxSeq,
                    const TrainingKeys& keys, const std::vector<LayerDesc>& earlier) {
    LayerDesc desc;
    desc.mType = row.mKeyword;
    desc.mPosition = position;
    desc.mLayerId = id;
    desc.mMaxSeq = maxSeq;
    // readNetConfig has already refused an ID or maxSeq element without text, so GetText is not
    // null here; a new caller has to keep that.
    for (const char* common : {"ID", "maxSeq"})
        if (const tinyxml2::XMLElement* e = layer->FirstChildElement(common)) desc.mNumberTexts[common] = e->GetText();
    for (int f = 0; f < row.mFieldNum; ++f) readField(row.mFields[f], layer, keys, desc);
    // Written after the row's fields, so the root's value replaces anything a field stored under
    // the same name.
    if (row.mTakes & kTakesUpdateKeys) {
        desc.mFloats["lrDecay"] = keys.mLrDecay;
        desc.mInts["lrStep"] = keys.mLrStep;
    }
    if (row.mTakes & kTakesBatchNum) desc.mInts["batchNum"] = keys.mBatchNum;
    // The partner must be among the layers already read. After layers with IDs 5 and 7, a
    // saveLayerId of 7 passes and 9 is fatal, even if a layer with ID 9 follows later.
    if (row.mTakes & kTakesEarlierPartner) {
        int partner = desc.getInt("saveLayerId");
        bool found = false;
        for (const LayerDesc& e : earlier) found = found || e.mLayerId == partner;
        if (!found) fatalError("Max encode layers is after decode layer\r\n");
    }
    readInputLayerIds(layer, desc);
    return desc;
}

const tinyxml2::XMLElement* firstLayer(const tinyxml2::XMLElement* root) { return root->FirstChildElement("layer"); }

const tinyxml2::XMLElement* nextLayer(const tinyxml2::XMLElement* e) { return e->NextSiblingElement("layer"); }

}  // namespace

// Null on either side is no match, which lets callers pass a missing attribute straight in.
bool keywordEquals(const char* text, const char* keyword) {
    return text != nullptr && keyword != nullptr && strcasecmp(text, keyword) == 0;
}

int memoryTypeIsCpu(const char* text) { return keywordEquals(text, "CPU") ? 1 : 0; }

int lossTypeCode(const char* text) { return keywordEquals(text, "SF") ? 0 : 1; }

// The text must not be null, as strlen reads it at once; readField makes sure of that through
// childText.
int lostFunIndex(const char* text) {
    static const char* const kLostFuns[] = {"RMSE", "MSE", "MAE"};
    // The length is that of the configured text, so a text longer than a keyword can not match it:
    // "RMSEX" compares its X with the end of "RMSE", fails on the other two as well and ends at 0.
    size_t length = strlen(text);
    for (int i = 0; i < 3; ++i)
        if (strncmp(text, kLostFuns[i], length) == 0) return i;
    return 0;
}

// Null is accepted because readField passes the element's text without childText, so an empty
// element means addition instead of a fatal error.
FusionMode fusionModeOf(const char* text) {
    if (text == nullptr || keywordEquals(text, "DATA_ADD")) return FusionMode::Add;
    if (keywordEquals(text, "DATA_DOT")) return FusionMode::Product;
    if (keywordEquals(text, "DATA_CAT_N_HW_C")) return FusionMode::FlatConcat;
    return FusionMode::ChannelConcat;
}

ActiveType activeTypeOf(const char* text) {
    const struct {
        const char* mKeyword;
        ActiveType mType;
    } kTypes[] = {{"SIGMOD", ActiveType::Sigmoid}, {"RELU", ActiveType::Relu}, {"LRELU", ActiveType::LeakyRelu},
                  {"TANH", ActiveType::Tanh}};
    // Only the spellings in the table count: "SIGMOID" is not "SIGMOD" and so ends at Relu.
    for (const auto& t : kTypes)
        if (keywordEquals(text, t.mKeyword)) return t.mType;
    return ActiveType::Relu;
}

ConvKind convKindOf(const char* text) { return keywordEquals(text, "DECONV") ? ConvKind::Deconv : ConvKind::Conv; }

void readInputLayerIds(const tinyxml2::XMLElement* layer, LayerDesc& desc) {
    // Clearing first means a description that is filled again does not keep its old producers.
    desc.mInLayerIds.clear();
    const tinyxml2::XMLElement* list = layer->FirstChildElement("inputLayers");
    if (list == nullptr) return;
    // Only the start is looked up by name. An inputLayer of 3 followed by an element of another
    // name holding 4 gives the IDs 3 and 4, while elements before the first inputLayer are passed
    // over.
    for (const tinyxml2::XMLElement* e = list->FirstChildElement("inputLayer"); e != nullptr;
         e = e->NextSiblingElement())
        desc.mInLayerIds.push_back(atoi(childText(e, desc)));
}

MemoryConfig readMemoryConfig(const char* path) {
    tinyxml2::XMLDocument doc;
    const tinyxml2::XMLElement* root = loadRoot(doc, path);
    // The builder reads the memory keys first: a misspelt root key is named before it is missed.
    checkRootNames(path, root, kRootKeys);
    return readMemoryAttributes(root);
}

// Root names are not checked here but in readMemoryConfig; this reader checks the names inside
// each layer.
NetConfig readNetConfig(const char* path) {
    tinyxml2::XMLDocument doc;
    const tinyxml2::XMLElement* root = loadRoot(doc, path);
    NetConfig config;
    config.mMemory = readMemoryAttributes(root);
    config.mKeys = readTrainingKeys(root);
    if (firstLayer(root) == nullptr) fatalError("XML conf file has no layer element\n");

    // Counts layer elements from 0 and appears in messages next to the ID, which helps when the ID
    // itself is missing.
    int position = 0;
    for (const tinyxml2::XMLElement* layer = firstLayer(root); layer != nullptr; layer = nextLayer(layer), ++position) {
        // Before anything of the layer is read, so that a misspelt element is named before it is missed.
        checkLayerNames(path, layer, position, findLayerRow(layer->Attribute("Type")));
        const char* type = layer->Attribute("Type");
        if (type == nullptr) fatalError("XML filed Type NULL Conf (layer %d)\n", position);
        // The ID is read before the keyword is looked up, so that the message for an unknown type
        // can name it.
        const tinyxml2::XMLElement* idElement = layer->FirstChildElement("ID");
        if (idElement == nullptr || idElement->GetText() == nullptr)
            fatalError("XML filed ID NULL Conf (layer %d)\n", position);
        int id = atoi(idElement->GetText());
        // A layer without a maxSeq element gets 1; an element that is there but empty is fatal.
        int maxSeq = 1;
        if (const tinyxml2::XMLElement* seq = layer->FirstChildElement("maxSeq")) {
            if (seq->GetText() == nullptr) fatalError("XML filed maxSeq NULL Conf (layer %d, ID %d)\n", position, id);
            maxSeq = atoi(seq->GetText());
        }
        // Every row is a candidate; a keyword is the whole Type text, so at most one matches.
        const LayerRow* row = findLayerRow(type);
        if (row == nullptr) {
            // The nearest keyword is only a hint in the detail line, set before fatalError because
            // that call does not return; the run ends with or without one.
            std::vector<std::string> keywords;
            for (int r = 0; r < kLayerRowNum; ++r) keywords.push_back(kLayerRows[r].mKeyword);
            const std::string near = nearestName(type, keywords);
            if (!near.empty()) setFatalDetail("did you mean %s?", near.c_str());
            fatalError("Layer Type %s (layer %d, ID %d) matches no layer keyword\n", type, position, id);
        }
        // The description is complete before push_back changes the vector, so readLayer sees just
        // the layers ahead of this one and a layer can not be its own partner.
        config.mLayers.push_back(readLayer(*row, layer, position, id, maxSeq, config.mKeys, config.mLayers));
    }
    return config;
}

std::vector<ColourEntry> readColourTable(const char* path) {
    tinyxml2::XMLDocument doc;
    const tinyxml2::XMLElement* root = loadRoot(doc, path);
    // Takes the first SFMIMG layer, in any case; a layer without a Type is passed over, as
    // keywordEquals gives false for null.
    const tinyxml2::XMLElement* layer = firstLayer(root);
    while (layer != nullptr && !keywordEquals(layer->Attribute("Type"), "SFMIMG")) layer = nextLayer(layer);
    if (layer == nullptr) fatalError("XML conf file has no SFMIMG layer for the colour table\n");
    const tinyxml2::XMLElement* list = layer->FirstChildElement("RGB_TYPE_COFF_LIST");
    if (list == nullptr) fatalError("XML filed RGB_TYPE_COFF_LIST NULL Conf\n");

    std::vector<ColourEntry> table;
    for (const tinyxml2::XMLElement* e = list->FirstChildElement("rgbItem"); e != nullptr; e = e->NextSiblingElement()) {
        // The index is the entry's place in the list, from 0: a third item "128 0 64" becomes red
        // 128, green 0, blue 64, index 2.
        const int index = static_cast<int>(table.size());
        if (e->GetText() == nullptr) fatalError("XML filed %s NULL Conf (colour %d)\n", e->Name(), index);
        // The colours start at 0 because sscanf leaves alone what it can not read: "10 20" keeps
        // blue at 0.
        ColourEntry entry{0, 0, 0, index};
        sscanf(e->GetText(), "%d %d %d", &entry.mRed, &entry.mGreen, &entry.mBlue);
        table.push_back(entry);
    }
    return table;
}

std::string readClassNames(const char* path) {
    tinyxml2::XMLDocument doc;
    const tinyxml2::XMLElement* root = loadRoot(doc, path);
    for (const tinyxml2::XMLElement* layer = firstLayer(root); layer != nullptr; layer = nextLayer(layer)) {
        const char* type = layer->Attribute("Type");
        // SSD must be the whole Type, in any case, while YOLO may stand anywhere in it but only in
        // capitals, so "YOLO3" and "ssd" match and "yolo3" does not.
        if (type == nullptr || !(keywordEquals(type, "SSD") || strstr(type, "YOLO") != nullptr)) continue;
        const tinyxml2::XMLElement* names = layer->FirstChildElement("className");
        // The first matching layer decides: when it has no names the result is empty and later
        // layers are not tried.
        return names != nullptr && names->GetText() != nullptr ? names->GetText() : "";
    }
    // No matching layer is not an error; the caller gets the same empty string as for a layer
    // without names.
    return "";
}
