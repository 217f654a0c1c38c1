#pragma once
// Behaviour-selecting values of layers that have no class of their own yet; each class's enum otherwise
// lives in its header.

// "DATA_FUSION" of "MFL", kept in `mMergeMode`: how the producers' outputs are joined (and, for the two
// concatenations, how network assembly forms the input shape).
enum class FusionMode {
    Add = 0,            // "DATA_ADD", and a missing or empty element: element-wise sum
    Product = 1,        // "DATA_DOT": element-wise product
    FlatConcat = 2,     // "DATA_CAT_N_HW_C": every producer's sample flattened, channel-last, one after another
    ChannelConcat = 3,  // any other text: concatenation along the channels
};
