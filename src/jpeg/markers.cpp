/*
 * The parsers of the marker segments up to and including the frame and
 * scan headers.
 */
#include "jpeg/markers.h"

#include <cstdlib>
#include <cstring>

#include "jpeg/decoder.h"
#include "jpeg/codes.h"
#include "jpeg/memory.h"
#include "jpeg/source.h"

// Reads the header segments that precede the scan data and stores their contents in the decoder.
// process_tables is the loop: it takes markers one after another, hands table and application
// segments to their parsers, and stops at a frame, scan, SOI or EOI marker, leaving that marker's
// segment unread for get_sof or get_sos. A frame header has to be read before a scan header,
// because get_sos looks its components up in the array get_sof builds. Parsers return 0 for
// success and nonzero for refusal, whereas read_scan_header turns this round and returns 1 for
// success.
int get_soi(JpegDecoder* dec) {
    dec->restart_interval = 0;
    return 0;
}

// Builds the component array anew from the frame header. The selectors and dimensions are written
// into the decoder as they are read, so after a nonzero result the frame fields may be partly
// updated.
int get_sof(int, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    int32_t length = get_2bytes(dec);
    jpeg_next_byte(dec);  // sample precision: decoded as 8 bits
    // Stored as signed 16 bits, so a dimension above 32767 turns negative and is refused together
    // with zero by the check below.
    js.image_height = static_cast<int16_t>(get_2bytes(dec));
    js.image_width = static_cast<int16_t>(get_2bytes(dec));
    js.num_components = jpeg_next_byte(dec);
    if (js.image_height < 1 || js.image_width < 1) return 1;
    // The segment takes 8 bytes (length, precision, height, width, count) plus 3 per component:
    // three components need a length of at least 17.
    if (js.num_components < 1 || length < 3 * js.num_components + 8) return 1;
    // A frame read earlier in this stream leaves its block; it is reused
    // only when large enough, else replaced.
    std::free(js.component_block);
    js.component_block = static_cast<ComponentInfo*>(
        jpeg_malloc(sizeof(ComponentInfo) * size_t(js.num_components), dec));
    // Cleared before the allocation is checked, so that a failure leaves no pointer into the block
    // just freed.
    js.components = nullptr;
    if (js.component_block == nullptr) {
        free_all(dec);
        return kStatusJpegNoMemory;
    }
    std::memset(js.component_block, 0, sizeof(ComponentInfo) * size_t(js.num_components));
    js.components = js.component_block;
    for (int i = 0; i < js.num_components; ++i) {
        ComponentInfo& c = js.components[i];
        c.component_id = jpeg_next_byte(dec);
        c.component_index = static_cast<int16_t>(i);
        uint8_t f = jpeg_next_byte(dec);
        // Two 4-bit factors share the byte: 0x21 gives 2 horizontally and 1 vertically.
        c.h_sampling = f >> 4;
        c.v_sampling = f & 15;
        c.quant_table_no = jpeg_next_byte(dec);
    }
    return 0;
}

// Resolves the scan's component identifiers to entries of the frame and records their table
// numbers there. A later scan naming the same component overwrites those numbers.
int get_sos(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    int32_t length = get_2bytes(dec);
    int n = jpeg_next_byte(dec);
    js.scan_component_count = static_cast<int16_t>(n);
    // What follows the two length bytes and the count: 2 bytes per component and 3 closing
    // parameters. A scan of three components has length 12, leaving 9 = 2 x 3 + 3.
    int32_t remaining = length - 3;
    if (remaining < 2 * n + 3 || n < 1 || n > 4) return 1;
    // A scan may have fewer components than the one before it; clearing all four entries keeps
    // stale pointers out of the unused ones.
    for (int i = 0; i < 4; ++i) js.scan_components[i] = nullptr;
    for (int i = 0; i < n; ++i) {
        int cc = jpeg_next_byte(dec);
        int t = jpeg_next_byte(dec);
        remaining -= 2;
        ComponentInfo* found = nullptr;
        // num_components can be nonzero while components is null, since free_all clears the array
        // but not the count. With duplicate identifiers the first match wins.
        for (int f = 0; js.components != nullptr && f < js.num_components; ++f)
            if (js.components[f].component_id == cc) {
                found = &js.components[f];
                break;
            }
        if (found == nullptr) return 1;
        js.scan_components[i] = found;
        found->dc_table_no = static_cast<int16_t>(t >> 4);
        found->ac_table_no = static_cast<int16_t>(t & 15);
        // Table numbers above 3 name no table: refused here.
        if (found->dc_table_no > 3 || found->ac_table_no > 3) return 1;
    }
    // Spectral selection and successive approximation (progressive scans).
    js.scan_ss = jpeg_next_byte(dec);
    js.scan_se = jpeg_next_byte(dec);
    const int a = jpeg_next_byte(dec);
    js.scan_ah = static_cast<int16_t>(a >> 4);
    js.scan_al = static_cast<int16_t>(a & 15);
    // Three bytes of the remainder were the parameters just read; anything beyond them is skipped.
    for (int32_t i = 3; i < remaining; ++i) jpeg_next_byte(dec);
    return 0;
}

int huff_counts_valid(const uint8_t bits[17]) {
    // Kraft: the codes of each length must fit what the shorter ones leave.
    int32_t space = 1;
    // Worked example: one code of length 2 and five of length 3 leave 2, then 4 - 1 = 3, then 6 -
    // 5 = 1, which is valid. Three codes of length 1 give 2 - 3 = -1 and are refused. Space left
    // over at the end is accepted.
    int32_t total = 0;
    for (int k = 1; k <= 16; ++k) {
        space <<= 1;
        space -= bits[k];
        total += bits[k];
        if (space < 0) return 0;
    }
    return total <= 256 ? 1 : 0;
}

namespace {

// One segment may define several tables, so the loop runs until the length is used up. A table is
// checked in full before its slot is touched, so a refused one leaves the earlier definition in
// place.
int get_dht(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    int32_t length = int32_t(get_2bytes(dec)) - 2;
    if (length < 1) return 0;
    uint8_t values[256] = {};
    for (;;) {
        int index = jpeg_next_byte(dec);
        uint8_t bits[17];
        bits[0] = 0;
        int32_t total = 0;
        for (int k = 1; k <= 16; ++k) {
            bits[k] = jpeg_next_byte(dec);
            total += bits[k];
        }
        length -= 17;
        // Checked before the values are read: values holds 256 entries, and the symbols must fit
        // in the segment.
        if (total > 256 || total > length) return 1;
        for (int32_t i = 0; i < total; ++i) values[i] = jpeg_next_byte(dec);
        length -= total;
        bool ac = (index & 16) != 0;
        // Bit 4 selects the AC set and the rest must be 0 to 3: 0x12 is AC table 2, while 0x20
        // gives number 32 and is refused.
        int number = ac ? index - 16 : index;
        if (number < 0 || number > 3) return 1;
        // Counts that overflow their code space make codes that do not fit.
        if (!huff_counts_valid(bits)) return 1;
        // A reference to the decoder's pointer, so the allocation is stored there directly.
        // Redefining a table reuses its block, which belongs to small_list and goes with free_all.
        HuffTbl*& slot = ac ? js.ac_tables[number] : js.dc_tables[number];
        if (slot == nullptr) {
            slot = static_cast<HuffTbl*>(alloc_small(sizeof(HuffTbl), dec));
            if (slot == nullptr) return 1;
        }
        std::memcpy(slot->bits, bits, sizeof bits);
        std::memcpy(slot->huffval, values, sizeof values);
        if (length < 1) return 0;
    }
}

int get_dqt(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    int32_t length = int32_t(get_2bytes(dec)) - 2;
    if (length < 1) return 0;
    for (;;) {
        int n = jpeg_next_byte(dec);
        int precision = n >> 4;
        int number = n & 15;
        if (number > 3) return 1;
        for (int i = 0; i < 64; ++i) {
            uint16_t v = jpeg_next_byte(dec);
            if (precision != 0) v = static_cast<uint16_t>((v << 8) | jpeg_next_byte(dec));
            // Kept in the order of the segment; no reordering takes place here.
            js.quant_tables[number][i] = v;
        }
        // One selector byte and 64 entries, with 64 more bytes when entries are two bytes wide.
        // Two 8-bit tables count down 130, 65, 0.
        length -= 65;
        if (precision != 0) length -= 64;
        if (length < 1) return 0;
    }
}

int get_dri(JpegDecoder* dec) {
    if (get_2bytes(dec) != 4) return 1;
    dec->restart_interval = get_2bytes(dec);
    return 0;
}

// Arithmetic conditioning values are read past and not stored; a table selector of 32 or more
// refuses the segment.
int get_dac(JpegDecoder* dec) {
    int32_t length = int32_t(get_2bytes(dec)) - 2;
    if (length < 1) return 0;
    for (;;) {
        int table = jpeg_next_byte(dec);
        jpeg_next_byte(dec);
        if (table >= 32) return 1;
        length -= 2;
        if (length < 1) return 0;
    }
}

int get_app0(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    int32_t length = int32_t(get_2bytes(dec)) - 2;
    // Only the first APP0 segment must be a JFIF one; later ones are skipped whatever they hold.
    if (js.jfif_marker_seen == 0) {
        js.jfif_marker_seen = 1;
        uint8_t b[14] = {};
        bool long_form = length >= 14;
        if (!long_form) {
            // The short form is the five identifier bytes alone, so it has no version to check.
            if (length != 5) return 1;
            for (int i = 0; i < 5; ++i) b[i] = jpeg_next_byte(dec);
            length = 0;
        } else {
            for (int i = 0; i < 14; ++i) b[i] = jpeg_next_byte(dec);
            length -= 14;
        }
        // The identifier is compared before the version.
        if (b[0] != 'J' || b[1] != 'F' || b[2] != 'I' || b[3] != 'F' || b[4] != 0) return 1;
        if (long_form && b[5] != 1 && b[5] != 2) return 1;
        js.jfif_segment_seen = 1;
        // A colour space already set, for instance by an earlier Adobe segment, is kept.
        if (js.color_space == kCsUndetermined) js.color_space = kCsYCbCr;
    }
    for (int32_t i = 0; i < length; ++i) jpeg_next_byte(dec);
    return 0;
}

int get_appe(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    // The payload is exactly 12 bytes: 5 of identifier, three 2-byte fields and the transform
    // byte.
    if (int32_t(get_2bytes(dec)) - 2 != 12) return 1;
    static constexpr char kAdobe[5] = {'A', 'd', 'o', 'b', 'e'};
    for (char ch : kAdobe)
        if (jpeg_next_byte(dec) != static_cast<uint8_t>(ch)) return 1;
    for (int i = 0; i < 3; ++i) get_2bytes(dec);
    int transform = jpeg_next_byte(dec);
    js.adobe_transform = static_cast<uint16_t>(transform);
    // Overrides whatever a JFIF segment chose before: a nonzero transform puts the colour space
    // back to undetermined.
    js.color_space = transform == 0 ? kCsRgbPlanes : kCsUndetermined;
    return 0;
}

int get_com(JpegDecoder* dec) {
    skip_variable(kM_COM, dec);
    return 0;
}

}  // namespace

int process_tables(JpegDecoder* dec) {
    for (;;) {
        int c = next_marker(dec);
        int r = 0;
        switch (c) {
        // This marker and the restart markers below have no length field, so skipping a segment
        // here would swallow bytes of the next one.
        case 0x01:
            break;
        case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC5: case 0xC6: case 0xC7:
        case 0xC8: case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
        case kM_SOI: case kM_EOI: case kM_SOS:
            return c;
        case kM_DHT: r = get_dht(dec); break;
        case kM_DAC: r = get_dac(dec); break;
        case 0xD0: case 0xD1: case 0xD2: case 0xD3: case 0xD4: case 0xD5: case 0xD6: case 0xD7:
            break;
        case kM_DQT: r = get_dqt(dec); break;
        case kM_DRI: r = get_dri(dec); break;
        case kM_APP0: r = get_app0(dec); break;
        case kM_APP14: r = get_appe(dec); break;
        case kM_COM: r = get_com(dec); break;
        default: skip_variable(c, dec); break;
        }
        // A refusal value of 1 cannot be mistaken for a returned marker, as code 1 is passed over
        // above.
        if (r != 0) return r;
    }
}

int read_scan_header(JpegDecoder* dec) {
    int c = process_tables(dec);
    if (c == kM_SOS) return get_sos(dec) == 0 ? 1 : 0;
    return 0;
}
