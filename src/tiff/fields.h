/*
 * Small readers of the image description record's field slots:
 * a slot's first value, its presence, and value j of a list that is
 * held inline or in the slot's own block (never past its count).
 */
#pragma once

#include <cstdint>
#include <cstring>

#include "base/imag.h"

inline bool FieldPresent(const Imag& m, uint16_t slot) { return m.fields[slot].present != 0; }

// The first value as a 16-bit number (a default when the tag is absent).
inline uint16_t FieldShort(const Imag& m, uint16_t slot) {
    uint16_t v;
    std::memcpy(&v, m.fields[slot].inlineValues, 2);
    return v;
}

// The first value of a LONG field.
inline uint32_t FieldLong(const Imag& m, uint16_t slot) {
    uint32_t v;
    std::memcpy(&v, m.fields[slot].inlineValues, 4);
    return v;
}

// Value j of a list of file offsets, held as SHORTs, LONGs or (past 4 GiB)
// Value j of a field held as SHORTs (type 3) or LONGs; 0 past the count or
// where the values are not held.
inline uint32_t FieldValueShortOrLong(const TField& f, uint32_t j) {
    if (j >= f.count) return 0;
    const uint8_t* base = f.allocated ? f.valueBlock : f.inlineValues;
    if (base == nullptr) return 0;
    if (f.type == 3) {
        if (!f.allocated && j >= 2) return 0;
        uint16_t v;
        std::memcpy(&v, base + 2 * j, 2);
        return v;
    }
    if (!f.allocated && j >= 1) return 0;
    uint32_t v;
    std::memcpy(&v, base + 4 * j, 4);
    return v;
}

// 8-byte values (type 16); 0 past the count.
inline uint64_t FieldValue64(const Imag& m, uint16_t slot, uint32_t j) {
    const TField& f = m.fields[slot];
    if (f.type != 16) return FieldValueShortOrLong(f, j);
    if (j >= f.count || !f.allocated || f.valueBlock == nullptr) return 0;
    uint64_t v;
    std::memcpy(&v, f.valueBlock + 8 * size_t{j}, 8);
    return v;
}

// Value j of a field held as SHORTs (type 3) or LONGs; 0 past the count.
// (8-byte offsets read as 0xFFFFFFFF where they do not fit.)
inline uint32_t FieldValue(const Imag& m, uint16_t slot, uint32_t j) {
    const TField& f = m.fields[slot];
    if (f.type == 16) {
        if (j >= f.count) return 0;
        const uint64_t v = FieldValue64(m, slot, j);
        return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v);
    }
    return FieldValueShortOrLong(f, j);
}

// A tiled image: TileWidth or TileLength given.
inline bool FieldTiled(const Imag& m) {
    return FieldPresent(m, kSlotTileWidth) || FieldPresent(m, kSlotTileLength);
}

// PlanarConfiguration 2 with more than one sample: each sample in its own
// plane of strips or tiles.
inline bool FieldSeparatePlanes(const Imag& m) {
    return FieldPresent(m, kSlotPlanarConfiguration) && FieldShort(m, kSlotPlanarConfiguration) == 2 &&
           FieldShort(m, kSlotSamplesPerPixel) > 1;
}

// The slots that list the image's chunks: a tiled image's tiles are under
// TileOffsets and TileByteCounts, or, in the older form, under StripOffsets
// and StripByteCounts; strips are under the strip tags.
inline uint16_t ChunkOffsetsSlot(const Imag& m) {
    return FieldTiled(m) && FieldPresent(m, kSlotTileOffsets) ? kSlotTileOffsets : kSlotStripOffsets;
}
inline uint16_t ChunkCountsSlot(const Imag& m) {
    return FieldTiled(m) && FieldPresent(m, kSlotTileOffsets) ? kSlotTileByteCounts
                                                              : kSlotStripByteCounts;
}

// Writes value i of a field held as SHORTs (saturated at 65535) or LONGs,
// inline or in the field's block, never past its count; the inline copy of
// a block's first values follows.
inline void SetFieldValue(TField* f, uint32_t i, uint32_t value) {
    if (i >= f->count) return;
    const uint32_t size = f->type == 3 ? 2 : 4;
    uint8_t* base = f->allocated ? f->valueBlock : f->inlineValues;
    if (base == nullptr || (!f->allocated && (i + 1) * size > 4)) return;
    if (size == 2) {
        const uint16_t v = static_cast<uint16_t>(value > 65535 ? 65535 : value);
        std::memcpy(base + 2 * i, &v, 2);
    } else {
        std::memcpy(base + 4 * i, &value, 4);
    }
    if (f->allocated && i * size < 4) std::memcpy(f->inlineValues, f->valueBlock, 4);
}
