#pragma once
// The one builder of configuration text for tests: a root element with the fourteen training keys, then
// layer elements. Tests change keys by name, so each test states only what it is about.
#include <string>
#include <utility>
#include <vector>

#include "support/RunVorn.h"

class ConfigText {
public:
    // The fourteen keys with tiny pools (API on the host, main and back in "GPU" memory type spelt in mixed
    // case), root element "conf".
    ConfigText();
    // The keys of a short training run on host pools of 0.001: batchNum 2, maxIterNum and saveIterNum 5,
    // minStopError 0, lrBase 0.1, lrDecay 1, lrStep 0, root element "net".
    static ConfigText hostRun();

    ConfigText& key(const std::string& name, const std::string& value);  // replaces, or appends a new key
    ConfigText& drop(const std::string& name);
    ConfigText& rootName(const std::string& name);
    ConfigText& extraAttributes(const std::string& text);  // raw text after the keys (` extra="1"`)
    // Pool sizes (units of 1.024e9 floats) and the memory type ("CPU" / "GPU") of all three pools.
    ConfigText& pools(const std::string& size, const std::string& type = "CPU");
    ConfigText& layers(const std::string& xml);  // appended after the layers so far

    std::string text() const;

private:
    std::vector<std::pair<std::string, std::string>> mKeys;
    std::string mRoot = "conf";
    std::string mExtra;
    std::string mLayers;
};

// `<layer Type="type"><ID>id</ID>` + body + `</layer>`, one line.
std::string layerXml(const std::string& type, int id, const std::string& body = "");
// `<inputLayers><inputLayer>p</inputLayer>...</inputLayers>`; nothing for no producer.
std::string inputLayersXml(const std::vector<int>& producers);
// `<inputLayers>` of the one producer, then the body: the usual layer of a chain.
std::string chainLayerXml(const std::string& type, int id, int producer, const std::string& body = "");
// An "INPT" layer of these dimensions.
std::string inputLayerXml(int id, int channels, int height, int width);

// The default root around layers, with one key left out: the reader tests' shorthand.
inline std::string configRoot(const std::string& layers, const std::string& drop = "",
                              const std::string& extraAttributes = "") {
    return ConfigText().drop(drop).extraAttributes(extraAttributes).layers(layers).text();
}

const std::string kInputLayer = inputLayerXml(1, 3, 4, 5);

// Writes the document into a fresh folder; the file lives as long as the object.
struct ConfigFile {
    explicit ConfigFile(const std::string& text) { writeTextFile(mDir.path("conf.xml"), text); }
    const char* path() {
        mPath = mDir.path("conf.xml");
        return mPath.c_str();
    }
    TempDir mDir;
    std::string mPath;
};
