/*
 * Four-component colour conversion: C, M, Y, K (stored as inks, or as
 * Adobe's inverted 255 - ink) and YCCK to interleaved red, green, blue.
 */
#include <cstdint>

#include "base/cmyk.h"
#include "jpeg/decoder.h"
#include "jpeg/color.h"

void cmyk_rgb_convert(int rows, uint32_t columns, JSAMPIMAGE in, JSAMPARRAY out, JpegDecoder* dec) {
    const uint32_t flip = dec->cmyk_inverted ? 0 : 255;
    for (int n = 0; n < rows; ++n) {
        const JSAMPLE* c = in[0][n];
        const JSAMPLE* m = in[1][n];
        const JSAMPLE* y = in[2][n];
        const JSAMPLE* k = in[3][n];
        JSAMPLE* o = out[n];
        for (uint32_t x = 0; x < columns; ++x) {
            const uint32_t w = k[x] ^ flip;
            o[0] = CmykChannel(c[x] ^ flip, w);
            o[1] = CmykChannel(m[x] ^ flip, w);
            o[2] = CmykChannel(y[x] ^ flip, w);
            o += 3;
        }
    }
}

void ycck_rgb_convert(int rows, uint32_t columns, JSAMPIMAGE in, JSAMPARRAY out, JpegDecoder* dec) {
    // Y, Cb, Cr give the inks themselves (the inverse of the inverted
    // values) by the YCbCr conversion; each ink then becomes its channel
    // with K, which is stored inverted.
    ycc_rgb_convert(rows, columns, in, out, dec);
    for (int n = 0; n < rows; ++n) {
        const JSAMPLE* k = in[3][n];
        JSAMPLE* o = out[n];
        for (uint32_t x = 0; x < columns; ++x, o += 3) {
            const uint32_t w = k[x];
            o[0] = CmykChannel(255u - o[0], w);
            o[1] = CmykChannel(255u - o[1], w);
            o[2] = CmykChannel(255u - o[2], w);
        }
    }
}
