#pragma once
// Small configuration documents for the reader tests.
#include <string>

#include "support/RunVorn.h"

// The fourteen root attributes with tiny CPU pools; `drop` leaves one out.
inline std::string configRoot(const std::string& layers, const std::string& drop = "",
                              const std::string& extraAttributes = "") {
    const char* const kAttrs[][2] = {
        {"batchNum", "2"},        {"weightFile", "w.dat"},   {"maxIterNum", "3"},    {"saveIterNum", "1"},
        {"minStopError", "0.01"}, {"lrBase", "0.1"},         {"lrDecay", "0.5"},     {"lrStep", "7"},
        {"apiMem", "0.0001"},     {"apiParaType", "CPU"},    {"mainParaMem", "0.0002"},
        {"mainParaType", "gpu"},  {"backParaMem", "0.0003"}, {"backParaType", "cpu"}};
    std::string text = "<?xml version=\"1.0\"?>\n<conf";
    for (const auto& a : kAttrs)
        if (drop != a[0]) text += std::string(" ") + a[0] + "=\"" + a[1] + "\"";
    return text + extraAttributes + ">\n" + layers + "</conf>\n";
}

inline std::string layerXml(const std::string& type, int id, const std::string& body = "") {
    return "<layer Type=\"" + type + "\"><ID>" + std::to_string(id) + "</ID>" + body + "</layer>\n";
}

const std::string kInputLayer = layerXml("INPT", 1, "<channels>3</channels><height>4</height><width>5</width>");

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
