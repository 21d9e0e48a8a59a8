/*
 * The band reader: rows of tiled images and of images stored in separate
 * planes. The chunks of one row of chunks (the tiles of a tile row, or the
 * strip of each plane) are decoded into a band, from which the band's rows
 * are delivered; memory is one band plus the codec's buffers, never the
 * image.
 */
#pragma once

#include <cstdint>

#include "base/imag.h"

struct InstanceRecord;

constexpr uint32_t kNoBandLoaded = 0xFFFFFFFFu;

// Sizes the band and the codec buffers for the record's image: 0, 1001 when
// memory runs out, or the status of the decoder's set-up.
int16_t OpenBands(InstanceRecord* inst, Imag* record);

// Row n of the image. *held points at the row: in the band for chunky
// pixels, or in destination (bytesPerRow bytes), where the planes' samples
// are interleaved. Statuses as the strip reader's: a failed read leaves the
// band unloaded (the next call reads again); a failed decode returns its
// status once and the band's rows are then served as far as they decoded.
// *line: the row within its stored group (YCbCr data units), else 0.
int16_t ReadBandRow(InstanceRecord* inst, Imag* record, uint32_t n, uint8_t* destination,
                    const uint8_t** held, uint32_t* line);
