/*
 * The JPEG data source: a 4096-byte buffer over the byte source with a
 * 4-byte put-back margin (end of file reads as an EOI marker), and the bit
 * buffer the Huffman decoder draws from (stuffed zeros removed, stopping at
 * markers).
 */
#include "jpeg/source.h"

#include "jpeg/decoder.h"
#include "jpeg/codes.h"

namespace {

inline uint8_t next_byte(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    if (--js.input_bytes_left >= 0) return *js.input_next++;
    return read_jpeg_data(dec);
}

}  // namespace

uint8_t jpeg_next_byte(JpegDecoder* dec) { return next_byte(dec); }

void jpeg_source_at(uint32_t pos, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    js.input_bytes_left = 0;
    js.input_next = js.input_buffer + kJpegPutBackMargin;
    js.buffer_file_pos = pos;
    js.buffer_fill = 0;
    // A failed seek: the bytes would come from elsewhere.
    if (js.source->Seek(pos) != 0) jpeg_source_failed(dec);
}

int64_t jpeg_source_offset(const JpegDecoder& js) {
    // Bytes put back before the buffer's start are the file's bytes just
    // before it (only bytes just taken are put back).
    return int64_t(js.buffer_file_pos) + (js.input_next - (js.input_buffer + kJpegPutBackMargin));
}

bool jpeg_source_mark(const JpegDecoder& js, JpegMark* mark) {
    int count = js.bit_count < 0 ? 0 : js.bit_count > 64 ? 64 : js.bit_count;
    int64_t pos = jpeg_source_offset(js);
    const int whole = count / 8;
    const int pads = js.bit_pad_bytes < whole ? js.bit_pad_bytes : whole;
    // The newest bytes are the low ones; the topped-up zeros are the newest.
    for (int i = pads; i < whole; ++i) pos -= ((js.bit_buffer >> (8 * i)) & 0xFF) == 0xFF ? 2 : 1;
    count -= 8 * whole;
    if (pos < 0 || pos > int64_t(0xFFFFFFFFu)) return false;
    mark->file_pos = static_cast<uint32_t>(pos);
    mark->bit_count = static_cast<int16_t>(count);
    mark->bit_buffer = count == 0 ? 0 : (js.bit_buffer >> (8 * whole)) & ((1u << count) - 1);
    return true;
}

void jpeg_source_resume(const JpegMark& mark, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    jpeg_source_at(mark.file_pos, dec);
    js.source_ended = 0;
    js.bit_count = mark.bit_count;
    js.bit_buffer = mark.bit_buffer;
    js.bit_pad_bytes = 0;
}

uint8_t read_jpeg_data(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    uint8_t* buffer = js.input_buffer + kJpegPutBackMargin;
    js.input_next = buffer;
    int32_t pos = js.source->Tell();
    js.buffer_file_pos = static_cast<uint32_t>(pos);
    uint16_t count = 0;
    // A failed read is not the end of the data: it reads as EOI like the
    // end of the file, whatever bytes it delivered, and is held for the
    // decoder's caller to report.
    if (js.source->Read(buffer, kJpegInputBufferSize, &count) != 0) {
        jpeg_source_failed(dec);
    } else {
        if (count > kJpegInputBufferSize) count = kJpegInputBufferSize;
        js.input_bytes_left = static_cast<int16_t>(count);
        js.buffer_fill = static_cast<int16_t>(count);
        if (count < 1) {
            js.source_ended = 1;
            buffer[0] = 0xFF;
            buffer[1] = kM_EOI;
            js.input_bytes_left = 2;
        }
    }
    --js.input_bytes_left;
    return *js.input_next++;
}

void jpeg_source_failed(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    uint8_t* buffer = js.input_buffer + kJpegPutBackMargin;
    js.source_failed = 1;
    js.input_next = buffer;
    js.buffer_fill = 0;
    buffer[0] = 0xFF;
    buffer[1] = kM_EOI;
    js.input_bytes_left = 2;
}

void jpeg_put_back(uint8_t byte, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    // Never more than two bytes are put back between takes; the margin
    // holds four, and the test keeps a damaged sequence inside the record.
    if (js.input_next <= js.input_buffer) return;
    ++js.input_bytes_left;
    --js.input_next;
    *js.input_next = byte;
}

void fill_bit_buffer(int wanted, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    int count = js.bit_count;
    uint64_t buf = js.bit_buffer;
    while (count <= 56) {
        uint32_t c = next_byte(dec);
        if (c == 0xFF) {
            uint8_t c2 = next_byte(dec);
            if (c2 != 0) {
                jpeg_put_back(c2, dec);
                jpeg_put_back(0xFF, dec);
                if (count >= wanted) break;
                js.entropy_damage |= kEntropyRanOut;
                if (js.bit_pad_bytes < 8) ++js.bit_pad_bytes;  // more than the buffer holds never matter
                c = 0;
            }
        }
        buf = (buf << 8) | c;
        count += 8;
    }
    js.bit_count = static_cast<int16_t>(count);
    js.bit_buffer = buf;
}

uint16_t get_2bytes(JpegDecoder* dec) {
    uint16_t hi = next_byte(dec);
    return static_cast<uint16_t>((hi << 8) | next_byte(dec));
}

void skip_variable(int, JpegDecoder* dec) {
    int32_t length = int32_t(get_2bytes(dec)) - 2;
    for (int32_t i = 0; i < length; ++i) next_byte(dec);
}

int next_marker(JpegDecoder* dec) {
    for (;;) {
        uint8_t c = next_byte(dec);
        while (c != 0xFF) c = next_byte(dec);
        do c = next_byte(dec);
        while (c == 0xFF);
        if (c != 0) return c;
    }
}
