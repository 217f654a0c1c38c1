/*
 * Assembles configuration text for tests from a list of root attributes, free extra text and layer
 * elements. The setters return the object, so calls can be chained, and nothing is put together
 * until text() is called. The free functions below build the layer elements to pass to layers().
 * Names and values are inserted as given, without XML escaping.
 */
#include "support/ConfigText.h"

ConfigText::ConfigText()
    : mKeys{{"batchNum", "2"},        {"weightFile", "w.dat"},   {"maxIterNum", "3"},    {"saveIterNum", "1"},
            {"minStopError", "0.01"}, {"lrBase", "0.1"},         {"lrDecay", "0.5"},     {"lrStep", "7"},
            {"apiMem", "0.0001"},     {"apiParaType", "CPU"},    {"mainParaMem", "0.0002"},
            {"mainParaType", "gpu"},  {"backParaMem", "0.0003"}, {"backParaType", "cpu"}} {}

ConfigText ConfigText::hostRun() {
    ConfigText text;
    // Saving at iteration 5 of 5 puts the save on the last iteration.
    text.rootName("net").key("maxIterNum", "5").key("saveIterNum", "5").key("minStopError", "0");
    text.key("lrDecay", "1").key("lrStep", "0").pools("0.001");
    return text;
}

ConfigText& ConfigText::key(const std::string& name, const std::string& value) {
    // An existing key is changed in place, which keeps its position and avoids a duplicate
    // attribute, which XML forbids.
    for (auto& k : mKeys) {
        if (k.first == name) {
            k.second = value;
            return *this;
        }
    }
    mKeys.emplace_back(name, value);
    return *this;
}

// A name that is not present leaves the list as it is.
ConfigText& ConfigText::drop(const std::string& name) {
    for (auto it = mKeys.begin(); it != mKeys.end(); ++it) {
        if (it->first == name) {
            mKeys.erase(it);
            break;
        }
    }
    return *this;
}

ConfigText& ConfigText::rootName(const std::string& name) {
    mRoot = name;
    return *this;
}

ConfigText& ConfigText::extraAttributes(const std::string& text) {
    // The text is added without a separator, so the caller has to supply the leading space.
    mExtra += text;
    return *this;
}

ConfigText& ConfigText::pools(const std::string& size, const std::string& type) {
    for (const char* pool : {"api", "mainPara", "backPara"}) {
        std::string prefix = pool;
        key(prefix + "Mem", size);
        // The key names are irregular: api becomes apiParaType, while mainPara already ends in
        // Para and becomes mainParaType.
        key(prefix + (prefix == "api" ? "ParaType" : "Type"), type);
    }
    return *this;
}

ConfigText& ConfigText::layers(const std::string& xml) {
    mLayers += xml;
    return *this;
}

std::string ConfigText::text() const {
    std::string text = "<?xml version=\"1.0\"?>\n<" + mRoot;
    for (const auto& k : mKeys) text += " " + k.first + "=\"" + k.second + "\"";
    return text + mExtra + ">\n" + mLayers + "</" + mRoot + ">\n";
}

std::string layerXml(const std::string& type, int id, const std::string& body) {
    return "<layer Type=\"" + type + "\"><ID>" + std::to_string(id) + "</ID>" + body + "</layer>\n";
}

std::string inputLayersXml(const std::vector<int>& producers) {
    // Without producers the whole element is left out, rather than written empty.
    if (producers.empty()) return "";
    std::string text = "<inputLayers>";
    for (int p : producers) text += "<inputLayer>" + std::to_string(p) + "</inputLayer>";
    return text + "</inputLayers>";
}

// The producer list comes before the body, so type X with id 3 and producer 2 gives the ID 3, an
// input layer list holding 2, then the body.
std::string chainLayerXml(const std::string& type, int id, int producer, const std::string& body) {
    return layerXml(type, id, inputLayersXml({producer}) + body);
}

std::string inputLayerXml(int id, int channels, int height, int width) {
    return layerXml("INPT", id,
                    "<channels>" + std::to_string(channels) + "</channels><height>" + std::to_string(height) +
                        "</height><width>" + std::to_string(width) + "</width>");
}
