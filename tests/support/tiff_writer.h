/*
 * A small builder of TIFF files for test fixtures.
 *
 * Usage:
 *
 *     tjtest::TiffWriter w(true);                   // big-endian ("MM")
 *     auto& ifd = w.addIfd();                       // first IFD of the chain
 *     ifd.set(256, tjtest::kShort, {width});        // values in any field type
 *     ifd.set(257, tjtest::kLong, {height});
 *     ifd.set(282, tjtest::kRational, {300, 1});    // RATIONALs as num, den pairs
 *     ifd.setBytes(347, tjtest::kUndefined, tables); // raw bytes, written as given
 *     ifd.setStrips({strip0, strip1});              // strip data + 273/279 filled in
 *     ifd.setTiles({tile0, tile1}, {16, 16});       // tile data + 322-325 filled in
 *     auto& sub = w.addSubIfd(ifd);                 // tag 330 of ifd points at it
 *     std::vector<uint8_t> bytes = w.finish();
 *     uint32_t where = w.ifdOffset(sub);            // offsets are known after finish()
 *
 * Layout made by finish(): [leading EPS-style header][8-byte TIFF header]
 * then every chunk in creation order (an IFD with its out-of-entry values, or
 * a blob), each starting on an even offset unless the writer's alignment is
 * set to 1. Offsets written into the file are relative to the TIFF header.
 *
 * Values that do not fit the 4-byte value field are written after the IFD;
 * entry.outOfEntry() forces that even for small values, entry.rawValueField()
 * puts any 32-bit word in the value field (for damaged directories). Entries
 * are written sorted by tag unless ifd.keepOrder() was called; ifd.add()
 * appends a repeated tag instead of replacing it. Blobs (addBlob) hold any
 * bytes; entries can point at them with setOffsets / setBlob. Chained IFDs
 * point at the next IFD created with addIfd() unless setNext*() says
 * otherwise.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

namespace tjtest {

// TIFF field type codes.
enum FieldType : uint16_t {
    kByte = 1,
    kAscii = 2,
    kShort = 3,
    kLong = 4,
    kRational = 5,
    kSByte = 6,
    kUndefined = 7,
    kSShort = 8,
    kSLong = 9,
    kSRational = 10,
    kFloat = 11,
    kDouble = 12,
    kIfdType = 13,
};

// Element size of a field type as TIFF 6.0 defines it (1 for unknown codes).
uint32_t tiffTypeSize(uint16_t type);

// A handle on a blob; valid for the writer that made it.
struct Blob {
    int index = -1;
};

class TiffWriter;
class Ifd;

// One directory entry. Chain the modifiers: ifd.set(...).outOfEntry();
class Entry {
public:
    // Write the values after the IFD even when they fit in 4 bytes.
    Entry& outOfEntry();
    // Write this word (in the file's byte order) as the value field, whatever
    // the values; out-of-entry values are then not written at all.
    Entry& rawValueField(uint32_t word);
    // Override the count written in the entry (the values stay as given).
    Entry& rawCount(uint32_t count);
    // Point the value field at a blob (plus delta) instead of writing the
    // values after the IFD: the blob holds the values, the entry's own value
    // bytes are not written. E.g. JPEGTables kept in a blob:
    //     ifd.setBytes(347, kUndefined, {}, w.blobSize(t)).valuesAt(t);
    Entry& valuesAt(Blob blob, uint32_t delta = 0);

private:
    friend class Ifd;
    friend class TiffWriter;
    struct Ref {
        Blob blob;          // value = offset of blob (+ delta)
        uint32_t delta = 0;
        bool isIfd = false; // value = offset of IFD number ifdIndex
        int ifdIndex = -1;
    };
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    std::vector<uint8_t> bytes;     // values in the file's byte order
    std::vector<std::pair<size_t, Ref>> refs;  // 32-bit or 16-bit slots patched at finish
    uint32_t refItemSize = 4;
    bool forceOut = false;
    std::optional<uint32_t> rawField;
    std::optional<uint32_t> countOverride;
    std::optional<std::pair<Blob, uint32_t>> valuesPlace;
};

struct StripOptions {
    uint16_t offsetType = kLong;     // type of StripOffsets
    uint16_t countType = kLong;      // type of StripByteCounts
    bool writeByteCounts = true;     // false leaves tag 279 out
};

struct TileOptions {
    uint32_t tileWidth = 16;         // TileWidth (322)
    uint32_t tileLength = 16;        // TileLength (323)
    uint16_t sizeType = kShort;      // type of TileWidth and TileLength
    // The older form: the tiles listed under StripOffsets/StripByteCounts
    // (273/279) instead of TileOffsets/TileByteCounts (324/325).
    bool underStripTags = false;
    bool writeByteCounts = true;     // false leaves the byte counts out
};

class Ifd {
public:
    // Set (replace) a tag's values. BYTE/SHORT/LONG-like types take one
    // number per value; RATIONAL types take numerator, denominator pairs.
    Entry& set(uint16_t tag, uint16_t type, std::vector<uint32_t> values);
    // The same, always appended (a repeated entry of the same tag).
    Entry& add(uint16_t tag, uint16_t type, std::vector<uint32_t> values);
    // Raw value bytes written as given; count defaults to size / element size.
    Entry& setBytes(uint16_t tag, uint16_t type, std::vector<uint8_t> bytes,
                    std::optional<uint32_t> count = std::nullopt);
    Entry& addBytes(uint16_t tag, uint16_t type, std::vector<uint8_t> bytes,
                    std::optional<uint32_t> count = std::nullopt);
    // ASCII text with its terminating NUL.
    Entry& setAscii(uint16_t tag, const char* text);
    // Values that are the offsets of blobs (plus deltas), in SHORT or LONG.
    Entry& setOffsets(uint16_t tag, uint16_t type, std::vector<Blob> blobs,
                      std::vector<uint32_t> deltas = {});
    // Remove every entry of the tag.
    void erase(uint16_t tag);
    Entry* find(uint16_t tag);

    // Strip data placed in the file (after this IFD, in order) with
    // StripOffsets and StripByteCounts filled in. Returns the blobs.
    std::vector<Blob> setStrips(const std::vector<std::vector<uint8_t>>& strips,
                                StripOptions options = {});
    // Tile data placed in the file (after this IFD, in order: tile rows top
    // first, tiles left to right, and for separate planes plane after
    // plane) with the tile size, offsets and byte counts filled in.
    std::vector<Blob> setTiles(const std::vector<std::vector<uint8_t>>& tiles,
                               TileOptions options = {});

    // Write the entries in the order they were set (default: sorted by tag).
    Ifd& keepOrder();
    // Write this entry count instead of the real one.
    Ifd& rawEntryCount(uint16_t count);
    // The next-IFD word: a raw value, another IFD, or 0.
    Ifd& setNextRaw(uint32_t word);
    Ifd& setNextIfd(const Ifd& next);
    Ifd& setNoNext();

    int index() const { return index_; }

private:
    friend class TiffWriter;
    Ifd(TiffWriter* w, int index) : writer_(w), index_(index) {}
    Entry& put(uint16_t tag, uint16_t type, std::vector<uint8_t> bytes, uint32_t count,
               bool replace);
    std::vector<uint8_t> encode(uint16_t type, const std::vector<uint32_t>& values) const;

    TiffWriter* writer_;
    int index_;
    std::vector<std::unique_ptr<Entry>> entries_;
    bool sorted_ = true;
    std::optional<uint16_t> entryCountOverride_;
    enum class Next { Chain, Raw, Ifd, None } nextKind_ = Next::Chain;
    uint32_t nextRaw_ = 0;
    int nextIfd_ = -1;
    std::vector<int> subIfds_;
    std::vector<int> ownEntrySubIfds_;  // listed in SubIFDs entries of their own
    bool isSub_ = false;
};

class TiffWriter {
public:
    explicit TiffWriter(bool bigEndian = false);
    TiffWriter(const TiffWriter&) = delete;
    TiffWriter& operator=(const TiffWriter&) = delete;

    bool bigEndian() const { return big_; }

    // A new IFD of the main chain (the first one is what the header names).
    Ifd& addIfd();
    // A new IFD listed in the parent's SubIFDs (tag 330, LONG) and not chained.
    // With ownEntry it is listed in a SubIFDs entry of its own, a repeat of
    // the tag after the one that lists the others.
    Ifd& addSubIfd(Ifd& parent, bool ownEntry = false);
    // A blob of bytes placed as a chunk in creation order.
    Blob addBlob(std::vector<uint8_t> bytes);

    // Header overrides: the two mark bytes, the version, the first-IFD word.
    void setMark(uint8_t first, uint8_t second);
    void setVersion(uint16_t version);
    void setFirstIfdRaw(uint32_t word);
    // Start the file with an EPS-style binary header of the given length
    // (at least 30): bytes C5 D0 D3 C6, the TIFF offset little-endian at
    // bytes 20-23 and the TIFF length at 24-27.
    void setLeadingHeader(uint32_t length = 30);
    // Chunk alignment in bytes (1 or 2; default 2).
    void setAlignment(uint32_t alignment);
    // Bytes appended after everything else.
    void appendTrailer(std::vector<uint8_t> bytes);

    std::vector<uint8_t> finish();

    // Known after finish(); relative to the TIFF header.
    uint32_t ifdOffset(const Ifd& ifd) const;
    uint32_t blobOffset(Blob blob) const;
    uint32_t blobSize(Blob blob) const;
    // Where the TIFF header starts in the file (the leading header length).
    uint32_t tiffStart() const { return leading_; }
    // Size of the TIFF data (file size minus tiffStart) after finish().
    uint32_t tiffSize() const { return tiffSize_; }

    // Items in the file's byte order.
    std::vector<uint8_t> u16(uint16_t v) const;
    std::vector<uint8_t> u32(uint32_t v) const;
    void put16(std::vector<uint8_t>& out, uint16_t v) const;
    void put32(std::vector<uint8_t>& out, uint32_t v) const;

private:
    friend class Ifd;
    struct Chunk {
        bool isIfd;
        int index;  // into ifds_ or blobs_
    };
    bool big_;
    uint8_t mark_[2];
    uint16_t version_ = 42;
    std::optional<uint32_t> firstIfdRaw_;
    uint32_t leading_ = 0;
    uint32_t align_ = 2;
    std::vector<std::unique_ptr<Ifd>> ifds_;
    std::vector<int> chain_;
    std::vector<std::vector<uint8_t>> blobs_;
    std::vector<Chunk> chunks_;
    std::vector<uint8_t> trailer_;
    std::vector<uint32_t> ifdOffsets_;
    std::vector<uint32_t> blobOffsets_;
    uint32_t tiffSize_ = 0;
};

}  // namespace tjtest
