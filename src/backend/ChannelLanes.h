#pragma once
// The routines' dispatch on the channel block of an array in channel blocks (DataBlock::mChannelBlock 8 or
// 16): a routine comes as two instances of one template, one per block size, so that the element bodies'
// lane loops have a compile-time lane count and vectorise. (Instances rather than a generic lambda: the
// device compiler takes element bodies only from named functions.)
template <class Fn8, class Fn16, class... Args>
void withChannelLanes(int b, Fn8 lanes8, Fn16 lanes16, Args... args) {
    if (b == 16)
        lanes16(args...);
    else
        lanes8(args...);
}
