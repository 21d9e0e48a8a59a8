/* Previews at a fraction of the size (see reduce.h). */
#include "base/reduce.h"

#include <cstdlib>
#include <cstring>

#include "base/host_calls.h"
#include "base/instance.h"
#include "base/status.h"

struct Reducer {
    uint32_t factor;     // 0: rows of another image of the page, spread over the output (ReduceTo)
    uint32_t width;      // pixels of a delivered row
    uint32_t bits;       // bits of a delivered pixel: 1 to 8 (grey, palette) or 24 (RGB)
    uint32_t channels;   // of a reduced pixel: 1 (grey) or 3 (RGB)
    bool palette;
    bool invert;         // grey values turned over (0 white to 0 black or back)
    uint32_t height;     // rows of the image delivered (spread only)
    uint32_t outHeight;  // (spread only)
    uint32_t outWidth;
    uint32_t rows;       // delivered rows summed so far
    uint16_t* sums;      // outWidth x channels (at most 8 x 8 x 255 each)
    uint8_t* out;        // one reduced row
    uint8_t colors[256][3];
};

namespace {

uint32_t Reduced(uint32_t n, uint32_t factor) { return (n + factor - 1) / factor; }

// A layout the reducer reads, whose reduced row is no longer than a row
// may be (kMaxRowBytes).
bool Reducible(const BitmapHeader& h, uint32_t factor) {
    const bool rgb = (h.flags & kBitmapRgb24) && h.bitsPerPixel == 24;
    const bool packed = (h.flags & (kBitmapGreyScale | kBitmapBiLevel | kBitmapPaletted)) && h.bitsPerPixel >= 1 &&
                        h.bitsPerPixel <= 8;
    const uint64_t channels = rgb || (h.flags & kBitmapPaletted) ? 3 : 1;
    return (rgb || packed) && h.width > 0 && h.height > 0 &&
           channels * Reduced(h.width, factor) <= kMaxRowBytes;
}

// The header of the reduced rows.
BitmapHeader ReducedHeader(const BitmapHeader& h, uint32_t factor) {
    BitmapHeader r = h;
    const bool rgb = (h.flags & (kBitmapRgb24 | kBitmapPaletted)) != 0;
    r.width = Reduced(h.width, factor);
    r.height = Reduced(h.height, factor);
    r.bandWidth = r.width;
    r.bandRows = 1;
    r.bitsPerPixel = rgb ? 24 : 8;
    const uint32_t kind = rgb ? uint32_t{kBitmapRgb24} : uint32_t{kBitmapGreyScale} | (h.flags & kBitmapWhiteIsZero);
    r.flags = (h.flags & kBitmapBottomUpRows) | kind;
    r.xDpi = h.xDpi / factor ? h.xDpi / factor : 1;
    r.yDpi = h.yDpi / factor ? h.yDpi / factor : 1;
    return r;
}

// A reducer of rows of header h to rows of outWidth pixels (factor 0: the
// output's width and height spread over the source's).
Reducer* MakeReducer(const BitmapHeader& h, uint32_t factor, uint32_t outWidth) {
    auto* r = static_cast<Reducer*>(std::calloc(1, sizeof(Reducer)));
    if (r == nullptr) return nullptr;
    r->factor = factor;
    r->width = h.width;
    r->bits = h.bitsPerPixel;
    r->palette = (h.flags & kBitmapPaletted) != 0;
    r->channels = (h.flags & (kBitmapRgb24 | kBitmapPaletted)) ? 3 : 1;
    r->outWidth = outWidth;
    r->sums = static_cast<uint16_t*>(std::calloc(size_t{r->outWidth} * r->channels, sizeof(uint16_t)));
    r->out = static_cast<uint8_t*>(std::calloc(size_t{r->outWidth} * r->channels + 16, 1));
    if (r->sums == nullptr || r->out == nullptr) {
        std::free(r->sums);
        std::free(r->out);
        std::free(r);
        return nullptr;
    }
    return r;
}

void FreeReducer(Reducer* r) {
    if (r == nullptr) return;
    std::free(r->sums);
    std::free(r->out);
    std::free(r);
}

// Pixel x of a packed row: its value, scaled to 8 bits (grey) or its index.
uint32_t PackedValue(const uint8_t* row, uint32_t x, uint32_t bits) {
    const uint64_t at = uint64_t{x} * bits;
    uint32_t v = 0;
    for (uint32_t k = 0; k < bits; ++k) {
        const uint64_t b = at + k;
        v = (v << 1) | ((row[b / 8] >> (7 - b % 8)) & 1u);
    }
    return v;
}

// Output column of source column x: x / factor.
struct BlockColumns {
    uint32_t factor;
    uint32_t operator()(uint32_t x) const { return x / factor; }
};

// The first source pixel of output pixel i when `out` pixels spread over
// `source`: output pixel i covers [SpreadStart(i), SpreadStart(i + 1)).
uint32_t SpreadStart(uint64_t i, uint64_t source, uint64_t out) {
    return static_cast<uint32_t>((i * source + out - 1) / out);
}

// Output column of source column x, for the columns taken in order:
// floor(x * outWidth / width).
struct SpreadColumns {
    uint32_t width, outWidth;
    uint32_t column = 0;
    uint32_t next = SpreadStart(1, width, outWidth);
    uint32_t operator()(uint32_t x) {
        while (x >= next && column + 1 < outWidth) next = SpreadStart(++column + 1, width, outWidth);
        return column;
    }
};

template <typename Columns>
void AddRowTo(Reducer& r, const uint8_t* row, Columns columnOf) {
    if (r.bits == 24) {
        for (uint32_t x = 0; x < r.width; ++x) {
            uint16_t* s = r.sums + size_t{columnOf(x)} * 3;
            s[0] = static_cast<uint16_t>(s[0] + row[3 * size_t{x}]);
            s[1] = static_cast<uint16_t>(s[1] + row[3 * size_t{x} + 1]);
            s[2] = static_cast<uint16_t>(s[2] + row[3 * size_t{x} + 2]);
        }
    } else if (r.bits == 8 && !r.palette && !r.invert) {
        for (uint32_t x = 0; x < r.width; ++x) {
            const uint32_t X = columnOf(x);
            r.sums[X] = static_cast<uint16_t>(r.sums[X] + row[x]);
        }
    } else {
        const uint32_t max = (1u << r.bits) - 1;
        for (uint32_t x = 0; x < r.width; ++x) {
            const uint32_t v = PackedValue(row, x, r.bits);
            const uint32_t X = columnOf(x);
            if (r.palette) {
                uint16_t* s = r.sums + size_t{X} * 3;
                s[0] = static_cast<uint16_t>(s[0] + r.colors[v][0]);
                s[1] = static_cast<uint16_t>(s[1] + r.colors[v][1]);
                s[2] = static_cast<uint16_t>(s[2] + r.colors[v][2]);
            } else {
                const uint32_t grey = (v * 255 + max / 2) / max;
                r.sums[X] = static_cast<uint16_t>(r.sums[X] + (r.invert ? 255 - grey : grey));
            }
        }
    }
    ++r.rows;
}

void AddRow(Reducer& r, const uint8_t* row) {
    if (r.factor != 0)
        AddRowTo(r, row, BlockColumns{r.factor});
    else
        AddRowTo(r, row, SpreadColumns{r.width, r.outWidth});
}

// Source columns output column X covers.
uint32_t ColumnsOf(const Reducer& r, uint32_t X) {
    const uint32_t f = r.factor;
    if (f == 0) return SpreadStart(X + 1, r.width, r.outWidth) - SpreadStart(X, r.width, r.outWidth);
    return X + 1 < r.outWidth || r.width % f == 0 ? f : r.width % f;
}

// The means of the summed rows, rounded; the sums start again.
void Emit(Reducer& r) {
    for (uint32_t X = 0; X < r.outWidth; ++X) {
        const uint32_t n = ColumnsOf(r, X) * r.rows;
        for (uint32_t c = 0; c < r.channels; ++c) {
            uint16_t& s = r.sums[size_t{X} * r.channels + c];
            r.out[size_t{X} * r.channels + c] = static_cast<uint8_t>(n ? (s + n / 2) / n : 0);
            s = 0;
        }
    }
    r.rows = 0;
}

}  // namespace

uint32_t ReductionAsked() {
    uint32_t value = 0, size = 4;
    if (UTGetGlobalOption(kOptionReduction, &value, &size) != 0) return 1;
    return value == 2 || value == 4 || value == 8 ? value : 1;
}

uint32_t AnnounceSection(InstanceRecord* rec, const BitmapHeader& header, bool decoderReduces) {
    EndReduction(rec);
    const uint32_t factor = ReductionAsked();
    rec->save.reduction = static_cast<uint16_t>(factor == 1 ? 0 : factor);
    BitmapHeader announced = header;
    uint32_t decoderFactor = 1;
    if (factor > 1 && Reducible(header, factor)) {
        if (!decoderReduces) rec->work.reducer = MakeReducer(header, factor, Reduced(header.width, factor));
        if (decoderReduces || rec->work.reducer != nullptr) announced = ReducedHeader(header, factor);
        if (decoderReduces) decoderFactor = factor;
    }
    SOSetSectionKind(rec);
    SOSetBitmapHeader(&announced, rec);
    return decoderFactor;
}

bool ReducedSectionHeader(const BitmapHeader& header, uint32_t factor, BitmapHeader* reduced) {
    if (factor < 2 || !Reducible(header, factor)) return false;
    *reduced = ReducedHeader(header, factor);
    return true;
}

bool ReduceTo(InstanceRecord* rec, const BitmapHeader& source, const BitmapHeader& target) {
    EndReduction(rec);
    // The source read as the reducer reads a page, brought to target's kind:
    // the same kind and row order, grey values turned over where the two
    // say 0 is white differently.
    if (!Reducible(source, 1)) return false;
    const BitmapHeader kind = ReducedHeader(source, 1);
    const uint32_t differ = kind.flags ^ target.flags;
    if ((differ & ~uint32_t{kBitmapWhiteIsZero}) != 0 || kind.bitsPerPixel != target.bitsPerPixel) return false;
    // Each output pixel the mean of at most 8 x 8 source pixels.
    const auto spreads = [](uint32_t source, uint32_t out) {
        return out > 0 && source >= out && source <= uint64_t{8} * out;
    };
    if (!spreads(source.width, target.width) || !spreads(source.height, target.height)) return false;
    Reducer* r = MakeReducer(source, 0, target.width);
    if (r == nullptr) return false;
    r->invert = (differ & kBitmapWhiteIsZero) != 0;
    r->height = source.height;
    r->outHeight = target.height;
    rec->work.reducer = r;
    return true;
}

uint32_t SpreadRowsDelivered(const InstanceRecord* rec) {
    const Reducer* r = rec->work.reducer;
    if (r == nullptr || r->factor != 0 || r->height == 0) return 0;
    const uint32_t rows = rec->save.currentRow < r->height ? rec->save.currentRow : r->height;
    return static_cast<uint32_t>(uint64_t{rows} * r->outHeight / r->height);
}

bool ReducePage(InstanceRecord* rec, const BitmapHeader& header) {
    EndReduction(rec);
    const uint32_t factor = ReductionAsked();
    if (factor > 1 && Reducible(header, factor))
        rec->work.reducer = MakeReducer(header, factor, Reduced(header.width, factor));
    return rec->work.reducer != nullptr;
}

void AnnounceReducedSection(InstanceRecord* rec, const BitmapHeader& target) {
    rec->save.reduction = static_cast<uint16_t>(ReductionAsked());
    SOSetSectionKind(rec);
    SOSetBitmapHeader(&target, rec);
}

void SetReducedPalette(InstanceRecord* rec, const uint8_t (*colors)[3], uint32_t count) {
    if (Reducer* r = rec->work.reducer)
        for (uint32_t i = 0; i < count && i < 256; ++i) std::memcpy(r->colors[i], colors[i], 3);
}

int16_t ResumeReduction(InstanceRecord* rec, const BitmapHeader& header, bool decoderReduces,
                        uint32_t* decoderFactor) {
    const uint32_t factor = ReductionAsked();
    const uint32_t reduction = rec->save.reduction & ~uint32_t{kReductionFromPage};
    const uint32_t taken = reduction == 0 ? 1 : reduction;
    if (decoderFactor != nullptr) *decoderFactor = 1;
    if (factor != taken) return kStatusReductionMismatch;
    if (decoderReduces) {
        EndReduction(rec);
        if (factor > 1 && Reducible(header, factor) && decoderFactor != nullptr) *decoderFactor = factor;
        return kStatusOk;
    }
    if (Reducer* r = rec->work.reducer) {
        // The same section at the same size: the sums start again.
        if (r->width == header.width && r->bits == header.bitsPerPixel) {
            std::memset(r->sums, 0, size_t{r->outWidth} * r->channels * sizeof(uint16_t));
            r->rows = 0;
            return kStatusOk;
        }
    }
    ReducePage(rec, header);
    return kStatusOk;
}

bool ReduceRow(InstanceRecord* rec, const uint8_t* row, bool last, const uint8_t** out) {
    Reducer& r = *rec->work.reducer;
    AddRow(r, row);
    if (r.factor == 0) {
        // Spread rows: the output row of the row just added ends where the
        // next source row belongs to the next output row.
        const uint32_t next = rec->save.currentRow;
        if (!last && next < r.height &&
            uint64_t{next} * r.outHeight / r.height == uint64_t{next - 1} * r.outHeight / r.height)
            return false;
    } else if (!last && r.rows < r.factor) {
        return false;
    }
    Emit(r);
    *out = r.out;
    return true;
}

void EndReduction(InstanceRecord* rec) {
    FreeReducer(rec->work.reducer);
    rec->work.reducer = nullptr;
}
