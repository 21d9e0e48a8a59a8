/*
 * The read-ahead (see read_ahead.h). A ring of slots, each one strip: the
 * calling thread reads a strip's coded bytes into a free slot and queues
 * it; a worker decodes it into the slot's rows; when the strip reader asks
 * for that strip, the slot's rows and stripData trade buffers. A strip
 * asked for that no slot holds (the first, or one after a position was
 * returned to) empties the ring, waiting for the workers' strips in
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
#include "strips/strip_reader.h"
#include "tiff/read.h"

namespace {

// Unread: the strip lists do not hold the strip (the strip reader reports
// that itself); Failed: the host failed to deliver its bytes (status).
enum class SlotState : uint8_t { Free, Queued, Decoding, Done, Unread, Failed };

struct Slot {
    SlotState state = SlotState::Free;
    uint32_t strip = 0;
    uint8_t* coded = nullptr;    // codedStripCapacity + kCodedStripSlack bytes
    uint32_t codedBytes = 0;
    uint8_t* rows = nullptr;     // the size of stripData
    uint32_t decodeBytes = 0;
    uint32_t groups = 0;         // stored groups (rows) decodeBytes holds
    int16_t status = 0;
};

// One worker's decoder.
struct Codec {
    LzwTable* table = nullptr;
    uint16_t* codes = nullptr;
    uint32_t codeCapacity = 0;
    DeflateDecoder deflate;
    bool deflateOpen = false;
    uint8_t* scratch = nullptr;  // for the predictor
};

}  // namespace

struct ReadAhead {
    ImagePlan plan{};        // the image's plan, the workers' own copy
    bool bigEndian = false;  // the file's byte order (16- and 32-bit predictor sums)
    uint32_t groupBytes = 0;
    uint32_t stripCount = 0;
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

void DecodeSlot(const ReadAhead& ra, Codec& codec, Slot& slot) {
    if (ra.plan.fillOrderReversed) MyReverseBits(slot.coded, slot.codedBytes);
    uint32_t produced = slot.decodeBytes;
    if (ra.plan.compression == Compression::Lzw)
        slot.status = LzwDeChunk(slot.coded, slot.codedBytes, codec.codes, codec.codeCapacity,
                                 codec.table, slot.decodeBytes, slot.rows, &produced);
    else
        slot.status = DeflateDeChunk(&codec.deflate, slot.coded, slot.codedBytes, slot.rows,
                                     slot.decodeBytes, &produced);
    if (produced < slot.decodeBytes)
        std::memset(slot.rows + produced, 0, slot.decodeBytes - produced);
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

// Reads the coded bytes of strips from nextIssue on into the free slots
// and queues them (the calling thread; the lock is not held while it reads).
void Refill(InstanceRecord* inst, Imag* r, const StripReader& reader, uint32_t rps,
            std::unique_lock<std::mutex>& hold) {
    ReadAhead* ra = reader.readAhead;
    for (Slot& s : ra->slots) {
        if (s.state != SlotState::Free) continue;
        if (ra->nextIssue >= ra->stripCount) break;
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
    return p.source == RowSource::Strips && !p.banded &&
           (p.compression == Compression::Lzw || p.compression == Compression::Deflate) &&
           !p.splitPackBits && p.stripCount > 1 && s.offsets.count > 1 && s.stripData != nullptr &&
           s.codedStrip != nullptr && s.stripDataRows > 0 && s.groupBytes > 0 &&
           (!p.predictor || s.predictorScratch != nullptr);
}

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
    ra->stripCount = std::min<uint32_t>(p.stripCount, r->offsets.count);
    ra->groupBytes = r->groupBytes;
    const size_t scratchBytes = static_cast<size_t>(PredictorScratchBytes(p)) + kPredictorSlack;
    const size_t rowBytes = size_t{r->stripDataRows} * r->groupBytes + kStripDataSlack;
    try {
        ra->slots.resize(2 * workers + 1);  // see read_ahead.h
        ra->codecs.resize(workers + 1);
    } catch (const std::bad_alloc&) {
        delete ra;
        return;
    }
    bool ok = true;
    // Not cleared: every strip's bytes are written before they are read
    // (the coded bytes with their spare bytes by the read, the rows by the
    // decode); only the spare bytes after the rows are cleared, as
    // stripData's are.
    for (Slot& s : ra->slots) {
        s.coded = static_cast<uint8_t*>(GatedMalloc(gate, size_t{r->codedStripCapacity} + kCodedStripSlack));
        s.rows = static_cast<uint8_t*>(GatedMalloc(gate, rowBytes));
        ok = ok && s.coded != nullptr && s.rows != nullptr;
        if (s.rows != nullptr) std::memset(s.rows + rowBytes - kStripDataSlack, 0, kStripDataSlack);
    }
    for (Codec& c : ra->codecs) {
        if (!ok) break;
        if (p.predictor && (c.scratch = static_cast<uint8_t*>(GatedCalloc(gate, scratchBytes, 1))) == nullptr) {
            ok = false;
            break;
        }
        if (p.compression == Compression::Lzw) {
            c.codeCapacity = LzwCodeCapacity(r->codedStripCapacity);
            ok = LzwDeOpen(c.codeCapacity, &c.table, &c.codes, gate) == 0;
        } else {
            c.deflateOpen = DeflateDeOpen(&c.deflate, gate) == 0;
            ok = c.deflateOpen;
        }
    }
    if (!ok) {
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

bool TakeReadAheadStrip(InstanceRecord* inst, Imag* r, StripReader* reader, uint32_t strip,
                        uint32_t rps, int16_t* status) {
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
    // than wait: on a busy machine the workers may not all run.
    while (s->state != SlotState::Done) {
        Slot* next = s->state == SlotState::Queued ? s : Lowest(ra);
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
    std::swap(s->rows, reader->stripData);
    *status = s->status;
    s->state = SlotState::Free;
    reader->loadedStrip = strip;
    Refill(inst, r, *reader, rps, hold);
    return true;
}
