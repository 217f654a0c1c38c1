#pragma once
// The layer type keywords of the configuration file as data: for each keyword its type code and the child
// elements its class takes, in the order the reader tests them. Adding a layer class means adding one entry
// here (and one row in LayerFactory.cpp); the reader in ConfigReader.cpp is generic over this table.

// How an element's text becomes a value of LayerDesc.
enum class FieldKind {
    Int,         // atoi, stored in mInts
    Float,       // atof narrowed to float, stored in mFloats
    Keyword,     // text that names something ("activeType", "conv"); must not be empty; stored in mTexts
    Text,        // free text, may be empty ("className"); stored in mTexts
    LossType,    // "SF" (any case) -> 0, any other text -> 1; stored in mInts
    LostFun,     // prefix rule over "RMSE", "MSE", "MAE" (case-sensitive) -> 0, 1, 2; no match 0; in mInts
    FusionMode,  // "DATA_ADD" 0, "DATA_DOT" 1, "DATA_CAT_N_HW_C" 2, other text 3, no text 0; in mInts
};

enum class FieldRule {
    Required,   // missing element: fatal
    Default,    // missing element: mDefault (mTextDefault for texts)
    LrBase,     // missing element: the root's lrBase
    LrBaseOnly, // the element is not read at all: always the root's lrBase (GRU)
};

struct FieldSpec {
    const char* mName;
    FieldKind mKind;
    FieldRule mRule;
    float mDefault = 0.f;        // Int fields keep integral defaults here (-1, 0, 1, 3, 10)
    int mAddend = 0;             // added to an Int value after reading ("classNum" of the heads stores +1)
    int mMaxChars = 0;           // texts keep at most this many characters; 0: no limit
};

struct KeywordSpec {
    const char* mKeyword;        // upper case; matched as the whole Type text, case ignored
    int mTypeCode;               // mLayerType
    const FieldSpec* mFields;    // in reading order: required elements are tested in this order
    int mFieldNum;
    bool mWeighted;              // receives the root's lrDecay (float) and lrStep (int)
    bool mTakesBatchNum;         // receives the root's batchNum as int "batchNum" ("INPT")
    bool mNeedsEarlierPartner;   // int "saveLayerId" must be the ID of an earlier layer ("MAXUS")
};

struct KeywordGroup {
    const KeywordSpec* mEntries;
    int mNum;
};

// The two groups, in test order. Every `layer` element is tested against group 1 and then against group 2,
// whatever the first test gave.
extern const KeywordGroup kKeywordGroups[2];

// Type name of a type code ("CONV" for 1), for messages; "?" for an unknown code.
const char* typeCodeName(int typeCode);
