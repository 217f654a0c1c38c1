#pragma once
// Image files to the network's input planes: decoding, colour order, resizing and scaling.

// Decodes an image file (JPEG, PNG, BMP, ... as stb_image reads them) into 3 planes of height x width bytes
// in the order blue, green, red; grey and alpha files are converted to three channels. Host heap, freed
// with free. channels is set to 3. Null when the file cannot be opened or decoded, when it decodes to no
// pixel (a width or height below 1), or when its bytes would make the decoder unsafe (see
// ImageFileGuards.h); reason (when given) then receives stb_image's failure text or our own, which stays
// valid until the next decode on the same thread.
unsigned char* decodeImagePlanar(const char* path, int* channels, int* height, int* width,
                                 const char** reason = nullptr);

// The factor from a byte to the network's input (scaleMode 1). The full-intensity byte 255 becomes
// 255 * 0.00392f, slightly below 1: the factor is not 1/255.
constexpr float kImageByteScale = 0.00392f;

// size x size x 3 floats, planar blue, green, red (host heap, caller frees): decoded, resized to size x
// size unless it already has that size, converted to float and multiplied by 0.00392f (scaleMode 1) or 1.
// Null when the file cannot be opened or decoded (reason as above).
float* loadImageForNet(const char* path, int scaleMode, int size, const char** reason = nullptr);

// Whether the file opens and its header is one stb_image decodes (the pixel data is not read, so a file
// cut short still passes); reason as above when not.
bool probeImageFile(const char* path, const char** reason = nullptr);
