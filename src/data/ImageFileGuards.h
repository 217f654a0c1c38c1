#pragma once
// Checks of untrusted image bytes for the inputs on which stb_image itself is unsafe, made before the bytes
// are handed to it. Each check walks the file the way the decoder will, so it looks at exactly the
// segments or chunks the decoder would act on; files the decoder rejects for other reasons pass through and
// keep the decoder's own reason.
//
// - JPEG: a Huffman table (DHT segment) declaring more than 256 symbols makes the decoder write past its
//   symbol arrays.
// - PNG: an unknown critical chunk (or a file that ends before IEND, which the decoder reads as the chunk
//   type 0) makes the decoder format its failure text in one static buffer shared by every thread.
// - PNM: a header number past the int range overflows the decoder's int; a 16-bit grey file makes it read
//   past the buffer it converts into.
#include <cstddef>
#include <string>

// true when the bytes may be decoded; false with the reason (what is wrong and where) otherwise.
bool imageBytesAreSafe(const unsigned char* bytes, size_t size, std::string* reason);
