/*
 * Checks one layer's numbers in two ways: text given in the file must parse completely, and an
 * integer must lie in its range. checkLayerValues covers ID and maxSeq, then walks the fields of
 * the keyword's row; a failure ends the process through fatalError.
 */
#include "config/LayerValueCheck.h"

#include "base/Fatal.h"
#include "config/NumberText.h"
#include "layers/LayerTable.h"

namespace {

// The element's text as written, or null when the file did not give it (the default applies).
const char* givenText(const LayerDesc& desc, const char* name) {
    auto it = desc.mNumberTexts.find(name);
    return it == desc.mNumberTexts.end() ? nullptr : it->second.c_str();
}

void checkInt(const LayerDesc& desc, const char* name, int value, const IntRange& range) {
    const char* text = givenText(desc, name);
    int parsed = 0;
    // A defaulted value has no text and skips this test, but still goes through the range tests
    // below. parsed is discarded; the range tests use value.
    if (text != nullptr && !parseIntText(text, &parsed))
        fatalError("XML filed %s \"%s\" is not an integer (layer %d, ID %d)\n", name, text, desc.mPosition,
                   desc.mLayerId);
    if (value < range.mMin)
        fatalError("XML filed %s is %d, must be at least %d (layer %d, ID %d)\n", name, value, range.mMin,
                   desc.mPosition, desc.mLayerId);
    if (value > range.mMax)
        fatalError("XML filed %s is %d, must be at most %d (layer %d, ID %d)\n", name, value, range.mMax,
                   desc.mPosition, desc.mLayerId);
}

void checkFloat(const LayerDesc& desc, const char* name) {
    const char* text = givenText(desc, name);
    float parsed = 0.f;
    if (text != nullptr && !parseFloatText(text, &parsed))
        fatalError("XML filed %s \"%s\" is not a finite number (layer %d, ID %d)\n", name, text, desc.mPosition,
                   desc.mLayerId);
}

}  // namespace

void checkLayerValues(const LayerDesc& desc) {
    checkInt(desc, "ID", desc.mLayerId, kAnyInt);
    checkInt(desc, kMaxSeqField.mName, desc.mMaxSeq, kMaxSeqField.mRange);
    const LayerRow* row = findLayerRow(desc.mType.c_str());
    // Without a row there are no fields to look up; ID and maxSeq have been checked by then.
    if (row == nullptr) return;
    for (int f = 0; f < row->mFieldNum; ++f) {
        const FieldSpec& field = row->mFields[f];
        // The range applies to the number as written, so the addend is taken off first: classNum
        // 20 is stored as 21 and checked as 20.
        if (field.mKind == FieldKind::Int)
            checkInt(desc, field.mName, desc.getInt(field.mName) - field.mAddend, field.mRange);
        else if (field.mKind == FieldKind::Float)
            checkFloat(desc, field.mName);
    }
}
