/*
 * The TIFF fixture builder: lays out the header, the IFDs with their
 * out-of-entry values and the blobs, then patches every offset.
 */
#include "support/tiff_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "support/fixture_dump.h"

namespace tjtest {

// Collects directories and blobs in memory and turns them into one byte vector. Setters encode
// values in the writer's byte order straight away, while anything that depends on position is kept
// as a blob or IFD index. Each addIfd(), addSubIfd() and addBlob() call appends to one chunk list,
// whose order decides the file layout. finish() walks that list twice, first to assign offsets and
// then to write bytes with those offsets filled in. An Ifd keeps a plain pointer to its
// TiffWriter, so the writer must outlive it, and ifdOffset() and blobOffset() have answers only
// after finish().
uint32_t tiffTypeSize(uint16_t type) {
    switch (type) {
        case kShort:
        case kSShort:
            return 2;
        case kLong:
        case kSLong:
        case kFloat:
        case kIfdType:
            return 4;
        case kRational:
        case kSRational:
        case kDouble:
            return 8;
        default:
            return 1;
    }
}

// ---- Entry -----------------------------------------------------------------

Entry& Entry::outOfEntry() {
    forceOut = true;
    return *this;
}

Entry& Entry::rawValueField(uint32_t word) {
    rawField = word;
    return *this;
}

Entry& Entry::rawCount(uint32_t c) {
    countOverride = c;
    return *this;
}

// Only the blob index and delta are stored; finish() adds the delta to the blob's offset, so the
// blob's place need not be known yet.
Entry& Entry::valuesAt(Blob blob, uint32_t delta) {
    valuesPlace = std::make_pair(blob, delta);
    return *this;
}

// ---- Ifd -------------------------------------------------------------------

std::vector<uint8_t> Ifd::encode(uint16_t type, const std::vector<uint32_t>& values) const {
    std::vector<uint8_t> out;
    uint32_t size = tiffTypeSize(type);
    bool pairs = (type == kRational || type == kSRational);
    if (pairs) {
        // The list is flat, so {300, 1} is one RATIONAL of 8 bytes. An odd length throws before
        // put() runs, which leaves the directory as it was.
        if (values.size() % 2 != 0) throw std::invalid_argument("RATIONAL values come in pairs");
        for (uint32_t v : values) writer_->put32(out, v);
        return out;
    }
    for (uint32_t v : values) {
        if (size == 1) {
            // The cast keeps the low 8 bits, so 300 is stored as 44.
            out.push_back(static_cast<uint8_t>(v));
        } else if (size == 2) {
            writer_->put16(out, static_cast<uint16_t>(v));
        } else if (size == 4) {
            writer_->put32(out, v);
        } else {
            // DOUBLE or another 8-byte type given as one number: low word only.
            writer_->put32(out, writer_->big_ ? 0 : v);
            // The word with the number comes last in big-endian and first in little-endian, so it
            // is the low half of the 64-bit pattern either way. The number is not converted to
            // floating point.
            writer_->put32(out, writer_->big_ ? v : 0);
        }
    }
    return out;
}

// All the setters end here. A replacement drops the old entries and goes to the back, which
// matters after keepOrder(). Entries are held by unique_ptr, so the returned reference survives
// later additions, but not the removal of its own tag.
Entry& Ifd::put(uint16_t tag, uint16_t type, std::vector<uint8_t> bytes, uint32_t count,
                bool replace) {
    if (replace) erase(tag);
    auto e = std::make_unique<Entry>();
    e->tag = tag;
    e->type = type;
    e->count = count;
    e->bytes = std::move(bytes);
    entries_.push_back(std::move(e));
    return *entries_.back();
}

Entry& Ifd::set(uint16_t tag, uint16_t type, std::vector<uint32_t> values) {
    uint32_t count = static_cast<uint32_t>(values.size());
    // The count is in pairs, not numbers: {300, 1, 72, 1} gives 2.
    if (type == kRational || type == kSRational) count /= 2;
    return put(tag, type, encode(type, values), count, true);
}

Entry& Ifd::add(uint16_t tag, uint16_t type, std::vector<uint32_t> values) {
    uint32_t count = static_cast<uint32_t>(values.size());
    if (type == kRational || type == kSRational) count /= 2;
    return put(tag, type, encode(type, values), count, false);
}

Entry& Ifd::setBytes(uint16_t tag, uint16_t type, std::vector<uint8_t> bytes,
                     std::optional<uint32_t> count) {
    // The division rounds down: 10 bytes of LONG give count 2, though all 10 bytes are still
    // written. The size has to be read here, before the vector is moved away.
    uint32_t c = count ? *count : static_cast<uint32_t>(bytes.size() / tiffTypeSize(type));
    return put(tag, type, std::move(bytes), c, true);
}

Entry& Ifd::addBytes(uint16_t tag, uint16_t type, std::vector<uint8_t> bytes,
                     std::optional<uint32_t> count) {
    uint32_t c = count ? *count : static_cast<uint32_t>(bytes.size() / tiffTypeSize(type));
    return put(tag, type, std::move(bytes), c, false);
}

Entry& Ifd::setAscii(uint16_t tag, const char* text) {
    // The + 1 copies the terminating NUL, which TIFF counts as part of the value: "abc" has count
    // 4.
    std::vector<uint8_t> b(text, text + std::strlen(text) + 1);
    uint32_t c = static_cast<uint32_t>(b.size());
    return put(tag, kAscii, std::move(b), c, true);
}

Entry& Ifd::setOffsets(uint16_t tag, uint16_t type, std::vector<Blob> blobs,
                       std::vector<uint32_t> deltas) {
    uint32_t size = tiffTypeSize(type);
    if (size != 2 && size != 4) throw std::invalid_argument("offsets are SHORT or LONG");
    // Zeros hold the place of the offsets. Their final size is needed now because pass 1 of
    // finish() decides by it whether they fit inline: two SHORTs do, two LONGs do not.
    std::vector<uint8_t> b(blobs.size() * size, 0);
    Entry& e = put(tag, type, std::move(b), static_cast<uint32_t>(blobs.size()), true);
    e.refItemSize = size;
    for (size_t i = 0; i < blobs.size(); ++i) {
        Entry::Ref r;
        r.blob = blobs[i];
        // A delta list shorter than the blob list is allowed; the remaining blobs get 0.
        r.delta = i < deltas.size() ? deltas[i] : 0;
        e.refs.emplace_back(i * size, r);
    }
    return e;
}

// Destroys the matching entries, so Entry references and pointers obtained for this tag must not
// be used afterwards.
void Ifd::erase(uint16_t tag) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(),
                                  [tag](const std::unique_ptr<Entry>& e) { return e->tag == tag; }),
                   entries_.end());
}

// With a repeated tag this gives the entry added first, and null when there is none.
Entry* Ifd::find(uint16_t tag) {
    for (auto& e : entries_)
        if (e->tag == tag) return e.get();
    return nullptr;
}

std::vector<Blob> Ifd::setStrips(const std::vector<std::vector<uint8_t>>& strips,
                                 StripOptions options) {
    std::vector<Blob> blobs;
    std::vector<uint32_t> counts;
    for (const auto& s : strips) {
        // The blob joins the chunk list at once, so strips land behind whatever was created before
        // this call. An empty strip still gets a blob, an offset and a count of 0.
        blobs.push_back(writer_->addBlob(s));
        counts.push_back(static_cast<uint32_t>(s.size()));
    }
    setOffsets(273, options.offsetType, blobs);
    // Without byte counts the tag is erased, not just skipped, so counts from an earlier call do
    // not linger.
    if (options.writeByteCounts)
        set(279, options.countType, counts);
    else
        erase(279);
    return blobs;
}

std::vector<Blob> Ifd::setTiles(const std::vector<std::vector<uint8_t>>& tiles,
                                TileOptions options) {
    std::vector<Blob> blobs;
    std::vector<uint32_t> counts;
    for (const auto& t : tiles) {
        blobs.push_back(writer_->addBlob(t));
        counts.push_back(static_cast<uint32_t>(t.size()));
    }
    set(322, options.sizeType, {options.tileWidth});
    set(323, options.sizeType, {options.tileLength});
    // Only the tag numbers change in the older form. The tile size tags 322 and 323 are written in
    // both.
    const uint16_t offsetsTag = options.underStripTags ? 273 : 324;
    const uint16_t countsTag = options.underStripTags ? 279 : 325;
    setOffsets(offsetsTag, kLong, blobs);
    if (options.writeByteCounts)
        set(countsTag, kLong, counts);
    else
        erase(countsTag);
    return blobs;
}

Ifd& Ifd::keepOrder() {
    sorted_ = false;
    return *this;
}

// Changes only the number written. Space is still reserved for the real entries, and all of them
// are written.
Ifd& Ifd::rawEntryCount(uint16_t count) {
    entryCountOverride_ = count;
    return *this;
}

Ifd& Ifd::setNextRaw(uint32_t word) {
    nextKind_ = Next::Raw;
    nextRaw_ = word;
    return *this;
}

// Keeps the index and looks up the offset in finish(), so the target may lie earlier in the file,
// be a SubIFD or be this IFD itself, which makes a loop.
Ifd& Ifd::setNextIfd(const Ifd& next) {
    nextKind_ = Next::Ifd;
    nextIfd_ = next.index_;
    return *this;
}

Ifd& Ifd::setNoNext() {
    nextKind_ = Next::None;
    return *this;
}

// ---- TiffWriter ------------------------------------------------------------

TiffWriter::TiffWriter(bool bigEndian) : big_(bigEndian) {
    mark_[0] = mark_[1] = big_ ? 'M' : 'I';
}

void TiffWriter::put16(std::vector<uint8_t>& out, uint16_t v) const {
    if (big_) {
        out.push_back(static_cast<uint8_t>(v >> 8));
        out.push_back(static_cast<uint8_t>(v));
    } else {
        out.push_back(static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(v >> 8));
    }
}

void TiffWriter::put32(std::vector<uint8_t>& out, uint32_t v) const {
    // The halves are ordered here and the bytes in put16(): 0x01020304 becomes 01 02 03 04 in
    // big-endian and 04 03 02 01 in little-endian.
    if (big_) {
        put16(out, static_cast<uint16_t>(v >> 16));
        put16(out, static_cast<uint16_t>(v));
    } else {
        put16(out, static_cast<uint16_t>(v));
        put16(out, static_cast<uint16_t>(v >> 16));
    }
}

std::vector<uint8_t> TiffWriter::u16(uint16_t v) const {
    std::vector<uint8_t> out;
    put16(out, v);
    return out;
}

std::vector<uint8_t> TiffWriter::u32(uint32_t v) const {
    std::vector<uint8_t> out;
    put32(out, v);
    return out;
}

Ifd& TiffWriter::addIfd() {
    int index = static_cast<int>(ifds_.size());
    // The Ifd constructor is private and open to this class as a friend, which std::make_unique is
    // not, hence the plain new. Holding pointers keeps returned references valid as the vector
    // grows.
    ifds_.push_back(std::unique_ptr<Ifd>(new Ifd(this, index)));
    chain_.push_back(index);
    chunks_.push_back({true, index});
    return *ifds_.back();
}

Ifd& TiffWriter::addSubIfd(Ifd& parent, bool ownEntry) {
    int index = static_cast<int>(ifds_.size());
    ifds_.push_back(std::unique_ptr<Ifd>(new Ifd(this, index)));
    ifds_.back()->isSub_ = true;
    chunks_.push_back({true, index});
    (ownEntry ? parent.ownEntrySubIfds_ : parent.subIfds_).push_back(index);
    return *ifds_.back();
}

Blob TiffWriter::addBlob(std::vector<uint8_t> bytes) {
    int index = static_cast<int>(blobs_.size());
    blobs_.push_back(std::move(bytes));
    chunks_.push_back({false, index});
    return Blob{index};
}

// Changes the two bytes only. Numbers keep the byte order chosen in the constructor, so the mark
// can disagree with the data.
void TiffWriter::setMark(uint8_t first, uint8_t second) {
    mark_[0] = first;
    mark_[1] = second;
}

void TiffWriter::setVersion(uint16_t version) { version_ = version; }
void TiffWriter::setFirstIfdRaw(uint32_t word) { firstIfdRaw_ = word; }

void TiffWriter::setLeadingHeader(uint32_t length) {
    // finish() writes header fields up to byte 29, so a shorter header would not hold them.
    if (length < 30) throw std::invalid_argument("the leading header has at least 30 bytes");
    leading_ = length;
}

// Every value other than 1 is treated as 2.
void TiffWriter::setAlignment(uint32_t alignment) { align_ = alignment == 1 ? 1 : 2; }

void TiffWriter::appendTrailer(std::vector<uint8_t> bytes) {
    trailer_.insert(trailer_.end(), bytes.begin(), bytes.end());
}

// The offset tables are filled by finish(); before that, at() throws std::out_of_range.
uint32_t TiffWriter::ifdOffset(const Ifd& ifd) const { return ifdOffsets_.at(ifd.index_); }
uint32_t TiffWriter::blobOffset(Blob blob) const { return blobOffsets_.at(blob.index); }
// Reads the stored bytes, not the layout, so it works before finish() and can supply the count for
// valuesAt().
uint32_t TiffWriter::blobSize(Blob blob) const {
    return static_cast<uint32_t>(blobs_.at(blob.index).size());
}

std::vector<uint8_t> TiffWriter::finish() {
    // SubIFDs lists.
    for (auto& ifd : ifds_) {
        if (!ifd->subIfds_.empty()) {
            std::vector<uint8_t> b(ifd->subIfds_.size() * 4, 0);
            Entry& e = ifd->put(330, kLong, std::move(b),
                                static_cast<uint32_t>(ifd->subIfds_.size()), true);
            for (size_t i = 0; i < ifd->subIfds_.size(); ++i) {
                Entry::Ref r;
                r.isIfd = true;
                r.ifdIndex = ifd->subIfds_[i];
                e.refs.emplace_back(i * 4, r);
            }
        }
        for (int sub : ifd->ownEntrySubIfds_) {
            Entry& e = ifd->put(330, kLong, std::vector<uint8_t>(4, 0), 1, false);
            Entry::Ref r;
            r.isIfd = true;
            r.ifdIndex = sub;
            e.refs.emplace_back(0, r);
        }
    }

    // Pass 1: offsets of every chunk and of every out-of-entry value run.
    auto alignUp = [this](uint32_t p) { return align_ == 2 ? (p + 1u) & ~1u : p; };
    ifdOffsets_.assign(ifds_.size(), 0);
    blobOffsets_.assign(blobs_.size(), 0);
    struct Placed {
        std::vector<const Entry*> order;
        std::vector<uint32_t> valueOffset;  // 0 = inline
    };
    std::vector<Placed> placed(ifds_.size());
    uint32_t pos = 8;
    for (const Chunk& c : chunks_) {
        pos = alignUp(pos);
        if (!c.isIfd) {
            blobOffsets_[c.index] = pos;
            pos += static_cast<uint32_t>(blobs_[c.index].size());
            continue;
        }
        Ifd& ifd = *ifds_[c.index];
        Placed& pl = placed[c.index];
        for (auto& e : ifd.entries_) pl.order.push_back(e.get());
        if (ifd.sorted_)
            std::stable_sort(pl.order.begin(), pl.order.end(),
                             [](const Entry* a, const Entry* b) { return a->tag < b->tag; });
        ifdOffsets_[c.index] = pos;
        pos += 2 + 12 * static_cast<uint32_t>(pl.order.size()) + 4;
        for (const Entry* e : pl.order) {
            bool out = !e->rawField && !e->valuesPlace && (e->bytes.size() > 4 || e->forceOut);
            if (out) {
                pos = alignUp(pos);
                pl.valueOffset.push_back(pos);
                pos += static_cast<uint32_t>(e->bytes.size());
            } else {
                pl.valueOffset.push_back(0);
            }
        }
    }
    tiffSize_ = pos + static_cast<uint32_t>(trailer_.size());

    // Pass 2: write.
    std::vector<uint8_t> file(leading_ + tiffSize_, 0);
    auto at16 = [&](uint32_t where, uint16_t v) {
        std::vector<uint8_t> b = u16(v);
        std::memcpy(&file[leading_ + where], b.data(), 2);
    };
    auto at32 = [&](uint32_t where, uint32_t v) {
        std::vector<uint8_t> b = u32(v);
        std::memcpy(&file[leading_ + where], b.data(), 4);
    };
    if (leading_ > 0) {
        file[0] = 0xC5;
        file[1] = 0xD0;
        file[2] = 0xD3;
        file[3] = 0xC6;
        for (int i = 0; i < 4; ++i) {
            file[20 + i] = static_cast<uint8_t>(leading_ >> (8 * i));
            file[24 + i] = static_cast<uint8_t>(tiffSize_ >> (8 * i));
        }
        file[28] = 0xFF;  // no checksum
        file[29] = 0xFF;
    }
    file[leading_] = mark_[0];
    file[leading_ + 1] = mark_[1];
    at16(2, version_);
    uint32_t first = chain_.empty() ? 0 : ifdOffsets_[chain_[0]];
    at32(4, firstIfdRaw_ ? *firstIfdRaw_ : first);

    for (const Chunk& c : chunks_) {
        if (!c.isIfd) {
            const auto& b = blobs_[c.index];
            if (!b.empty()) std::memcpy(&file[leading_ + blobOffsets_[c.index]], b.data(), b.size());
            continue;
        }
        Ifd& ifd = *ifds_[c.index];
        Placed& pl = placed[c.index];
        uint32_t p = ifdOffsets_[c.index];
        uint16_t n = ifd.entryCountOverride_ ? *ifd.entryCountOverride_
                                             : static_cast<uint16_t>(pl.order.size());
        at16(p, n);
        p += 2;
        for (size_t i = 0; i < pl.order.size(); ++i, p += 12) {
            const Entry* e = pl.order[i];
            std::vector<uint8_t> values = e->bytes;
            for (const auto& [where, ref] : e->refs) {
                uint32_t v = ref.isIfd ? ifdOffsets_.at(ref.ifdIndex)
                                       : blobOffsets_.at(ref.blob.index) + ref.delta;
                std::vector<uint8_t> b =
                    e->refItemSize == 2 ? u16(static_cast<uint16_t>(v)) : u32(v);
                std::memcpy(&values[where], b.data(), b.size());
            }
            at16(p, e->tag);
            at16(p + 2, e->type);
            at32(p + 4, e->countOverride ? *e->countOverride : e->count);
            if (e->rawField) {
                at32(p + 8, *e->rawField);
            } else if (e->valuesPlace) {
                at32(p + 8, blobOffsets_.at(e->valuesPlace->first.index) + e->valuesPlace->second);
            } else if (pl.valueOffset[i] != 0) {
                at32(p + 8, pl.valueOffset[i]);
                if (!values.empty())
                    std::memcpy(&file[leading_ + pl.valueOffset[i]], values.data(), values.size());
            } else {
                if (!values.empty()) std::memcpy(&file[leading_ + p + 8], values.data(), values.size());
            }
        }
        uint32_t next = 0;
        switch (ifd.nextKind_) {
            case Ifd::Next::Chain:
                if (!ifd.isSub_) {
                    auto it = std::find(chain_.begin(), chain_.end(), ifd.index_);
                    if (it != chain_.end() && it + 1 != chain_.end()) next = ifdOffsets_[*(it + 1)];
                }
                break;
            case Ifd::Next::Raw:
                next = ifd.nextRaw_;
                break;
            case Ifd::Next::Ifd:
                next = ifdOffsets_.at(ifd.nextIfd_);
                break;
            case Ifd::Next::None:
                break;
        }
        at32(p, next);
    }
    if (!trailer_.empty())
        std::memcpy(&file[leading_ + tiffSize_ - trailer_.size()], trailer_.data(), trailer_.size());
    keepFixture(file, "tif");
    return file;
}

}  // namespace tjtest
