/*
 * Keeping some samples of every pixel: the first three of RGB with extra
 * samples, the first one of grey or palette pixels with extra samples; and
 * gathering the 8-bit samples of separate planes into pixels.
 */
#pragma once

#include <cstddef>
#include <cstdint>

// Keeps the first `keep` of every pixel's `samples` samples of `bits` bits,
// packed as one bit string from the start of destination. destination may
// be source: every kept sample's new place lies at or before its old one,
// and samples are taken in order. With clearTail the bits after the last
// kept one in its byte are cleared; otherwise they keep their value (as do
// bits of the destination before the first).
void KeepFirstSamples(const uint8_t* source, uint8_t* destination, uint32_t width, uint32_t bits,
                      uint32_t samples, uint32_t keep, bool clearTail);

// Pixel x of row gets sample x of each of `planes` planes of 8-bit samples
// (plane p at first + p x planeStride), in plane order: width x planes
// bytes written.
void InterleaveBytePlanes(const uint8_t* first, size_t planeStride, uint32_t planes, uint32_t width,
                          uint8_t* row);
