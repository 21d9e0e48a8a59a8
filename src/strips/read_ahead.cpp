/*
 * The read-ahead (see read_ahead.h). A ring of slots, each one strip (or
 * one band: the chunks of a row of tiles, or each plane's strip): the
 * calling thread reads a strip's coded bytes into a free slot and queues
 * it; a worker decodes it into the slot's rows; when the strip reader asks
 * for that strip, the slot's rows and stripData (bandData) trade buffers. A
 * strip asked for that no slot holds (the first, or one after a position
 * was returned to) empties the ring, waiting for the workers' strips in
 * progress, and refills it from that strip on. While the strip asked for is
 * not decoded yet, the calling thread decodes queued strips itself.
 */
#include "strips/read_ahead.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "base/filter.h"
#include "base/instance.h"
#include "codecs/deflate.h"
#include "codecs/fill_order.h"
#include "codecs/lzw.h"
#include "strips/band_reader.h"
#include "strips/strip_reader.h"
#include "tiff/read.h"
#include "tiff/validate.h"

namespace {

// Unread: the strip lists do not hold the strip (the strip reader reports
// that itself); Failed: the host failed to deliver its bytes (status).
enum class SlotState : uint8_t { Free, Queued, Decoding, Done, Unread, Failed };

// One chunk of a band: where its coded bytes lie in the slot's, and
// whether the end of the file cuts it short.
struct BandChunk {
    uint32_t codedAt = 0;
    uint32_t codedBytes = 0;
    bool cut = false;
};

struct Slot {
    SlotState state = SlotState::Free;
    uint32_t strip = 0;          // the strip, or the band
    uint8_t* coded = nullptr;    // codedStripCapacity + kCodedStripSlack bytes (bands: codedCapacity)
    uint32_t codedBytes = 0;
    uint8_t* rows = nullptr;     // the size of stripData (bands: of bandData)
    uint32_t decodeBytes = 0;
    uint32_t groups = 0;         // stored groups (rows) decodeBytes holds (bands: BandGroups)
    int16_t status = 0;
    std::vector<BandChunk> chunks;  // bands: planes x across
};

// One worker's decoder.
struct Codec {
    LzwTable* table = nullptr;
    uint16_t* codes = nullptr;
    uint32_t codeCapacity = 0;
    DeflateDecoder deflate;
    bool deflateOpen = false;
    uint8_t* scratch = nullptr;  // for the predictor
    uint8_t* chunkData = nullptr;    // bands: one decoded chunk, as the band reader's
    uint8_t* predictorRow = nullptr;  // bands: a chunk row with the predictor undone
    uint8_t* planar = nullptr;        // separate planes: the band as decoded, before gathering
};

}  // namespace

struct ReadAhead {
    ImagePlan plan{};        // the image's plan, the workers' own copy
    bool bigEndian = false;  // the file's byte order (16- and 32-bit predictor sums)
    uint32_t groupBytes = 0;
    uint32_t stripCount = 0;  // strips, or bands
    // Bands: the band reader's geometry (its buffers are the calling
    // thread's; the workers use their own), and the bytes a slot holds for
    // the coded chunks of any band.
    bool banded = false;
    BandReader band{};
    uint32_t codedCapacity = 0;
    // Separate planes: the workers gather each band's planes into chunky
    // rows (the calling thread then hands them over as they lie).
    bool gather = false;
    std::vector<Slot> slots;
    std::vector<Codec> codecs;  // one a worker, the last the calling thread's
    std::vector<std::thread> threads;
    std::mutex lock;
    std::condition_variable work;  // a slot was queued, or stop
    std::condition_variable done;  // a slot was decoded
    bool stop = false;
    uint32_t nextIssue = 0;  // the next strip to read ahead
};

namespace {

// Decodes `codedBytes` coded bytes into `bytes` bytes, what the data do
// not reach white.
int16_t DecodeCoded(const ReadAhead& ra, Codec& codec, uint8_t* coded, uint32_t codedBytes, uint8_t* output,
                    uint32_t bytes) {
    if (ra.plan.fillOrderReversed) MyReverseBits(coded, codedBytes);
    uint32_t produced = bytes;
    const int16_t status =
        ra.plan.compression == Compression::Lzw
            ? LzwDeChunk(coded, codedBytes, codec.codes, codec.codeCapacity, codec.table, bytes, output, &produced)
            : DeflateDeChunk(&codec.deflate, coded, codedBytes, output, bytes, &produced);
    if (produced < bytes) std::memset(output + produced, 0, bytes - produced);
    return status;
}

// A band's chunks, in the band reader's order and with its statuses (see
// LoadBand in band_reader.cpp).
void DecodeBandSlot(const ReadAhead& ra, Codec& codec, Slot& slot) {
    const BandReader& b = ra.band;
    uint8_t* band = ra.gather ? codec.planar : slot.rows;
    const BandBuffers buffers{band, codec.chunkData, codec.scratch, codec.predictorRow};
    int16_t firstStatus = 0;
    for (uint32_t k = 0; k < b.planes * b.across; ++k) {
        const BandChunk& chunk = slot.chunks[k];
        uint8_t* into = codec.chunkData != nullptr ? codec.chunkData
                                                   : band + size_t{k / b.across} * b.bandRows * b.planeRowBytes;
        const uint32_t decodeRows = b.tiled ? b.chunkDataRows : slot.groups;
        int16_t status = DecodeCoded(ra, codec, slot.coded + chunk.codedAt, chunk.codedBytes, into,
                                     decodeRows * b.chunkRowBytes);
        if (chunk.cut) status = kStatusChunkCut;
        if (firstStatus == 0) firstStatus = status;
        if (codec.chunkData == nullptr) continue;
        PlaceChunkRows(ra.plan, b, ra.bigEndian, k, slot.groups, buffers, &firstStatus);
    }
    slot.status = firstStatus;
    if (ra.gather)
        for (uint32_t y = 0; y < slot.groups; ++y)
            InterleavePlanes(b, band, y, ra.plan.width, ra.plan.bitsPerSample,
                             slot.rows + size_t{y} * b.planes * b.planeRowBytes);
}

void DecodeSlot(const ReadAhead& ra, Codec& codec, Slot& slot) {
    if (ra.banded) {
        DecodeBandSlot(ra, codec, slot);
        return;
    }
    slot.status = DecodeCoded(ra, codec, slot.coded, slot.codedBytes, slot.rows, slot.decodeBytes);
    if (ra.plan.predictor)
        for (uint32_t g = 0; g < slot.groups; ++g) {
            uint8_t* row = slot.rows + size_t{g} * ra.groupBytes;
            UndoPredictorRow(ra.plan, codec.scratch, ra.bigEndian, row, row);
        }
}

// The queued slot of the lowest strip: the one needed soonest.
Slot* Lowest(ReadAhead* ra) {
    Slot* next = nullptr;
    for (Slot& s : ra->slots)
        if (s.state == SlotState::Queued && (next == nullptr || s.strip < next->strip)) next = &s;
    return next;
}

void Work(ReadAhead* ra, Codec* codec) {
    std::unique_lock<std::mutex> hold(ra->lock);
    for (;;) {
        Slot* next = Lowest(ra);
        if (next == nullptr) {
            if (ra->stop) return;
            ra->work.wait(hold);
            continue;
        }
        next->state = SlotState::Decoding;
        hold.unlock();
        DecodeSlot(*ra, *codec, *next);
        hold.lock();
        next->state = SlotState::Done;
        ra->done.notify_all();
    }
}

void Release(ReadAhead* ra) {
    for (Slot& s : ra->slots) {
        std::free(s.coded);
        std::free(s.rows);
    }
    for (Codec& c : ra->codecs) {
        if (c.table != nullptr) LzwDeClose(c.table, c.codes);
        if (c.deflateOpen) DeflateDeClose(&c.deflate);
        std::free(c.scratch);
        std::free(c.chunkData);
        std::free(c.predictorRow);
        std::free(c.planar);
    }
    delete ra;
}

// Waits for the slots the workers hold and frees every slot.
void Empty(ReadAhead* ra, std::unique_lock<std::mutex>& hold) {
    for (Slot& s : ra->slots) {
        while (s.state == SlotState::Decoding) ra->done.wait(hold);
        s.state = SlotState::Free;
    }
}

// Reads the coded bytes of the chunks of band s.strip into the slot: 0,
// or the status the band reader's own read of the band meets first.
int16_t ReadBand(InstanceRecord* inst, Imag* r, const StripReader& reader, Slot& s) {
    const ReadAhead& ra = *reader.readAhead;
    const BandReader& b = ra.band;
    uint32_t at = 0;
    for (uint32_t k = 0; k < b.planes * b.across; ++k) {
        const uint32_t index = ChunkIndex(b, s.strip, k);
        uint64_t offset = 0;
        uint32_t count = 0;
        if (!StripListValue(reader.offsets, index, &offset) || !StripListValue(reader.counts, index, &count))
            return kStatusStripMissing;
        BandChunk& chunk = s.chunks[k];
        // (ReadCodedInto takes at most codedStripCapacity bytes, which the
        // slot's capacity counts for every chunk.)
        if (uint64_t{at} + std::min(count, reader.codedStripCapacity) + kCodedStripSlack > ra.codedCapacity)
            return kStatusNoMemory;  // not reached: the capacity is the largest band's
        const int16_t status = ReadCodedInto(inst, r, offset, count, s.coded + at, &chunk.codedBytes);
        if (status != 0) return status;
        chunk.codedAt = at;
        chunk.cut = ChunkCutAtDataEnd(*r, offset);
        at += chunk.codedBytes + kCodedStripSlack;
    }
    return 0;
}

// The same for a band: its chunks read into the slot, or the slot marked
// failed with the status the read met.
void RefillBand(InstanceRecord* inst, Imag* r, const StripReader& reader, Slot& s,
                std::unique_lock<std::mutex>& hold) {
    ReadAhead* ra = reader.readAhead;
    s.strip = ra->nextIssue++;
    s.state = SlotState::Unread;  // not queued while the calling thread reads
    s.groups = BandGroups(ra->plan, ra->band, s.strip);
    hold.unlock();
    const int16_t status = ReadBand(inst, r, reader, s);
    hold.lock();
    if (status != 0) {
        s.status = status;
        s.state = SlotState::Failed;
        return;
    }
    s.state = SlotState::Queued;
    ra->work.notify_one();
}

// Reads the coded bytes of strips from nextIssue on into the free slots
// and queues them (the calling thread; the lock is not held while it reads).
void Refill(InstanceRecord* inst, Imag* r, const StripReader& reader, uint32_t rps,
            std::unique_lock<std::mutex>& hold) {
    ReadAhead* ra = reader.readAhead;
    for (Slot& s : ra->slots) {
        if (s.state != SlotState::Free) continue;
        if (ra->nextIssue >= ra->stripCount) break;
        if (ra->banded) {
            RefillBand(inst, r, reader, s, hold);
            continue;
        }
        const uint32_t strip = ra->nextIssue++;
        uint64_t offset = 0;
        uint32_t byteCount = 0, decodeBytes = 0;
        s.strip = strip;
        s.state = SlotState::Unread;
        if (!WholeStripPlan(ra->plan, reader, strip, rps, &offset, &byteCount, &decodeBytes)) continue;
        hold.unlock();
        uint32_t got = 0;
        const int16_t status = ReadCodedInto(inst, r, offset, byteCount, s.coded, &got);
        hold.lock();
        if (status != 0) {
            // Reported when the strip is asked for, as the strip reader's
            // own read would report it; a later read of it tries again.
            s.status = status;
            s.state = SlotState::Failed;
            continue;
        }
        s.codedBytes = got;
        s.decodeBytes = decodeBytes;
        s.groups = decodeBytes / ra->groupBytes;
        s.state = SlotState::Queued;
        ra->work.notify_one();
    }
}

Slot* Find(ReadAhead* ra, uint32_t strip) {
    for (Slot& s : ra->slots)
        if (s.state != SlotState::Free && s.strip == strip) return &s;
    return nullptr;
}

}  // namespace

uint32_t ReadAheadWorkersOption() {
    uint32_t value = 0, size = 4;
    if (UTGetGlobalOption(kOptionReadAheadWorkers, &value, &size) != 0) return 0;
    return std::min(value, kReadAheadMaxWorkers);
}

bool ReadAheadApplies(const ImagePlan& p, const StripReader& s) {
    if (p.compression != Compression::Lzw && p.compression != Compression::Deflate) return false;
    if (p.banded) {
        const BandReader& b = s.band;
        return p.source == RowSource::Bands && b.active && b.down > 1 && b.bandData != nullptr &&
               s.codedStrip != nullptr && b.chunkRowBytes > 0 && (!p.predictor || b.predictorRow != nullptr);
    }
    return p.source == RowSource::Strips && !p.splitPackBits && p.stripCount > 1 && s.offsets.count > 1 &&
           s.stripData != nullptr && s.codedStrip != nullptr && s.stripDataRows > 0 && s.groupBytes > 0 &&
           (!p.predictor || s.predictorScratch != nullptr);
}

namespace {

// The most bytes the coded chunks of one band take in a slot (each cut as
// ReadCodedInto cuts it, plus its spare bytes), or 0 when that is more
// than twice the band's decoded bytes and a few more: the read-ahead of
// such an image would hold far more than its bands.
uint32_t BandCodedCapacity(const StripReader& s) {
    const BandReader& b = s.band;
    const uint64_t bandBytes = uint64_t{b.planes} * b.bandRows * b.planeRowBytes;
    const uint32_t perBand = b.planes * b.across;
    const uint64_t limit = 2 * bandBytes + uint64_t{perBand} * 1024u;
    uint64_t most = 0;
    for (uint32_t band = 0; band < b.down; ++band) {
        uint64_t sum = 0;
        for (uint32_t k = 0; k < perBand; ++k) {
            const uint32_t index = ChunkIndex(b, band, k);
            uint64_t offset = 0;
            uint32_t count = 0;
            if (!StripListValue(s.offsets, index, &offset) || !StripListValue(s.counts, index, &count)) break;
            const uint64_t available = offset < s.dataEnd ? s.dataEnd - offset : 0;
            sum += std::min<uint64_t>({count, s.codedStripCapacity, available}) + kCodedStripSlack;
        }
        most = std::max(most, sum);
        if (most > limit || most > 0xFFFFFFFFu) return 0;
    }
    return static_cast<uint32_t>(most);
}

// The buffers of the read-ahead's slots and codecs for the reader's image.
bool AllocateBuffers(const ImagePlan& p, const StripReader& r, ReadAhead* ra) {
    const AllocGate* gate = r.gate;
    const BandReader& b = r.band;
    const size_t rowBytes = ra->banded ? size_t{b.planes} * b.bandRows * b.planeRowBytes + kStripDataSlack
                                       : size_t{r.stripDataRows} * r.groupBytes + kStripDataSlack;
    const size_t codedBytes = ra->banded ? size_t{ra->codedCapacity} : size_t{r.codedStripCapacity} + kCodedStripSlack;
    // Not cleared: every strip's bytes are written before they are read
    // (the coded bytes with their spare bytes by the read, the rows by the
    // decode); only the spare bytes after the rows are cleared, as
    // stripData's are. A band's rows are all written by its chunks.
    for (Slot& s : ra->slots) {
        s.coded = static_cast<uint8_t*>(GatedMalloc(gate, codedBytes));
        s.rows = static_cast<uint8_t*>(GatedMalloc(gate, rowBytes));
        if (s.coded == nullptr || s.rows == nullptr) return false;
        std::memset(s.rows + rowBytes - kStripDataSlack, 0, kStripDataSlack);
        if (ra->banded) {
            try {
                s.chunks.resize(size_t{b.planes} * b.across);
            } catch (const std::bad_alloc&) {
                return false;
            }
        }
    }
    const uint64_t scratchBytes = (ra->banded ? BandPredictorScratchBytes(p, b) : PredictorScratchBytes(p)) +
                                  kPredictorSlack;
    for (Codec& c : ra->codecs) {
        if (p.predictor && (c.scratch = AllocateZeroed(gate, scratchBytes)) == nullptr) return false;
        if (ra->banded && b.chunkData != nullptr &&
            (c.chunkData = AllocateZeroed(gate, uint64_t{b.chunkDataRows} * b.chunkRowBytes + kStripDataSlack)) ==
                nullptr)
            return false;
        if (ra->banded && p.predictor &&
            (c.predictorRow = AllocateZeroed(gate, uint64_t{b.chunkRowBytes} + kPredictorSlack)) == nullptr)
            return false;
        // (Every row of it the gathering reads is written by the band's chunks.)
        if (ra->gather && (c.planar = static_cast<uint8_t*>(GatedMalloc(gate, rowBytes))) == nullptr) return false;
        if (p.compression == Compression::Lzw) {
            c.codeCapacity = LzwCodeCapacity(r.codedStripCapacity);
            if (LzwDeOpen(c.codeCapacity, &c.table, &c.codes, gate) != 0) return false;
        } else {
            c.deflateOpen = DeflateDeOpen(&c.deflate, gate) == 0;
            if (!c.deflateOpen) return false;
        }
    }
    return true;
}

}  // namespace

void StartReadAhead(const ImagePlan& p, const Imag& record, StripReader* r, uint32_t workers) {
    r->readAhead = nullptr;
    if (workers == 0 || !ReadAheadApplies(p, *r)) return;
    // The ring, the codecs and the threads ask the gate once; their
    // buffers each ask it.
    const AllocGate* gate = r->gate;
    auto* ra = MayAllocate(gate, sizeof(ReadAhead)) ? new (std::nothrow) ReadAhead : nullptr;
    if (ra == nullptr) return;
    ra->plan = p;
    ra->bigEndian = record.byteOrder == kTiffBigEndian;
    ra->banded = p.banded != 0;
    if (ra->banded) {
        ra->band = r->band;
        ra->stripCount = r->band.down;
        ra->gather = r->band.planes > 1;
        ra->codedCapacity = BandCodedCapacity(*r);
        if (ra->codedCapacity == 0) {
            delete ra;
            return;
        }
    } else {
        ra->stripCount = std::min<uint32_t>(p.stripCount, r->offsets.count);
        ra->groupBytes = r->groupBytes;
    }
    try {
        // Strips: 2 x workers + 1 (see read_ahead.h); bands, which are
        // larger: one a worker and the one being handed over.
        ra->slots.resize(ra->banded ? workers + 1 : 2 * workers + 1);
        ra->codecs.resize(workers + 1);
    } catch (const std::bad_alloc&) {
        delete ra;
        return;
    }
    if (!AllocateBuffers(p, *r, ra)) {
        Release(ra);
        return;
    }
    for (uint32_t k = 0; k < workers; ++k) {
        try {
            ra->threads.emplace_back(Work, ra, &ra->codecs[k]);
        } catch (...) {
            break;  // fewer threads than asked for
        }
    }
    if (ra->threads.empty()) {
        Release(ra);
        return;
    }
    r->readAhead = ra;
}

void StopReadAhead(StripReader* r) {
    ReadAhead* ra = r->readAhead;
    if (ra == nullptr) return;
    r->readAhead = nullptr;
    {
        std::lock_guard<std::mutex> hold(ra->lock);
        ra->stop = true;
        for (Slot& s : ra->slots)
            if (s.state == SlotState::Queued) s.state = SlotState::Free;
    }
    ra->work.notify_all();
    for (std::thread& t : ra->threads) t.join();
    Release(ra);
}

namespace {

// Strip (or band) `strip` into *buffer (stripData or bandData), as
// TakeReadAheadStrip and TakeReadAheadBand say.
bool Take(InstanceRecord* inst, Imag* r, StripReader* reader, uint32_t strip, uint32_t rps, int16_t* status,
          uint8_t** buffer) {
    ReadAhead* ra = reader->readAhead;
    std::unique_lock<std::mutex> hold(ra->lock);
    Slot* s = Find(ra, strip);
    if (s == nullptr) {
        // Not read ahead: start again from this strip.
        Empty(ra, hold);
        ra->nextIssue = strip;
        Refill(inst, r, *reader, rps, hold);
        s = Find(ra, strip);
    }
    if (s != nullptr && s->state == SlotState::Failed) {
        // The strip is not held, so the next read of its rows reads it again.
        *status = s->status;
        s->state = SlotState::Free;
        return true;
    }
    if (s == nullptr || s->state == SlotState::Unread) {
        // Its coded bytes could not be read: the strip reader reads them
        // itself (and reports what it meets); the strips after it stay.
        if (s != nullptr) s->state = SlotState::Free;
        Refill(inst, r, *reader, rps, hold);
        return false;
    }
    // While the strip is not decoded, the calling thread decodes queued
    // strips itself (this one first, when no worker has taken it) rather
    // than wait: on a busy machine the workers may not all run. A band is
    // many strips' work: the calling thread takes only the one asked for,
    // so that it is never busy with a later band while this one is ready.
    while (s->state != SlotState::Done) {
        Slot* next = s->state == SlotState::Queued ? s : ra->banded ? nullptr : Lowest(ra);
        if (next == nullptr) {
            ra->done.wait(hold);
            continue;
        }
        next->state = SlotState::Decoding;
        hold.unlock();
        DecodeSlot(*ra, ra->codecs.back(), *next);
        hold.lock();
        next->state = SlotState::Done;
        ra->done.notify_all();
    }
    std::swap(s->rows, *buffer);
    *status = s->status;
    s->state = SlotState::Free;
    if (ra->banded) {
        reader->band.loadedBand = strip;
        reader->band.chunkyBand = ra->gather ? 1 : 0;
    } else
        reader->loadedStrip = strip;
    Refill(inst, r, *reader, rps, hold);
    return true;
}

}  // namespace

bool TakeReadAheadStrip(InstanceRecord* inst, Imag* r, StripReader* reader, uint32_t strip, uint32_t rps,
                        int16_t* status) {
    return Take(inst, r, reader, strip, rps, status, &reader->stripData);
}

bool TakeReadAheadBand(InstanceRecord* inst, Imag* r, StripReader* reader, uint32_t band, int16_t* status) {
    return Take(inst, r, reader, band, 0, status, &reader->band.bandData);
}
