/*
 * The read-ahead (see read_ahead.h). A ring of slots, each one strip: the
 * calling thread reads a strip's coded bytes into a free slot and queues
 * it; a worker decodes it into the slot's rows; when the strip reader asks
 * for that strip, the slot's rows and stripData trade buffers. A strip
 * asked for that no slot holds (the first, or one after a position was
 * returned to) empties the ring, waiting for the workers' strips in
 * progress, and refills it from that strip on. A strip asked for that no
 * worker has taken yet is decoded by the calling thread itself.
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
#include "strips/row_conversion.h"
#include "strips/strip_reader.h"
#include "tiff/fields.h"
#include "tiff/image_record.h"

namespace {

enum class SlotState : uint8_t { Free, Queued, Decoding, Done, Unread };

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
    uint16_t compression = 0;
    bool reversed = false;  // FillOrder 2: coded bytes bit-reversed first
    bool predictor = false;  // Predictor 2, undone on the decoded rows
    PredictorShape shape{};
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
    if (ra.reversed) MyReverseBits(slot.coded, slot.codedBytes);
    uint32_t produced = slot.decodeBytes;
    if (ra.compression == 5)
        slot.status = LzwDeChunk(slot.coded, slot.codedBytes, codec.codes, codec.codeCapacity,
                                 codec.table, slot.decodeBytes, slot.rows, &produced);
    else
        slot.status = DeflateDeChunk(&codec.deflate, slot.coded, slot.codedBytes, slot.rows,
                                     slot.decodeBytes, &produced);
    if (produced < slot.decodeBytes)
        std::memset(slot.rows + produced, 0, slot.decodeBytes - produced);
    if (ra.predictor)
        for (uint32_t g = 0; g < slot.groups; ++g) {
            uint8_t* row = slot.rows + size_t{g} * ra.groupBytes;
            UndoPredictorRow(ra.shape, row, row, codec.scratch);
        }
}

void Work(ReadAhead* ra, Codec* codec) {
    std::unique_lock<std::mutex> hold(ra->lock);
    for (;;) {
        // The queued slot of the lowest strip: the one needed soonest.
        Slot* next = nullptr;
        for (Slot& s : ra->slots)
            if (s.state == SlotState::Queued && (next == nullptr || s.strip < next->strip)) next = &s;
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
void Refill(InstanceRecord* inst, Imag* r, uint32_t rps, std::unique_lock<std::mutex>& hold) {
    ReadAhead* ra = r->readAhead;
    for (Slot& s : ra->slots) {
        if (s.state != SlotState::Free) continue;
        if (ra->nextIssue >= ra->stripCount) break;
        const uint32_t strip = ra->nextIssue++;
        uint32_t offset = 0, byteCount = 0, decodeBytes = 0;
        s.strip = strip;
        s.state = SlotState::Unread;
        if (!WholeStripPlan(r, strip, rps, &offset, &byteCount, &decodeBytes)) continue;
        hold.unlock();
        uint32_t got = 0;
        const int16_t status = ReadCodedInto(inst, r, offset, byteCount, s.coded, &got);
        hold.lock();
        if (status != 0) continue;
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

bool ReadAheadApplies(const Imag& r) {
    const uint16_t compression = fieldShort(r, kSlotCompression);
    const bool predictor = fieldShort(r, kSlotPredictor) == 2;
    return !UsesBands(r) && (compression == 5 || compression == 8 || compression == 32946) &&
           r.stripCount > 1 && r.stripData != nullptr && r.codedStrip != nullptr &&
           r.stripDataRows > 0 && StoredGroupBytes(r) > 0 &&
           (!predictor || r.predictorScratch != nullptr);
}

void StartReadAhead(Imag* r, uint32_t workers) {
    r->readAhead = nullptr;
    if (workers == 0 || !ReadAheadApplies(*r)) return;
    auto* ra = new (std::nothrow) ReadAhead;
    if (ra == nullptr) return;
    ra->compression = fieldShort(*r, kSlotCompression);
    ra->reversed = fieldPresent(*r, kSlotFillOrder) && fieldShort(*r, kSlotFillOrder) == 2;
    ra->stripCount = std::min<uint32_t>(r->stripCount, GetTagCount(r, kSlotStripOffsets));
    ra->predictor = fieldShort(*r, kSlotPredictor) == 2;
    ra->shape = PredictorShapeOf(*r);
    ra->groupBytes = StoredGroupBytes(*r);
    const size_t scratchBytes = size_t{ra->shape.width} * ra->shape.samplesPerPixel + kPredictorSlack;
    const size_t rowBytes = size_t{r->stripDataRows} * StoredGroupBytes(*r) + kStripDataSlack;
    try {
        ra->slots.resize(workers + 1);
        ra->codecs.resize(workers + 1);
    } catch (const std::bad_alloc&) {
        delete ra;
        return;
    }
    bool ok = true;
    for (Slot& s : ra->slots) {
        s.coded = static_cast<uint8_t*>(std::calloc(size_t{r->codedStripCapacity} + kCodedStripSlack, 1));
        s.rows = static_cast<uint8_t*>(std::calloc(rowBytes, 1));
        ok = ok && s.coded != nullptr && s.rows != nullptr;
    }
    for (Codec& c : ra->codecs) {
        if (!ok) break;
        if (ra->predictor && (c.scratch = static_cast<uint8_t*>(std::calloc(scratchBytes, 1))) == nullptr) {
            ok = false;
            break;
        }
        if (ra->compression == 5) {
            c.codeCapacity = LzwCodeCapacity(r->codedStripCapacity);
            ok = LzwDeOpen(c.codeCapacity, &c.table, &c.codes) == 0;
        } else {
            c.deflateOpen = DeflateDeOpen(&c.deflate) == 0;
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

void StopReadAhead(Imag* r) {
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

bool TakeReadAheadStrip(InstanceRecord* inst, Imag* r, uint32_t strip, uint32_t rps,
                        int16_t* status) {
    ReadAhead* ra = r->readAhead;
    std::unique_lock<std::mutex> hold(ra->lock);
    Slot* s = Find(ra, strip);
    if (s == nullptr) {
        // Not read ahead: start again from this strip.
        Empty(ra, hold);
        ra->nextIssue = strip;
        Refill(inst, r, rps, hold);
        s = Find(ra, strip);
    }
    if (s == nullptr || s->state == SlotState::Unread) {
        // Its coded bytes could not be read: the strip reader reads them
        // itself (and reports what it meets); the strips after it stay.
        if (s != nullptr) s->state = SlotState::Free;
        Refill(inst, r, rps, hold);
        return false;
    }
    // A strip no worker has taken yet is decoded here rather than waited for.
    if (s->state == SlotState::Queued) {
        s->state = SlotState::Decoding;
        hold.unlock();
        DecodeSlot(*ra, ra->codecs.back(), *s);
        hold.lock();
        s->state = SlotState::Done;
    }
    while (s->state != SlotState::Done) ra->done.wait(hold);
    std::swap(s->rows, r->stripData);
    *status = s->status;
    s->state = SlotState::Free;
    r->loadedStrip = static_cast<uint16_t>(strip);
    Refill(inst, r, rps, hold);
    return true;
}
