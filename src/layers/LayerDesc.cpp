/*
 * Looks values up by name in three separate maps, one per type, so a name stored as an int is not
 * found by the float or text lookup. The plain getters end the run on a missing name; the Or
 * variants return the caller's fallback.
 */
#include "layers/LayerDesc.h"

#include "base/Fatal.h"

int LayerDesc::getInt(const std::string& name) const {
    auto it = mInts.find(name);
    if (it == mInts.end()) fatalError("layer %d (ID %d) has no int value %s\n", mPosition, mLayerId, name.c_str());
    return it->second;
}

float LayerDesc::getFloat(const std::string& name) const {
    auto it = mFloats.find(name);
    if (it == mFloats.end()) fatalError("layer %d (ID %d) has no float value %s\n", mPosition, mLayerId, name.c_str());
    return it->second;
}

// The reference points into this description's map, so it must not outlive the description.
const std::string& LayerDesc::getText(const std::string& name) const {
    auto it = mTexts.find(name);
    if (it == mTexts.end()) fatalError("layer %d (ID %d) has no text value %s\n", mPosition, mLayerId, name.c_str());
    return it->second;
}

int LayerDesc::getIntOr(const std::string& name, int fallback) const {
    auto it = mInts.find(name);
    return it == mInts.end() ? fallback : it->second;
}

float LayerDesc::getFloatOr(const std::string& name, float fallback) const {
    auto it = mFloats.find(name);
    return it == mFloats.end() ? fallback : it->second;
}
