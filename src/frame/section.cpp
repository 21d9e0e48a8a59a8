/*
 * Section set-up: each section is one image. Reads the IFD that sectionIfd
 * names, registers the images that follow (next IFD, SubIFDs) on the
 * pending stack, prepares the strip reader and tells the host what the
 * section is: a bitmap header and, for palette images, the palette.
 */
#include <algorithm>
#include <cstring>

#include "frame/jpeg_link.h"
#include "frame/jpeg_tiff.h"
#include "strips/row_conversion.h"
#include "strips/strip_reader.h"
#include "base/blockio.h"
#include "tiff/fields.h"
#include "base/filter.h"
#include "base/host_calls.h"
#include "base/ifd_refs.h"
#include "base/instance.h"
#include "base/reduce.h"
#include "frame/jfif.h"
#include "frame/section.h"
#include "base/status.h"
#include "jpeg/codes.h"
#include "tiff/entries.h"
#include "tiff/image_record.h"
#include "tiff/plan.h"
#include "jpeg/pipeline.h"
#include "jpeg/reduced.h"

namespace {

// The number of directories the file's TIFF data can hold, found once per
// stream from the file's size.
uint32_t IfdBudget(InstanceRecord* rec) {
    if (rec->work.ifdBudget == 0) {
        uint64_t size = 0;
        // A host that fails to tell the size: no registration now (asked
        // again at the next), and the stream's end reports it.
        if (TiffDataEnd64(rec, &size) != 0) {
            rec->work.chainStatus = kStatusFailed;
            return 0;
        }
        const uint64_t budget = size / 18 + 1;
        rec->work.ifdBudget = budget > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(budget);
    }
    return rec->work.ifdBudget;
}

// Whether the directory was registered (or shown first) before the
// stream's registration number `before`. The log keeps each directory's
// first registration number: registrations come in the same order every
// time the stream passes a point, so a position that returns to an earlier
// point sees the directories registered up to there, as the first pass did.
bool RegisteredBefore(const InstanceRecord* rec, uint64_t ifd, uint32_t before) {
    if (ifd == rec->work.tiffHeader.firstIfdOffset) return true;
    const IfdLog* log = rec->work.ifdLog;
    if (log == nullptr) return false;
    const auto it = log->first.find(ifd);
    return it != log->first.end() && it->second < before;
}

// Logs a registration; false when the log cannot grow: the image is not
// registered, and the set-up reports that (the images after it in the
// chain are lost).
bool LogRegistration(InstanceRecord* rec, uint64_t ifd, uint32_t number) {
    // (Each registration asks the allocation gate: the log's node.)
    if (!MayAllocate(GateOf(rec), sizeof(IfdLog))) {
        SOReportError(rec);
        return false;
    }
    try {
        if (rec->work.ifdLog == nullptr) rec->work.ifdLog = new IfdLog;
        rec->work.ifdLog->first.emplace(ifd, number);
        return true;
    } catch (const std::bad_alloc&) {
        SOReportError(rec);
        return false;
    }
}

// Registers an image to be shown later. A directory already registered or
// shown in this stream is not registered again, so a chain that comes back
// to one ends there; registrations also stop once the stream has made as
// many as the file can hold directories.
void PushPending(InstanceRecord* rec, uint64_t ifd) {
    if (ifd == 0 || rec->save.pendingIfdCount >= kPendingIfdMax) return;
    const uint32_t number = rec->save.ifdsRegistered;
    if (number >= IfdBudget(rec) || RegisteredBefore(rec, ifd, number)) return;
    if (!LogRegistration(rec, ifd, number)) return;
    SetPendingIfd(rec, rec->save.pendingIfdCount, ifd);
    rec->save.ifdsRegistered++;
    rec->save.pendingIfdCount++;
}

// Registers the next directory of the chain whether or not it validates:
// one that cannot be decoded is still a section, reported when it is set
// up, and the chain goes on after it.
void RegisterFollowingIfd(InstanceRecord* rec) { PushPending(rec, rec->work.followingIfd); }

void RegisterSubIfds(InstanceRecord* rec) {
    const Imag& m = rec->work.imag;
    if (!FieldPresent(m, kSlotSubIFDs)) return;
    const uint16_t count = static_cast<uint16_t>(m.fields[kSlotSubIFDs].count);
    for (uint32_t i = 0; i < count && rec->save.pendingIfdCount < kPendingIfdMax; ++i)
        PushPending(rec, FieldValue64(m, kSlotSubIFDs, i));
}

}  // namespace

void SendPalette(InstanceRecord* rec, uint32_t bitsPerPixel, bool toHost) {
    const Imag& m = rec->work.imag;
    const uint32_t count = m.fields[kSlotColorMap].count;
    const uint32_t n = count / 3;
    const uint32_t g = (2 * count) / 3;
    if (rec->work.reducer != nullptr) {
        // A reduced palette image is delivered as RGB: the reducer keeps the
        // colours (those the map leaves out black).
        uint8_t colors[256][3] = {};
        for (uint32_t i = 0; i < n && i < 256; ++i) {
            colors[i][0] = static_cast<uint8_t>(FieldValue(m, kSlotColorMap, i) >> 8);
            colors[i][1] = static_cast<uint8_t>(FieldValue(m, kSlotColorMap, n + i) >> 8);
            colors[i][2] = static_cast<uint8_t>(FieldValue(m, kSlotColorMap, g + i) >> 8);
        }
        SetReducedPalette(rec, colors, 256);
        return;
    }
    if (!toHost) return;
    SOBeginPalette(rec);
    for (uint32_t i = 0; i < n; ++i) {
        SOAddPaletteColor(static_cast<uint8_t>(FieldValue(m, kSlotColorMap, i) >> 8),
                          static_cast<uint8_t>(FieldValue(m, kSlotColorMap, n + i) >> 8),
                          static_cast<uint8_t>(FieldValue(m, kSlotColorMap, g + i) >> 8), rec);
    }
    // Entries the map leaves out are black, up to the depth's full palette
    // (a depth of 16 bits or more wraps to no entries, as a 16-bit count).
    const uint32_t full = bitsPerPixel < 16 ? (1u << bitsPerPixel) : 0;
    for (uint32_t i = static_cast<uint16_t>(n); i < full; ++i) SOAddPaletteColor(0, 0, 0, rec);
    SOClosePalette(rec);
}

void FillTiffBitmapHeader(const InstanceRecord* rec, BitmapHeader* h) {
    const Imag& m = rec->work.imag;
    const uint32_t width = FieldLong(m, kSlotImageWidth);
    const uint32_t length = FieldLong(m, kSlotImageLength);
    // The depth the rows are delivered at (8 for the kinds converted).
    const uint16_t bits = DeliveredBits(m);
    const uint16_t compression = FieldShort(m, kSlotCompression);
    const uint16_t photometric = FieldShort(m, kSlotPhotometric);
    const uint16_t spp = FieldShort(m, kSlotSamplesPerPixel);

    h->size = sizeof(BitmapHeader);
    h->width = width;
    h->height = length;
    h->bandWidth = width;
    switch (compression) {
        case 1: case 2: case 3: case 4: case 5: case 7: case 8: case 32773: case 32946:
            h->bandRows = 1;
            break;
        default: {
            // RowsPerStrip, at most 65535 for an image of at most 65535 rows.
            const uint32_t rps = FieldLong(m, kSlotRowsPerStrip);
            h->bandRows = std::min<uint32_t>(rps, std::max<uint32_t>(length, 65535));
            break;
        }
    }
    // Grey and palette pixels are their first sample: extra samples are
    // dropped on delivery, as RGB drops its extra samples. Palette indices
    // of more than 8 bits arrive as RGB pixels.
    const bool paletteRgb = PaletteAsRgb(m);
    if (paletteRgb || LabSamples(m) || photometric == 32845)
        h->bitsPerPixel = 24;
    else if (FirstSampleOnly(photometric, spp))
        h->bitsPerPixel = bits;
    else if ((bits == 1 && spp == 3) || (photometric == 2 && spp > 3) || photometric == 5)
        h->bitsPerPixel = 24;
    else
        h->bitsPerPixel = uint32_t(bits) * spp;
    h->planes = 1;

    uint32_t flags = 0;
    if (FieldPresent(m, kSlotOrientation) && FieldShort(m, kSlotOrientation) == 4)
        flags |= kBitmapBottomUpRows;
    if (photometric == 32844) {
        flags |= kBitmapGreyScale;
    } else if (photometric == 0 || photometric == 1) {
        flags |= h->bitsPerPixel > 1 ? kBitmapGreyScale : kBitmapBiLevel;
        if (rec->work.plan.whiteIsZero) flags |= kBitmapWhiteIsZero;
    } else if (photometric == 3 && !paletteRgb) {
        flags |= kBitmapPaletted;
    } else if (photometric == 2 || photometric == 5 || photometric == 6 || paletteRgb || LabSamples(m) ||
               photometric == 32845) {
        flags |= kBitmapRgb24;
    }
    if (FloatSamples(m)) flags |= kBitmapFromFloat;
    // With alpha: RGBA or grey and alpha, each sample a byte.
    const ImagePlan& plan = rec->work.plan;
    if (plan.alpha != 0) {
        h->bitsPerPixel = photometric == 2 ? 32 : 16;
        flags |= kBitmapAlpha | (plan.alpha == 1 ? kBitmapAlphaPremultiplied : 0);
    }
    h->flags = flags;

    h->xDpi = 72;
    h->yDpi = 72;
    TiffResolution(rec, h);
}

void TiffResolution(const InstanceRecord* rec, BitmapHeader* h) {
    const Imag& m = rec->work.imag;
    if (!FieldPresent(m, kSlotXResolution) || !FieldPresent(m, kSlotYResolution)) return;
    const bool hasUnit = FieldPresent(m, kSlotResolutionUnit);
    const uint16_t unit = FieldShort(m, kSlotResolutionUnit);
    const uint32_t x = FieldLong(m, kSlotXResolution);
    const uint32_t y = FieldLong(m, kSlotYResolution);
    if (!hasUnit || unit == 2) {
        h->xDpi = x;
        h->yDpi = y;
    } else if (unit == 3) {
        h->xDpi = x * 254u / 100u;
        h->yDpi = y * 254u / 100u;
    }
}

uint32_t AnnouncedRowBytes(const BitmapHeader& h) {
    return static_cast<uint32_t>((uint64_t(h.width) * h.bitsPerPixel + 7) / 8);
}

// Strip rows are delivered from buffers of bytesPerRow bytes (8 x that for
// the bilevel RGB expansion), converted in place. A layout whose announced
// rows would be longer than the decoded rows (4-bit samples announced as
// 24-bit RGB, CMYK of fewer than three samples) is refused rather than
// letting a conversion write, or the host read, past the row; RGB of
// samples other than 8 bits (or 1-bit, widened) is refused for the same
// reason.
int16_t CheckRowLayout(const InstanceRecord* rec) {
    const Imag& m = rec->work.imag;
    BitmapHeader header;
    std::memset(&header, 0, sizeof header);
    FillTiffBitmapHeader(rec, &header);
    const uint16_t bits = DeliveredBits(m);
    const uint16_t spp = FieldShort(m, kSlotSamplesPerPixel);
    const uint16_t photometric = FieldShort(m, kSlotPhotometric);
    const bool expanded = bits == 1 && spp == 3 && !FirstSampleOnly(photometric, spp);
    const uint32_t available = expanded ? 8u * m.bytesPerRow : DeliveredRowBytes(m);
    if (AnnouncedRowBytes(header) > available) return kStatusRowLayout;
    // RGB rows are three bytes a pixel: other sample depths are not announced.
    if ((header.flags & kBitmapRgb24) && header.bitsPerPixel != ((header.flags & kBitmapAlpha) ? 32u : 24u))
        return kStatusRowLayout;
    if (photometric == 2 && spp >= 4 && bits != 8) return kStatusRowLayout;
    if (photometric == 5 && (bits != 8 || spp < 3)) return kStatusRowLayout;
    // A position keeps the reference row of two-dimensional fax coding in
    // savedRow, whose end holds the high words of directories past 4 GiB.
    if (IsTwoDimensionalFax(rec->work.plan) && m.bytesPerRow > kSavedRowBytes - kFarIfdBytes &&
        FarIfdsHeld(rec))
        return kStatusFarFaxRows;
    return 0;
}

namespace {

// Whether the host has set the option to a nonzero value.
bool HostOptionSet(uint32_t option) {
    uint32_t value = 0, size = 4;
    return UTGetGlobalOption(option, &value, &size) == 0 && value != 0;
}

// The colours of the JPEG stream the decoder set up (kStoredJpeg*).
uint32_t StoredJpegColours(const JpegDecoder& js) {
    switch (js.color_space) {
        case kCsGrey: return kStoredJpegGrey;
        case kCsYCbCr: return kStoredJpegYCbCr;
        case kCsNoConversion:
        case kCsRgbPlanes: return js.num_components == 1 ? kStoredJpegGrey : kStoredJpegRgb;
        case kCsFourComponents: return kStoredJpegCmyk;
        case kCsYcck: return kStoredJpegYcck;
        default: return js.num_components == 1 ? kStoredJpegGrey : js.num_components == 4 ? kStoredJpegCmyk
                                                                                          : kStoredJpegYCbCr;
    }
}

}  // namespace

BitmapHeader WithStoredKind(const InstanceRecord* rec, const BitmapHeader& header) {
    BitmapHeader h = header;
    if (!HostOptionSet(kOptionDescribeStored)) return h;
    const bool jfif = rec->work.fileTypeId == kFileTypeJfif;
    if (!jfif) {
        const Imag& m = rec->work.imag;
        // Absent fields read as their defaults.
        auto field = [&](uint16_t slot, uint32_t absent) {
            return FieldPresent(m, slot) ? uint32_t{FieldShort(m, slot)} : absent;
        };
        h.reserved[0] = field(kSlotCompression, 1) | field(kSlotPhotometric, 0) << 16;
        h.reserved[1] = field(kSlotBitsPerSample, 1) | field(kSlotSamplesPerPixel, 1) << 16;
        const uint32_t extra = FieldPresent(m, kSlotExtraSamples) && GetTagCount(&m, kSlotExtraSamples) > 0
                                   ? std::min<uint32_t>(FieldValue(m, kSlotExtraSamples, 0), 254) + 1
                                   : 0;
        h.reserved[2] = std::min<uint32_t>(field(kSlotSampleFormat, 1), 255) |
                        std::min<uint32_t>(field(kSlotPlanarConfiguration, 1), 15) << 8 |
                        std::min<uint32_t>(field(kSlotPredictor, 1), 15) << 12 | extra << 16;
    }
    // A JPEG stream the section's set-up opened: its colours and process
    // (for a JFIF file also its precision and components).
    if (rec->work.jpeg != nullptr && (jfif || IsJpegSource(rec->work.plan))) {
        const JpegDecoder& js = Jpeg(rec);
        if (jfif) h.reserved[1] = 8u | uint32_t(uint16_t(js.num_components)) << 16;
        h.reserved[2] |= StoredJpegColours(js) << 24 | (js.progressive ? kStoredJpegProgressive : 0);
    }
    h.reserved[2] |= kStoredKindFilled;
    return h;
}

namespace {

// Reads the directory at `ifd` into the record, as the held image, and
// makes its plan (see ReadHeldImage).
int16_t ReadImageAt(InstanceRecord* rec, uint64_t ifd) {
    ReleaseStripReader(rec);
    rec->work.currentIfd = ifd;
    Imag& m = rec->work.imag;
    const int16_t status = GtIfdInfo(rec, rec->work.currentIfd, rec->work.tiffHeader.byteOrder,
                                     rec->work.tiffHeader.version, &m);
    rec->work.plan = PlanImage(m, status == 0, DeliveredBits(m), DeliveredRowBytes(m),
                               HostOptionSet(kOptionFaxPhotometric));
    if (status == 0 && HostOptionSet(kOptionDeliverAlpha)) PlanAlpha(m, &rec->work.plan);
    return status;
}

}  // namespace

int16_t ReadHeldImage(InstanceRecord* rec) {
    rec->work.heldSection = SectionIfd(rec);
    return ReadImageAt(rec, rec->work.heldSection);
}

namespace {

// The host may refuse LZW images: the call that would set one up bails out.
void RefuseLzwIfAsked(const ImagePlan& plan) {
    if (plan.compression == Compression::Lzw && HostOptionSet(kOptionRefuseLzw))
        UTBailOut(kBailOutRefused);
}

}  // namespace

int16_t SetUpHeldImage(InstanceRecord* rec) {
    rec->work.sectionStatus = 0;
    rec->work.refusalSignalled = 0;
    Imag& m = rec->work.imag;
    BitmapHeader& header = rec->work.header;
    std::memset(&header, 0, sizeof header);
    int16_t status = ReadHeldImage(rec);
    if (status != 0) {
        SOReportError(rec);
        rec->work.sectionStatus = status;
    }
    const ImagePlan& plan = rec->work.plan;
    RefuseLzwIfAsked(plan);

    // A complete JPEG stream (at JPEGInterchangeFormat, or one per strip of
    // a Compression 7 image) is read by the JPEG path, which describes the
    // image itself. One that cannot be opened is reported and described
    // from the directory, like any image whose set-up fails, so the images
    // after it still follow.
    if (plan.source == RowSource::JpegInterchange || plan.source == RowSource::JpegStripStreams) {
        status = OpenTiffJpegStream(rec);
        if (status == 0) {
            FillJpegBitmapHeader(rec, &header);
            return 0;
        }
        SOReportError(rec);
        rec->work.sectionStatus = status;
    }

    bool jpegFields = false;
    if (status == 0) {
        status = OpenBC(rec, &m);
        if (status == 0) AttachJpegTiles(rec);
        if (status != 0) {
            SOReportError(rec);
            rec->work.sectionStatus = status;
        } else if (plan.source == RowSource::JpegFields) {
            // Compression 6 with its tables in fields: the decoder is set up
            // from them (and reports its own failures).
            jpegFields = true;
            status = InitializeJTIF(rec);
            rec->work.sectionStatus = status;
        } else if (!IsJpegSource(plan) && (status = CheckRowLayout(rec)) != 0) {
            SOReportError(rec);
            rec->work.sectionStatus = status;
        }
    }

    FillTiffBitmapHeader(rec, &header);
    if (jpegFields) {
        header.bandRows = 8u * (rec->work.jpeg != nullptr ? Jpeg(rec).max_v_sampling : 1u);
        // The rows come from the JPEG decoder: 8 bits for each component it
        // outputs, whatever the directory's sample fields say.
        const uint32_t components = status == 0 ? Jpeg(rec).output_components : 1;
        header.bitsPerPixel = 8u * components;
        header.flags &= kBitmapBottomUpRows | kBitmapWhiteIsZero;
        header.flags |= components == 1 ? kBitmapGreyScale : kBitmapRgb24;
        if (components != 1) header.flags &= ~uint32_t(kBitmapWhiteIsZero);
    }
    return status;
}

namespace {

// Reduced-resolution images of a page (NewSubfileType bit 0), as pyramidal
// TIFFs and scanners write them: in the page's SubIFDs, or in the
// directories that follow it in the chain. A section delivered at a
// reduction reads the smallest one at least as large as the reduced header
// it announces, and spreads its rows over that header (base/reduce.h), so
// that the host sees the same header, and the same sections, as from the
// page itself. Any doubt about a subfile sends the section back to the
// page and its box filter.
constexpr uint32_t kSubfilesLooked = 16;     // of each kind (SubIFDs, chain)
constexpr uint32_t kSubfileReduced = 1;      // NewSubfileType: a reduced-resolution image
constexpr uint32_t kSubfileMask = 4;         // NewSubfileType: a transparency mask

// What a directory says of itself, read aside: the held image is not touched.
struct Glance {
    bool read = false;
    bool reduced = false;  // a reduced-resolution image that is no mask
    uint32_t width = 0, length = 0;
    uint64_t next = 0;     // the chain's next directory
};

Glance GlanceAt(InstanceRecord* rec, uint64_t ifd) {
    Glance g;
    const uint64_t following = rec->work.followingIfd;
    const int16_t chainStatus = rec->work.chainStatus;
    Imag scratch;
    std::memset(&scratch, 0, sizeof scratch);
    InitImag(&scratch);
    g.read = GtIfdInfo(rec, ifd, rec->work.tiffHeader.byteOrder, rec->work.tiffHeader.version, &scratch) == 0;
    if (g.read) {
        const uint32_t type = FieldPresent(scratch, kSlotNewSubfileType) ? FieldLong(scratch, kSlotNewSubfileType) : 0;
        g.reduced = (type & kSubfileReduced) != 0 && (type & kSubfileMask) == 0;
        g.width = FieldLong(scratch, kSlotImageWidth);
        g.length = FieldLong(scratch, kSlotImageLength);
    }
    g.next = rec->work.followingIfd;
    CloseImag(&scratch);
    // A subfile's links are no part of the stream's chain.
    rec->work.followingIfd = following;
    rec->work.chainStatus = chainStatus;
    return g;
}

// Whether a w x h image shows the page's w x h extent scaled alike both
// ways, each side within one pixel of the scale: |w x pageH - h x pageW| at
// most pageW + pageH.
bool SameAspect(uint64_t w, uint64_t h, uint64_t pageW, uint64_t pageH) {
    const uint64_t a = w * pageH, b = h * pageW;
    return (a > b ? a - b : b - a) <= pageW + pageH;
}

struct Subfile {
    uint64_t ifd;
    uint64_t area;
};

// Whether the plan reads a complete JPEG stream (JPEGInterchangeFormat, or
// one per strip of Compression 7).
bool JpegStreamRoute(const ImagePlan& plan) {
    return plan.source == RowSource::JpegInterchange || plan.source == RowSource::JpegStripStreams;
}

// Sets the subfile at `ifd` up as the held image, silently (the host knows
// nothing of it); 0 when its rows can be read as a strip or tile image, or
// as a complete JPEG stream (its header then the stream's). Kinds the
// section would not read without doubt are passed over: Compression 6
// tables in fields, LZW when the host refuses it, data cut at the end of
// the file, a JPEG stream of fewer rows than its header would announce.
int16_t SetUpSubfile(InstanceRecord* rec, uint64_t ifd) {
    rec->work.subfileFault = 0;
    rec->work.sectionStatus = 0;
    rec->work.refusalSignalled = 0;
    std::memset(&rec->work.header, 0, sizeof rec->work.header);
    Imag& m = rec->work.imag;
    int16_t status = ReadImageAt(rec, ifd);
    const ImagePlan& plan = rec->work.plan;
    if (status == 0 && JpegStreamRoute(plan)) {
        status = OpenTiffJpegStream(rec);
        if (status == 0) FillJpegBitmapHeader(rec, &rec->work.header);
        if (status == 0 && rec->work.header.height != uint32_t(uint16_t(Jpeg(rec).image_height)))
            status = kStatusFailed;
        if (status == 0 && rec->work.subfileFault != 0) status = kStatusFailed;
        return status;
    }
    if (status == 0 && (plan.jpegPath || IsJpegSource(plan) || m.cutChunks != 0 ||
                        (plan.compression == Compression::Lzw && HostOptionSet(kOptionRefuseLzw))))
        status = kStatusFailed;
    if (status == 0) status = OpenBC(rec, &m);
    if (status == 0) {
        AttachJpegTiles(rec);
        status = CheckRowLayout(rec);
    }
    // (An error its set-up reported, kept from the host, refuses it too.)
    if (status == 0 && rec->work.subfileFault != 0) status = kStatusFailed;
    if (status == 0) FillTiffBitmapHeader(rec, &rec->work.header);
    return status;
}

// A JPEG subfile is decoded at the largest reduction of its own (the
// decoder's 1/2, 1/4 or 1/8) that keeps it at least as large as `target`;
// its header becomes the reduced one the spread starts from.
void HalveJpegSubfile(InstanceRecord* rec, const BitmapHeader& target) {
    BitmapHeader& h = rec->work.header;
    uint32_t factor = 8;
    while (factor > 1 && ((h.width + factor - 1) / factor < target.width ||
                          (h.height + factor - 1) / factor < target.height))
        factor /= 2;
    BitmapHeader reduced;
    if (factor == 1 || !ReducedSectionHeader(h, factor, &reduced)) factor = 1;
    JpegDecoder& js = Jpeg(rec);
    jpeg_set_reduction(&js, factor);
    if (factor > 1 && jpeg_output_width(js) == reduced.width && jpeg_output_height(js) == reduced.height)
        h = reduced;
    else
        jpeg_set_reduction(&js, 1);
    jpeg_take_first_mark(rec->save.currentRow, &js);
}

// At a reduction, the held page (set up and readable) gives way to its
// smallest reduced-resolution subfile at least as large as the reduced
// header `target` of the page's full-size header `page`, with a reducer
// that brings its rows there. True when a subfile is held; else the page
// is held, as it was.
bool HoldReducedSubfile(InstanceRecord* rec, const BitmapHeader& page, const BitmapHeader& target) {
    Subfile found[2 * kSubfilesLooked];
    uint32_t count = 0;
    auto consider = [&](uint64_t ifd, const Glance& g) {
        if (!g.read || !g.reduced || g.width < target.width || g.length < target.height) return;
        if (g.width > page.width || g.length > page.height ||
            uint64_t{g.width} * g.length >= uint64_t{page.width} * page.height)
            return;
        if (!SameAspect(g.width, g.length, page.width, page.height)) return;
        found[count++] = {ifd, uint64_t{g.width} * g.length};
    };
    const Imag& m = rec->work.imag;
    if (FieldPresent(m, kSlotSubIFDs)) {
        // (GlanceAt reads aside: the page's record stays.)
        const uint32_t n = std::min<uint32_t>(m.fields[kSlotSubIFDs].count, kSubfilesLooked);
        for (uint32_t i = 0; i < n; ++i)
            if (const uint64_t ifd = FieldValue64(m, kSlotSubIFDs, i); ifd != 0) consider(ifd, GlanceAt(rec, ifd));
    }
    uint64_t ifd = rec->work.followingIfd;
    for (uint32_t i = 0; i < kSubfilesLooked && ifd != 0; ++i) {
        const Glance g = GlanceAt(rec, ifd);
        if (!g.read || !g.reduced) break;  // the next page
        consider(ifd, g);
        ifd = g.next;
    }
    std::stable_sort(found, found + count, [](const Subfile& a, const Subfile& b) { return a.area < b.area; });
    for (uint32_t i = 0; i < count; ++i) {
        if (SetUpSubfile(rec, found[i].ifd) != 0) continue;
        if (JpegStreamRoute(rec->work.plan)) HalveJpegSubfile(rec, target);
        if (ReduceTo(rec, rec->work.header, target)) return true;
    }
    // The page again, as it was set up before (no subfile was set up when
    // none was found).
    if (count > 0) SetUpHeldImage(rec);
    return false;
}

}  // namespace

bool SetUpSectionSource(InstanceRecord* rec, bool pageOnly, BitmapHeader* target) {
    const uint32_t factor = ReductionAsked();
    rec->work.heldReduction = static_cast<uint16_t>(factor == 1 ? 0 : factor | (pageOnly ? kReductionFromPage : 0));
    rec->work.subfileFault = 0;
    rec->work.skipRows = 0;
    if (factor == 1) return false;
    EndReduction(rec);
    // (A page the JPEG decoder reads is left to its reduced decode, which
    // could not take the rows over from a subfile that fails.)
    if (pageOnly || rec->work.sectionStatus != 0 || IsJpegSource(rec->work.plan)) return false;
    return ReducedSectionHeader(rec->work.header, factor, target) &&
           HoldReducedSubfile(rec, rec->work.header, *target);
}

bool FallBackToPage(InstanceRecord* rec) {
    if (rec->work.currentIfd == rec->work.heldSection) return false;
    // Rows of the announced header delivered so far: the page's box filter
    // goes on from the next one (the subfile's rows summed for it are dropped).
    const uint32_t delivered = SpreadRowsDelivered(rec);
    const uint32_t factor = ReductionAsked();
    rec->save.endOfPage = 0;
    rec->save.currentRow = 0;
    rec->save.codedByteOffset = 0;
    rec->save.codedBitOffset = 0;
    SetUpHeldImage(rec);
    rec->work.heldReduction = static_cast<uint16_t>(factor | kReductionFromPage);
    rec->work.subfileFault = 0;
    rec->save.reduction = static_cast<uint16_t>(factor | kReductionFromPage);
    if (ReducePage(rec, rec->work.header)) {
        const Imag& m = rec->work.imag;
        if (FieldPresent(m, kSlotColorMap) && FieldShort(m, kSlotPhotometric) == 3 && !PaletteAsRgb(m))
            SendPalette(rec, rec->work.header.bitsPerPixel, false);
        rec->work.skipRows = delivered * factor;
    } else {
        // (The page's layout reduced at the section's set-up: only a set-up
        // that now fails gets here, and its status ends the section.)
        rec->work.sectionStatus = rec->work.sectionStatus != 0 ? rec->work.sectionStatus : kStatusFailed;
    }
    return true;
}

extern "C" int16_t VwStreamSection(HostFileHandle file, InstanceRecord* rec) {
    rec->work.fileHandle = file;
    // A host that wants the sections' descriptions only: the reads of this
    // section end it without decoding a row.
    uint32_t describe = 0, size = 4;
    rec->work.describeOnly = UTGetGlobalOption(kOptionDescribeOnly, &describe, &size) == 0 && describe != 0;
    if (rec->work.fileTypeId == kFileTypeJfif) return DoJFIFVwSection(file, rec);

    rec->save.endOfPage = 0;
    rec->save.currentRow = 0;
    rec->save.codedByteOffset = 0;
    rec->save.codedBitOffset = 0;
    const int16_t status = SetUpHeldImage(rec);
    RegisterFollowingIfd(rec);
    RegisterSubIfds(rec);
    // (The images just registered may lie past 4 GiB too.)
    if (status == 0 && !IsJpegSource(rec->work.plan) && CheckRowLayout(rec) == kStatusFarFaxRows) {
        SOReportError(rec);
        rec->work.sectionStatus = kStatusFarFaxRows;
    }

    BitmapHeader reduced;
    const bool subfile = SetUpSectionSource(rec, false, &reduced);
    const ImagePlan& plan = rec->work.plan;
    if (status == 0 && !subfile && JpegStreamRoute(plan)) return DoJFIFVwSection(file, rec);

    const Imag& m = rec->work.imag;
    if (subfile)
        AnnounceReducedSection(rec, WithStoredKind(rec, reduced));
    else if (status == 0 && plan.source == RowSource::JpegFields)
        AnnounceJpegSection(rec, WithStoredKind(rec, rec->work.header));
    else
        AnnounceSection(rec, WithStoredKind(rec, rec->work.header));
    if (FieldPresent(m, kSlotColorMap) && FieldShort(m, kSlotPhotometric) == 3 && !PaletteAsRgb(m))
        SendPalette(rec, rec->work.header.bitsPerPixel, true);
    return 0;
}
