/*
 * JPEG inside TIFF. The decoder reads through its own source from file
 * positions, so every route ends by placing the file where the JPEG data
 * lie: the tables of a Compression 6 image are read from the offsets its
 * table fields hold, the JPEGTables stream of a Compression 7 image from
 * where that field's values lie, and the image data from the strips.
 */
#include "frame/jpeg_tiff.h"

#include <algorithm>
#include <cstring>

#include "base/blockio.h"
#include "strips/row_conversion.h"
#include "strips/strip_reader.h"
#include "tiff/fields.h"
#include "base/host_calls.h"
#include "base/instance.h"
#include "frame/jpeg_link.h"
#include "frame/jfif.h"
#include "jpeg/codes.h"
#include "jpeg/color.h"
#include "jpeg/huffman.h"
#include "jpeg/markers.h"
#include "jpeg/memory.h"
#include "jpeg/method_selection.h"
#include "jpeg/pipeline.h"
#include "jpeg/progressive.h"
#include "jpeg/reduced.h"
#include "jpeg/source.h"
#include "tiff/image_record.h"
#include "tiff/read.h"
#include "tiff/validate.h"

namespace {

constexpr int kMaxTables = 4;

// Places the file at a TIFF offset and empties the decoder's buffer, so the
// next byte taken is the byte at that offset.
void SourceAt(uint32_t tiffOffset, InstanceRecord* rec) {
    const uint64_t at = uint64_t(rec->work.tiffStart) + tiffOffset;
    jpeg_source_at(at > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(at), &Jpeg(rec));
}

uint16_t TableCount(const TField& f) {
    if (!f.present) return 0;
    return static_cast<uint16_t>(f.count > kMaxTables ? kMaxTables : f.count);
}

uint32_t TableOffset(const Imag& m, uint16_t slot, uint32_t i) { return FieldValue(m, slot, i); }

// Whether the stream of strip `strip` (its data at `offset`) is cut short
// by the end of the file; when it is, the decoder holds the status for the
// strip's first row (the earliest such row when several are held).
bool HoldStripCut(InstanceRecord* rec, uint32_t strip, uint32_t offset) {
    const Imag& m = rec->work.imag;
    if (!ChunkCutAtDataEnd(m, offset)) return false;
    JpegDecoder& js = Jpeg(rec);
    uint32_t rps = FieldLong(m, kSlotRowsPerStrip);
    if (rps == 0 || GetTagCount(&m, kSlotStripOffsets) <= 1) rps = 0;
    // (In reduced rows when the decoder makes a preview.)
    const uint32_t factor = js.reduction > 1 ? js.reduction : 1u;
    const uint64_t row = std::min<uint64_t>(uint64_t{strip} * rps / factor, 0xFFFFu);
    // A strip entered again for a return to a position past its first row
    // (a set rebuilt) has had its cut reported there already.
    if (row < rec->save.currentRow) return true;
    if (js.row_status == 0 || row < js.row_status_row) {
        js.row_status = kStatusChunkCut;
        js.row_status_row = static_cast<uint16_t>(row);
    }
    return true;
}

// The same for the image's first stream, once the decoder is set up.
void HoldFirstStreamCut(InstanceRecord* rec) {
    uint32_t start = 0;
    JpegDecoder& js = Jpeg(rec);
    js.first_stream_cut = JpegDataStart(rec->work.imag, &start) && HoldStripCut(rec, 0, start) ? 1 : 0;
}

// YCbCr rows to RGB through the directory's converter.
void DirectoryYCbCrConvert(int rows, uint32_t columns, JSAMPIMAGE in, JSAMPARRAY out,
                           JpegDecoder* dec) {
    const YCbCrConverter& c = *dec->directory_ycbcr;
    for (int n = 0; n < rows; ++n) YCbCrPlanesToRgb(c, in[0][n], in[1][n], in[2][n], columns, out[n]);
}

// An old-style JPEG image's YCbCr samples are converted with the
// directory's YCbCrCoefficients and ReferenceBlackWhite, as its YCbCr
// strips would be, when they are not the defaults of JPEG's own
// full-range conversion (which then stays). Compression 7 images keep
// JPEG's conversion whatever the fields say.
void UseDirectoryYCbCr(InstanceRecord* rec) {
    JpegDecoder& js = Jpeg(rec);
    if (rec->work.plan.compression != Compression::OldJpeg || js.color_space != kCsYCbCr) return;
    double coefficients[3], referenceBlackWhite[6];
    if (!YCbCrFieldsOf(rec->work.imag, coefficients, referenceBlackWhite)) return;
    auto* c = static_cast<YCbCrConverter*>(alloc_small(sizeof(YCbCrConverter), &js));
    if (c == nullptr) return;  // JPEG's own conversion, rather than none
    YCbCrConverterInit(c, coefficients, referenceBlackWhite);
    js.directory_ycbcr = c;
    js.color_convert = &DirectoryYCbCrConvert;
}

}  // namespace

int16_t GetQuantTbl(const TField& offsets, InstanceRecord* rec) {
    JpegDecoder& js = Jpeg(rec);
    const Imag& m = rec->work.imag;
    // Tables past the fourth have no place in the decoder: they are ignored.
    for (uint16_t i = 0; i < TableCount(offsets); ++i) {
        SourceAt(TableOffset(m, kSlotJPEGQTables, i), rec);
        for (int k = 0; k < 64; ++k) js.quant_tables[i][k] = jpeg_next_byte(&Jpeg(rec));
    }
    return 0;
}

int16_t GetHuffTbls(int tableClass, const TField& offsets, InstanceRecord* rec) {
    JpegDecoder& js = Jpeg(rec);
    const Imag& m = rec->work.imag;
    const uint16_t slot = tableClass == 2 ? kSlotJPEGDCTables : kSlotJPEGACTables;
    HuffTbl** tables = tableClass == 2 ? js.dc_tables : js.ac_tables;
    for (uint16_t i = 0; i < TableCount(offsets); ++i) {
        SourceAt(TableOffset(m, slot, i), rec);
        uint8_t bits[17] = {0};
        uint32_t total = 0;
        for (int k = 1; k <= 16; ++k) {
            bits[k] = jpeg_next_byte(&Jpeg(rec));
            total += bits[k];
        }
        // A table whose counts overflow their code space (or name more than
        // 256 values) cannot be decoded: reported, and not loaded.
        if (total > 256 || !huff_counts_valid(bits)) {
            SOReportError(rec);
            continue;
        }
        if (tables[i] == nullptr) {
            tables[i] = static_cast<HuffTbl*>(alloc_small(sizeof(HuffTbl), &Jpeg(rec)));
            if (tables[i] == nullptr) return kStatusJpegNoMemory;
        }
        HuffTbl* t = tables[i];
        std::memcpy(t->bits, bits, sizeof bits);
        std::memset(t->huffval, 0, sizeof t->huffval);
        for (uint32_t k = 0; k < total; ++k) t->huffval[k] = jpeg_next_byte(&Jpeg(rec));
    }
    return 0;
}

bool JpegDataStart(const Imag& m, uint32_t* offset) {
    if (m.fields[kSlotStripOffsets].present && GetTagCount(&m, kSlotStripOffsets) > 0) {
        *offset = static_cast<uint32_t>(GetTagValue(&m, kSlotStripOffsets, 0));
        return true;
    }
    if (m.fields[kSlotTileOffsets].present && m.fields[kSlotTileOffsets].count == 1) {
        *offset = FieldValue(m, kSlotTileOffsets, 0);
        return true;
    }
    return false;
}

namespace {

// The tables of the fields, then the buffer primed at the data start. The
// byte the priming load takes is put back: it is the first byte of the
// entropy-coded data. kStatusJpegNoMemory when a table has no memory.
int16_t GetTablesAt(InstanceRecord* rec, uint32_t start) {
    const Imag& m = rec->work.imag;
    int16_t status = 0;
    if (m.fields[kSlotJPEGDCTables].present) status = GetHuffTbls(2, m.fields[kSlotJPEGDCTables], rec);
    if (status == 0 && m.fields[kSlotJPEGACTables].present) status = GetHuffTbls(1, m.fields[kSlotJPEGACTables], rec);
    if (status == 0 && m.fields[kSlotJPEGQTables].present) status = GetQuantTbl(m.fields[kSlotJPEGQTables], rec);
    SourceAt(start, rec);
    const uint8_t first = read_jpeg_data(&Jpeg(rec));
    jpeg_put_back(first, &Jpeg(rec));
    return status;
}

int16_t InitializeJTIFFor(InstanceRecord* rec, uint32_t width, uint32_t height, uint32_t start);

}  // namespace

int16_t InitializeJTIF(InstanceRecord* rec) {
    const Imag& m = rec->work.imag;
    uint32_t start = 0;
    JpegDataStart(m, &start);
    const int16_t status =
        InitializeJTIFFor(rec, FieldLong(m, kSlotImageWidth), FieldLong(m, kSlotImageLength), start);
    if (status == 0) HoldFirstStreamCut(rec);
    return status;
}

namespace {

// The set-up of a Compression 6 image of width x height pixels whose
// entropy-coded data start at `start` (the image, or one of its tiles).
int16_t InitializeJTIFFor(InstanceRecord* rec, uint32_t width, uint32_t height, uint32_t start) {
    const Imag& m = rec->work.imag;
    rec->save.currentRow = 0;
    if (!EnsureJpeg(rec)) {
        SOReportError(rec);
        return kStatusJpegNoMemory;
    }
    JpegDecoder& js = Jpeg(rec);
    // One image's decoder memory at a time: what an earlier image of the
    // stream left is released before this one is set up.
    free_all(&Jpeg(rec));
    initial_vars(&Jpeg(rec));
    js.bit_count = 0;
    js.bit_buffer = 0;
    js.bit_pad_bytes = 0;
    js.input_bytes_left = 0;
    js.input_next = js.input_buffer + kJpegPutBackMargin;
    js.strip_mcu_rows = 0;
    js.strip_rows = 0;

    if (GetTablesAt(rec, start) != 0) {
        SOReportError(rec);
        return kStatusJpegNoMemory;
    }

    const uint16_t photometric = FieldShort(m, kSlotPhotometric);
    int16_t n = 0;
    uint16_t space = kCsUndetermined;
    // Three components are YCbCr: without a stream of its own nothing says
    // they are RGB, whatever PhotometricInterpretation says (2 included).
    switch (photometric) {
        case 0: case 1: n = 1; space = kCsGrey; break;
        case 3: n = 3; space = kCsNoConversion; break;
        case 5: n = 4; space = kCsFourComponents; break;
        case 2: case 6: n = 3; space = kCsYCbCr; break;
        default: break;
    }
    js.num_components = n;
    js.color_space = space;
    if (n == 0) {
        SOReportError(rec);
        return kStatusJpegUnsupported;
    }
    js.component_block = static_cast<ComponentInfo*>(jpeg_malloc(sizeof(ComponentInfo) * size_t(n), &Jpeg(rec)));
    js.components = js.component_block;
    if (js.component_block == nullptr) {
        SOReportError(rec);
        return kStatusJpegNoMemory;
    }
    std::memset(js.component_block, 0, sizeof(ComponentInfo) * size_t(n));

    js.restart_interval = FieldShort(m, kSlotJPEGRestartInterval);
    js.image_height = static_cast<int16_t>(height);
    js.image_width = static_cast<int16_t>(width);
    js.scan_component_count = n;
    // YCbCrSubSampling says how much the chroma components are subsampled:
    // the luma component carries those factors and the chroma ones are 1x1.
    // Other images have every component at full size.
    // (Photometric 2 implies no subsampling: its components are whole
    // unless the directory gives YCbCrSubSampling.)
    const bool ycc = space == kCsYCbCr && (photometric == 6 || FieldPresent(m, kSlotYCbCrSubSampling));
    const uint16_t sh = ycc ? static_cast<uint16_t>(FieldValue(m, kSlotYCbCrSubSampling, 0)) : 1;
    const uint16_t sv = ycc ? static_cast<uint16_t>(FieldValue(m, kSlotYCbCrSubSampling, 1)) : 1;
    for (int i = 0; i < n; ++i) {
        ComponentInfo& c = js.components[i];
        c.component_id = static_cast<int16_t>(i + 1);
        c.component_index = static_cast<int16_t>(i);
        c.quant_table_no = c.dc_table_no = c.ac_table_no = static_cast<int16_t>(i);
        c.h_sampling = static_cast<int16_t>(i == 0 ? (sh ? sh : 2) : 1);
        c.v_sampling = static_cast<int16_t>(i == 0 ? (sv ? sv : 2) : 1);
        js.scan_components[i] = &c;
    }
    // The maxima and every component's true size; factors outside 1 to 4
    // are refused.
    if (initial_setup(&Jpeg(rec)) == 0 || jpeg_check_decodable(&Jpeg(rec)) != kStatusOk ||
        d_initial_method_selection(&Jpeg(rec)) == 0) {
        SOReportError(rec);
        return kStatusJpegUnsupported;
    }
    js.color_convert_init(&js);
    UseDirectoryYCbCr(rec);
    jpeg_take_first_mark(0, &js);
    return 0;
}

}  // namespace

int16_t ReadJpegTables(InstanceRecord* rec) {
    Imag& m = rec->work.imag;
    const TField& f = m.fields[kSlotJPEGTables];
    // The field's values are the stream's bytes: inline in the entry's
    // value field when they fit (4 bytes at entry + 8; in BigTIFF 8 bytes at
    // entry + 12), else at the offset that field holds.
    uint64_t where = f.entryOffset + 8;
    if (IsBigTiff(rec->work.tiffHeader.version)) {
        where = f.entryOffset + 12;
        if (f.count > 8 && GtLong8(rec, m.byteOrder, f.entryOffset + 12, &where) != kStatusOk)
            return kStatusBadStream;
    } else if (f.count > 4) {
        uint8_t raw[4];
        if (GtData(rec, m.byteOrder, f.entryOffset + 8, 1, 4, raw) != 0) return kStatusBadStream;
        uint32_t at = 0;
        std::memcpy(&at, raw, 4);
        where = at;
    }
    // The JPEG decoder reads below 4 GiB only.
    if (where > 0xFFFFFFFFu) return kStatusBeyond4GiB;
    SourceAt(static_cast<uint32_t>(where), rec);
    if (jpeg_next_byte(&Jpeg(rec)) != 0xFF || jpeg_next_byte(&Jpeg(rec)) != kM_SOI) return kStatusBadStream;
    return process_tables(&Jpeg(rec)) == kM_EOI ? 0 : -2;
}

int16_t PrepareJpegStrips(InstanceRecord* rec) {
    JpegDecoder& js = Jpeg(rec);
    const Imag& m = rec->work.imag;
    js.strip_mcu_rows = 0;
    js.strip_rows = 0;
    const uint32_t strips = GetTagCount(&m, kSlotStripOffsets);
    if (strips <= 1) return 0;
    // The strips hold whole row sets of one image: the image is as tall as
    // the directory says, and each strip starts a new MCU row.
    const uint32_t rps = FieldLong(m, kSlotRowsPerStrip);
    const uint32_t setRows = 8u * js.max_v_sampling;
    if (rps == 0 || rps % setRows != 0) return kStatusBadStream;
    js.image_height = static_cast<int16_t>(FieldLong(m, kSlotImageLength));
    if (initial_setup(&Jpeg(rec)) == 0) return kStatusBadStream;
    js.strip_streams = 1;
    if (js.progressive) {
        // Each strip a progressive stream of its own: all are decoded into
        // the image's coefficients, whose size is now the whole image's.
        js.strip_rows = rps;
        return progressive_check_frame(&Jpeg(rec));
    }
    const uint32_t passes = js.scan_component_count == 1 ? uint32_t(js.scan_components[0]->v_sampling) : 1u;
    js.strip_mcu_rows = rps / setRows * passes;
    return 0;
}

void EnterJpegStrip(uint32_t strip, InstanceRecord* rec) {
    JpegDecoder& js = Jpeg(rec);
    const Imag& m = rec->work.imag;
    if (strip >= GetTagCount(&m, kSlotStripOffsets)) return;
    const uint32_t offset = static_cast<uint32_t>(GetTagValue(&m, kSlotStripOffsets, strip));
    js.stream_cut = HoldStripCut(rec, strip, offset) ? 1 : 0;
    SourceAt(offset, rec);
    if (js.progressive) {
        // The strip's frame is the image's (read past); its first scan
        // header is read, its scans follow.
        int c = 0;
        if (jpeg_next_byte(&Jpeg(rec)) == 0xFF && jpeg_next_byte(&Jpeg(rec)) == kM_SOI) {
            c = process_tables(&Jpeg(rec));
            if (c >= 0xC0 && c <= 0xCF && c != kM_DHT && c != 0xC8 && c != kM_DAC) {
                skip_variable(c, &Jpeg(rec));
                c = process_tables(&Jpeg(rec));
            }
        }
        if (c != kM_SOS || get_sos(&Jpeg(rec)) != 0) js.scan_component_count = 0;
        return;
    }
    // Each strip is a stream of its own: SOI, perhaps tables, the frame
    // header and the scan header, then its data. The image's frame and scan
    // are those of the first strip: the headers are read past, and a damaged
    // or different scan header cannot change the scan being decoded.
    const int16_t count = js.scan_component_count;
    ComponentInfo* scan[4];
    int16_t dcNo[4] = {0}, acNo[4] = {0};
    for (int i = 0; i < 4; ++i) {
        scan[i] = js.scan_components[i];
        if (i < count && scan[i] != nullptr) {
            dcNo[i] = scan[i]->dc_table_no;
            acNo[i] = scan[i]->ac_table_no;
        }
    }
    if (jpeg_next_byte(&Jpeg(rec)) == 0xFF && jpeg_next_byte(&Jpeg(rec)) == kM_SOI) {
        int c = process_tables(&Jpeg(rec));
        if (c >= 0xC0 && c <= 0xCF && c != kM_DHT && c != 0xC8 && c != kM_DAC) {
            skip_variable(c, &Jpeg(rec));
            c = process_tables(&Jpeg(rec));
        }
        if (c == kM_SOS) skip_variable(c, &Jpeg(rec));
    }
    js.scan_component_count = count;
    for (int i = 0; i < 4; ++i) {
        js.scan_components[i] = scan[i];
        if (i < count && scan[i] != nullptr) {
            scan[i]->dc_table_no = dcNo[i];
            scan[i]->ac_table_no = acNo[i];
        }
    }
    // A fresh entropy-coded segment: empty bit buffer, DC predictions and
    // restart count from the start (and any tables the strip brought).
    js.bit_buffer = 0;
    huff_decode_init(&Jpeg(rec));
}

namespace {
int16_t OpenJpegStream(InstanceRecord* rec, HostFileHandle fh);
}  // namespace

namespace {

// A fresh decoder for one stream of the image: what the last stream left is
// released, and the directory's PhotometricInterpretation says what the JPEG
// samples are (a stream inside TIFF seldom carries a marker that says it).
bool StartTiffJpegStream(InstanceRecord* rec) {
    if (!EnsureJpeg(rec)) return false;
    JpegDecoder& js = Jpeg(rec);
    const Imag& m = rec->work.imag;
    free_all(&Jpeg(rec));
    js.strip_mcu_rows = 0;
    js.strip_rows = 0;
    js.strip_streams = 0;
    js.tiff_color_set = 0;
    // An old-style stream's three components are YCbCr unless the stream
    // says otherwise: PhotometricInterpretation 2 does not make them RGB
    // (6 makes them YCbCr whatever the stream says).
    const bool oldJpeg = rec->work.plan.compression == Compression::OldJpeg;
    js.old_jpeg_colour = oldJpeg ? 1 : 0;
    if (FieldPresent(m, kSlotPhotometric)) {
        switch (FieldShort(m, kSlotPhotometric)) {
            case 0: case 1: js.tiff_color_set = 1; js.tiff_color_space = kCsGrey; break;
            case 2:
                if (!oldJpeg) {
                    js.tiff_color_set = 1;
                    js.tiff_color_space = kCsRgbPlanes;
                }
                break;
            case 6: js.tiff_color_set = 1; js.tiff_color_space = kCsYCbCr; break;
            default: break;
        }
    }
    // Four components of a separated image are the TIFF's own C, M, Y, K,
    // whatever Adobe segment the stream carries.
    js.container_cmyk = FieldShort(m, kSlotPhotometric) == 5 ? 1 : 0;
    return true;
}

// Opens the stream at a TIFF offset after the JPEGTables stream, whose
// tables the stream (which carries none) uses.
int16_t OpenAbbreviatedStream(InstanceRecord* rec, uint32_t offset) {
    JpegDecoder& js = Jpeg(rec);
    if (rec->work.imag.fields[kSlotJPEGTables].present) {
        initial_vars(&Jpeg(rec));
        if (ReadJpegTables(rec) != 0) return kStatusBadStream;
        js.keep_tables = 1;
    }
    SourceAt(offset, rec);
    const int16_t status = DoJFIFOpen(rec->work.fileHandle, rec);
    js.keep_tables = 0;
    return status;
}

// A preview of a tiled image is box-filtered from the full-size rows. A
// tile that lies wholly within the image is decoded at the reduction by
// the reduced inverse DCT and each of its reduced pixels repeated over its
// block of factor x factor pixels, whose mean the box filter then takes:
// the pixels are the reduced decode's, the transform and colour
// conversion done at the reduced size (tile sizes are multiples of 16, so
// its blocks are the box filter's). The tiles at the right and bottom
// edges, whose last blocks hold pixels past the image, are decoded at full
// size. The factor for tile `index`, or 1.
uint32_t TileReduction(const InstanceRecord* rec, uint32_t index) {
    const BandReader& b = rec->work.strips->band;
    const uint32_t factor = rec->save.reduction;
    if (rec->work.reducer == nullptr || (factor != 2 && factor != 4 && factor != 8) || b.across == 0 ||
        b.down == 0 || b.chunkWidth % 16 != 0 || b.chunkLength % 16 != 0)
        return 1;
    const uint32_t inPlane = index % (b.across * b.down);
    const uint64_t right = uint64_t(inPlane % b.across + 1) * b.chunkWidth;
    const uint64_t bottom = uint64_t(inPlane / b.across + 1) * b.chunkLength;
    return right <= rec->work.plan.width && bottom <= rec->work.plan.length ? factor : 1;
}

// Row `y` of reduced rows (pixels of pixelBytes bytes) repeated `factor`
// times across into the first `bytes` bytes of out.
void RepeatAcross(const JSAMPLE* in, uint32_t pixelBytes, uint32_t factor, uint32_t bytes, uint8_t* out) {
    for (uint32_t at = 0; at < bytes; ++at) {
        const uint32_t pixel = at / pixelBytes;
        out[at] = in[(pixel / factor) * pixelBytes + at % pixelBytes];
    }
}

// The rows of the decoder's image, set up for one tile, decoded whole into
// destination: `rows` rows of the band's chunk row size, each taking the
// first bytes of a decoded row (as many as the tile's width gives). The
// image's end, or the tile's rows all held, ends the decoding (a frame
// taller than the tile is not decoded further). At a reduction `factor`
// each decoded row stands for factor rows and each pixel for factor pixels.
int16_t DecodeTileRows(InstanceRecord* rec, int16_t status, uint32_t rows, uint8_t* destination,
                       uint32_t factor) {
    JpegDecoder& js = Jpeg(rec);
    const BandReader& b = rec->work.strips->band;
    uint32_t done = 0;
    // The tile's frame must give the tile's pixels: as many components as
    // the band's pixels have bytes.
    const uint32_t pixelBytes = b.chunkWidth ? b.chunkRowBytes / b.chunkWidth : 0;
    if (status == 0 && (js.output_components != pixelBytes || uint16_t(js.image_width) == 0))
        status = kStatusJpegUnsupported;
    if (status == 0) {
        const uint32_t copy = std::min<uint32_t>(b.chunkRowBytes, uint32_t(uint16_t(js.image_width)) * pixelBytes);
        jpeg_set_reduction(&js, factor);
        const uint32_t height = jpeg_output_height(js);
        js.sink_active = 1;
        js.sink_status = 0;
        jpeg_take_first_mark(0, &js);
        uint32_t decoded = 0;
        while (decoded < height && done < rows) {
            const int n = jpeg_decode_row_set(decoded, &js);
            if (n <= 0) break;
            for (int i = 0; i < n && decoded < height && done < rows; ++i, ++decoded) {
                if (factor == 1) {
                    std::memcpy(destination + size_t(done++) * b.chunkRowBytes, js.output_rows[i], copy);
                    continue;
                }
                uint8_t* first = destination + size_t(done) * b.chunkRowBytes;
                RepeatAcross(js.output_rows[i], pixelBytes, factor, copy, first);
                for (uint32_t k = 0; k < factor && done < rows; ++k, ++done)
                    if (k > 0) std::memcpy(destination + size_t(done) * b.chunkRowBytes, first, copy);
            }
        }
        jpeg_set_reduction(&js, 1);
        js.sink_active = 0;
        if (js.pipeline_failed) status = kStatusJpegNoMemory;
        // A failed read, or the tile's data cut short by the end of the file.
        if (status == 0) status = js.sink_status;
        // Damaged scans of a progressive tile.
        if (js.status_pending) {
            js.status_pending = 0;
            if (status == 0) status = js.scan_status;
        }
    }
    // What the tile's data did not give is white.
    if (done < rows)
        std::memset(destination + size_t(done) * b.chunkRowBytes, 0, size_t(rows - done) * b.chunkRowBytes);
    return status;
}

// A Compression 7 tile: its own stream, with the tables of JPEGTables.
// (JPEG data lie below 4 GiB: validation refuses them past it.)
int16_t DecodeJpegTile(InstanceRecord* rec, uint32_t index, uint64_t offset, uint32_t rows, uint8_t* destination) {
    if (!StartTiffJpegStream(rec)) return kStatusJpegNoMemory;
    JpegDecoder& js = Jpeg(rec);
    // The open starts the image's rows at 0: the host's row is kept.
    const uint32_t row = rec->save.currentRow;
    const int16_t status = OpenAbbreviatedStream(rec, static_cast<uint32_t>(offset));
    rec->save.currentRow = row;
    // A separated image's tiles hold its four stored inks, which delivery
    // turns into RGB as for every CMYK image: the decoder passes them on.
    if (status == 0 && js.container_cmyk && js.color_space == kCsFourComponents) {
        js.color_convert = null_convert;
        js.output_components = 4;
    }
    js.tiff_color_set = 0;
    js.container_cmyk = 0;
    return DecodeTileRows(rec, status, rows, destination, TileReduction(rec, index));
}

// A Compression 6 tile: the entropy-coded data of a tile-sized image whose
// tables lie in the fields.
int16_t DecodeOldJpegTile(InstanceRecord* rec, uint32_t index, uint64_t offset, uint32_t rows,
                          uint8_t* destination) {
    const BandReader& b = rec->work.strips->band;
    // The set-up starts the image's rows at 0: the host's row is kept.
    const uint32_t row = rec->save.currentRow;
    const int16_t status = InitializeJTIFFor(rec, b.chunkWidth, b.chunkLength, static_cast<uint32_t>(offset));
    rec->save.currentRow = row;
    return DecodeTileRows(rec, status, rows, destination, TileReduction(rec, index));
}

}  // namespace

void AttachJpegTiles(InstanceRecord* rec) {
    StripReader* s = rec->work.strips;
    if (s == nullptr || !s->band.active) return;
    const Compression compression = rec->work.plan.compression;
    if (compression == Compression::Jpeg) s->band.decodeChunk = &DecodeJpegTile;
    if (compression == Compression::OldJpeg) s->band.decodeChunk = &DecodeOldJpegTile;
}

int16_t OpenTiffJpegStream(InstanceRecord* rec) {
    if (!StartTiffJpegStream(rec)) return kStatusJpegNoMemory;
    JpegDecoder& js = Jpeg(rec);
    const int16_t status = OpenJpegStream(rec, rec->work.fileHandle);
    js.tiff_color_set = 0;
    js.container_cmyk = 0;
    js.old_jpeg_colour = 0;
    if (status == 0) {
        UseDirectoryYCbCr(rec);
        HoldFirstStreamCut(rec);
    }
    return status;
}

namespace {

int16_t OpenJpegStream(InstanceRecord* rec, HostFileHandle fh) {
    const Imag& m = rec->work.imag;
    if (rec->work.plan.source == RowSource::JpegInterchange) {
        SourceAt(FieldLong(m, kSlotJPEGInterchangeFormat), rec);
        return DoJFIFOpen(fh, rec);
    }
    // The strips' streams use the tables of the JPEGTables stream.
    uint32_t first = 0;
    if (!JpegDataStart(m, &first)) return kStatusBadStream;
    const int16_t status = OpenAbbreviatedStream(rec, first);
    if (status != 0) return status;
    return PrepareJpegStrips(rec);
}

}  // namespace
