#pragma once
// Names in a configuration file that nothing reads: a misspelt element (`lamda` for `lambda`) would otherwise
// leave its default in place without a word. Each one gets a line on standard error naming it, its layer and
// the nearest name the layer does read; standard output is not touched. The known names come from the layer
// table (layers/LayerTable.h) and the root's keys.
#include <tinyxml2.h>

#include <vector>

struct LayerRow;

enum class UnknownNamePolicy {
    kWarn,   // a line on standard error per name (the default)
    kFatal,  // the first such name stops the run, exit 1 (the tools' and trainer's --strict)
    kQuiet,  // nothing (processes other than the first of a run of several: one report is enough)
};
void setUnknownNamePolicy(UnknownNamePolicy policy);

// The root's attributes that are no training or memory key, and its child elements other than `layer`.
void checkRootNames(const char* path, const tinyxml2::XMLElement* root, const std::vector<const char*>& rootKeys);
// One `layer` element: attributes other than `Type`, child elements its row does not read (row null: the Type
// matched no keyword, only the attributes are checked) and known elements given twice (the first is read).
void checkLayerNames(const char* path, const tinyxml2::XMLElement* layer, int position, const LayerRow* row);
