/*
 * Reports names in the configuration that are not read, on the root and on a layer, with a
 * suggestion when a known name is close. checkRootNames and checkLayerNames compare names against
 * known lists and hand their findings to report, which applies the one policy kept in gPolicy.
 * setUnknownNamePolicy must therefore run before the checks it is meant to affect.
 */
#include "config/UnknownElements.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/Fatal.h"
#include "base/NearestName.h"
#include "layers/LayerTable.h"

namespace {

// Shared by the whole process; unless set otherwise, findings are printed and checking goes on.
UnknownNamePolicy gPolicy = UnknownNamePolicy::kWarn;

std::vector<std::string> asStrings(const std::vector<const char*>& names) { return {names.begin(), names.end()}; }

// " (did you mean lambda?)" when a known name is close, else nothing.
std::string suggestion(const char* name, const std::vector<std::string>& known) {
    const std::string near = nearestName(name, known);
    return near.empty() ? "" : "; did you mean " + near + "?";
}

void report(const char* path, const std::string& what) {
    if (gPolicy == UnknownNamePolicy::kQuiet) return;
    // fatalError ends the process, so under kFatal only the first finding is shown.
    if (gPolicy == UnknownNamePolicy::kFatal) fatalError("%s: %s (--strict)\n", path, what.c_str());
    fprintf(stderr, "%s: %s\n", path, what.c_str());
}

// "layer 1 (ID 2, CONV)" as the file gives them, before they are checked.
std::string layerName(const tinyxml2::XMLElement* layer, int position) {
    const tinyxml2::XMLElement* id = layer->FirstChildElement("ID");
    // GetText gives null for an empty ID element, so an empty and a missing ID both show as
    // "none".
    const char* idText = id != nullptr && id->GetText() != nullptr ? id->GetText() : "none";
    const char* type = layer->Attribute("Type");
    return "layer " + std::to_string(position) + " (ID " + idText + ", " + (type != nullptr ? type : "no Type") + ")";
}

// The comparison is exact and case-sensitive: "Lambda" is unknown where "lambda" is listed.
bool isKnown(const char* name, const std::vector<std::string>& known) {
    for (const std::string& k : known)
        if (k == name) return true;
    return false;
}

}  // namespace

void setUnknownNamePolicy(UnknownNamePolicy policy) { gPolicy = policy; }

void checkRootNames(const char* path, const tinyxml2::XMLElement* root, const std::vector<const char*>& rootKeys) {
    const std::vector<std::string> keys = asStrings(rootKeys);
    for (const tinyxml2::XMLAttribute* a = root->FirstAttribute(); a != nullptr; a = a->Next())
        if (!isKnown(a->Name(), keys))
            report(path, std::string("attribute ") + a->Name() + " of the root is no training or memory key" +
                                 suggestion(a->Name(), keys));
    // A misnamed child of the root is compared with "layer" alone, since no other element is read
    // there.
    const std::vector<std::string> layerOnly = {"layer"};
    for (const tinyxml2::XMLElement* e = root->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        if (strcmp(e->Name(), "layer") == 0) continue;
        // A key given as a child element has a known name in the wrong place, so it gets its own
        // message in place of a spelling hint.
        if (isKnown(e->Name(), keys))
            report(path, std::string("element ") + e->Name() + " of the root is not read: training and memory keys "
                                                               "are attributes of the root");
        else
            report(path, std::string("element ") + e->Name() + " of the root is not read, only layer elements are" +
                                 suggestion(e->Name(), layerOnly));
    }
}

void checkLayerNames(const char* path, const tinyxml2::XMLElement* layer, int position, const LayerRow* row) {
    const std::vector<std::string> typeOnly = {"Type"};
    for (const tinyxml2::XMLAttribute* a = layer->FirstAttribute(); a != nullptr; a = a->Next())
        if (strcmp(a->Name(), "Type") != 0)
            report(path, std::string("attribute ") + a->Name() + " of " + layerName(layer, position) +
                                 " is not read, only Type is" + suggestion(a->Name(), typeOnly));
    // Without a row there is no list of elements to compare with, so only the attributes are
    // checked.
    if (row == nullptr) return;
    const std::vector<std::string> known = asStrings(layerElementNames(*row));
    for (const tinyxml2::XMLElement* e = layer->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        if (!isKnown(e->Name(), known)) {
            report(path, std::string("element ") + e->Name() + " of " + layerName(layer, position) +
                                 " is not read by " + row->mKeyword + suggestion(e->Name(), known));
        } else if (e->PreviousSiblingElement(e->Name()) != nullptr && e->NextSiblingElement(e->Name()) == nullptr) {
            // Reached at the last of several elements with the same name, because the test wants
            // an earlier one and no later one. Three lambda elements thus give one message, at the
            // third.
            report(path, std::string("element ") + e->Name() + " of " + layerName(layer, position) +
                                 " is given more than once; only the first is read");
        }
    }
}
