/*
 * The parsers of the marker segments up to and including the frame and
 * scan headers.
 */
#include "jpeg/markers.h"

#include <cstdlib>
#include <cstring>

#include "base/instance.h"
#include "jpeg/codes.h"
#include "jpeg/memory.h"
#include "jpeg/source.h"

int get_soi(InstanceRecord* rec) {
    rec->work.jpeg.restart_interval = 0;
    return 0;
}

int get_sof(int, InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    int32_t length = get_2bytes(rec);
    jpeg_next_byte(rec);  // sample precision: decoded as 8 bits
    js.image_height = static_cast<int16_t>(get_2bytes(rec));
    js.image_width = static_cast<int16_t>(get_2bytes(rec));
    js.num_components = jpeg_next_byte(rec);
    if (js.image_height < 1 || js.image_width < 1) return 1;
    if (js.num_components < 1 || length < 3 * js.num_components + 8) return 1;
    // A frame read earlier in this stream leaves its block; it is reused
    // only when large enough, else replaced.
    std::free(js.component_block);
    js.component_block = static_cast<ComponentInfo*>(
        jpeg_malloc(sizeof(ComponentInfo) * size_t(js.num_components), rec));
    js.components = nullptr;
    if (js.component_block == nullptr) {
        free_all(rec);
        return kStatusJpegNoMemory;
    }
    std::memset(js.component_block, 0, sizeof(ComponentInfo) * size_t(js.num_components));
    js.components = js.component_block;
    for (int i = 0; i < js.num_components; ++i) {
        ComponentInfo& c = js.components[i];
        c.component_id = jpeg_next_byte(rec);
        c.component_index = static_cast<int16_t>(i);
        uint8_t f = jpeg_next_byte(rec);
        c.h_sampling = f >> 4;
        c.v_sampling = f & 15;
        c.quant_table_no = jpeg_next_byte(rec);
    }
    return 0;
}

int get_sos(InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    int32_t length = get_2bytes(rec);
    int n = jpeg_next_byte(rec);
    js.scan_component_count = static_cast<int16_t>(n);
    int32_t remaining = length - 3;
    if (remaining < 2 * n + 3 || n < 1 || n > 4) return 1;
    for (int i = 0; i < 4; ++i) js.scan_components[i] = nullptr;
    for (int i = 0; i < n; ++i) {
        int cc = jpeg_next_byte(rec);
        int t = jpeg_next_byte(rec);
        remaining -= 2;
        ComponentInfo* found = nullptr;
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
    js.scan_ss = jpeg_next_byte(rec);
    js.scan_se = jpeg_next_byte(rec);
    const int a = jpeg_next_byte(rec);
    js.scan_ah = static_cast<int16_t>(a >> 4);
    js.scan_al = static_cast<int16_t>(a & 15);
    for (int32_t i = 3; i < remaining; ++i) jpeg_next_byte(rec);
    return 0;
}

int huff_counts_valid(const uint8_t bits[17]) {
    // Kraft: the codes of each length must fit what the shorter ones leave.
    int32_t space = 1;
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

int get_dht(InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    int32_t length = int32_t(get_2bytes(rec)) - 2;
    if (length < 1) return 0;
    uint8_t values[256] = {};
    for (;;) {
        int index = jpeg_next_byte(rec);
        uint8_t bits[17];
        bits[0] = 0;
        int32_t total = 0;
        for (int k = 1; k <= 16; ++k) {
            bits[k] = jpeg_next_byte(rec);
            total += bits[k];
        }
        length -= 17;
        if (total > 256 || total > length) return 1;
        for (int32_t i = 0; i < total; ++i) values[i] = jpeg_next_byte(rec);
        length -= total;
        bool ac = (index & 16) != 0;
        int number = ac ? index - 16 : index;
        if (number < 0 || number > 3) return 1;
        // Counts that overflow their code space make codes that do not fit.
        if (!huff_counts_valid(bits)) return 1;
        HuffTbl*& slot = ac ? js.ac_tables[number] : js.dc_tables[number];
        if (slot == nullptr) {
            slot = static_cast<HuffTbl*>(alloc_small(sizeof(HuffTbl), rec));
            if (slot == nullptr) return 1;
        }
        std::memcpy(slot->bits, bits, sizeof bits);
        std::memcpy(slot->huffval, values, sizeof values);
        if (length < 1) return 0;
    }
}

int get_dqt(InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    int32_t length = int32_t(get_2bytes(rec)) - 2;
    if (length < 1) return 0;
    for (;;) {
        int n = jpeg_next_byte(rec);
        int precision = n >> 4;
        int number = n & 15;
        if (number > 3) return 1;
        for (int i = 0; i < 64; ++i) {
            uint16_t v = jpeg_next_byte(rec);
            if (precision != 0) v = static_cast<uint16_t>((v << 8) | jpeg_next_byte(rec));
            js.quant_tables[number][i] = v;
        }
        length -= 65;
        if (precision != 0) length -= 64;
        if (length < 1) return 0;
    }
}

int get_dri(InstanceRecord* rec) {
    if (get_2bytes(rec) != 4) return 1;
    rec->work.jpeg.restart_interval = get_2bytes(rec);
    return 0;
}

int get_dac(InstanceRecord* rec) {
    int32_t length = int32_t(get_2bytes(rec)) - 2;
    if (length < 1) return 0;
    for (;;) {
        int table = jpeg_next_byte(rec);
        jpeg_next_byte(rec);
        if (table >= 32) return 1;
        length -= 2;
        if (length < 1) return 0;
    }
}

int get_app0(InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    int32_t length = int32_t(get_2bytes(rec)) - 2;
    if (js.jfif_marker_seen == 0) {
        js.jfif_marker_seen = 1;
        uint8_t b[14] = {};
        bool long_form = length >= 14;
        if (!long_form) {
            if (length != 5) return 1;
            for (int i = 0; i < 5; ++i) b[i] = jpeg_next_byte(rec);
            length = 0;
        } else {
            for (int i = 0; i < 14; ++i) b[i] = jpeg_next_byte(rec);
            length -= 14;
        }
        // The identifier is compared before the version.
        if (b[0] != 'J' || b[1] != 'F' || b[2] != 'I' || b[3] != 'F' || b[4] != 0) return 1;
        if (long_form && b[5] != 1 && b[5] != 2) return 1;
        js.jfif_segment_seen = 1;
        if (js.color_space == kCsUndetermined) js.color_space = kCsYCbCr;
    }
    for (int32_t i = 0; i < length; ++i) jpeg_next_byte(rec);
    return 0;
}

int get_appe(InstanceRecord* rec) {
    JpegState& js = rec->work.jpeg;
    if (int32_t(get_2bytes(rec)) - 2 != 12) return 1;
    static constexpr char kAdobe[5] = {'A', 'd', 'o', 'b', 'e'};
    for (char ch : kAdobe)
        if (jpeg_next_byte(rec) != static_cast<uint8_t>(ch)) return 1;
    for (int i = 0; i < 3; ++i) get_2bytes(rec);
    int transform = jpeg_next_byte(rec);
    js.adobe_transform = static_cast<uint16_t>(transform);
    js.color_space = transform == 0 ? kCsRgbPlanes : kCsUndetermined;
    return 0;
}

int get_com(InstanceRecord* rec) {
    skip_variable(kM_COM, rec);
    return 0;
}

}  // namespace

int process_tables(InstanceRecord* rec) {
    for (;;) {
        int c = next_marker(rec);
        int r = 0;
        switch (c) {
        case 0x01:
            break;
        case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC5: case 0xC6: case 0xC7:
        case 0xC8: case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
        case kM_SOI: case kM_EOI: case kM_SOS:
            return c;
        case kM_DHT: r = get_dht(rec); break;
        case kM_DAC: r = get_dac(rec); break;
        case 0xD0: case 0xD1: case 0xD2: case 0xD3: case 0xD4: case 0xD5: case 0xD6: case 0xD7:
            break;
        case kM_DQT: r = get_dqt(rec); break;
        case kM_DRI: r = get_dri(rec); break;
        case kM_APP0: r = get_app0(rec); break;
        case kM_APP14: r = get_appe(rec); break;
        case kM_COM: r = get_com(rec); break;
        default: skip_variable(c, rec); break;
        }
        if (r != 0) return r;
    }
}

int read_scan_header(InstanceRecord* rec) {
    int c = process_tables(rec);
    if (c == kM_SOS) return get_sos(rec) == 0 ? 1 : 0;
    return 0;
}
