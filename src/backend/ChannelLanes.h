#pragma once
// The routines' dispatch on the channel block of an array in channel blocks (DataBlock::mChannelBlock 8 or
// 16): fn runs with the block as a compile-time lane count, so that the element bodies' lane loops vectorise.
#include <type_traits>

template <class Fn>
void withChannelLanes(int b, const Fn& fn) {
    if (b == 16)
        fn(std::integral_constant<int, 16>());
    else
        fn(std::integral_constant<int, 8>());
}
