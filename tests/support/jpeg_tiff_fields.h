/*
 * The table fields of an old-style JPEG image (Compression 6) in a fixture:
 * JPEGQTables, JPEGDCTables and JPEGACTables, one table per component from
 * an encoding, each in a blob of the writer.
 *
 *   tjtest::setJpegTableFields(w, ifd, enc, 3);
 */
#pragma once

#include <vector>

#include "support/jpeg_encoder.h"
#include "support/tiff_writer.h"

namespace tjtest {

// Options of an encoding whose tables the fields can hold: one table of
// each kind for each component (given Huffman tables, so that separately
// coded tiles share them), YCbCr 4:2:0.
inline JpegOptions fieldTablesOptions() {
    JpegOptions o;
    o.quality = 90;
    o.sampling = kSampling420;
    o.quantTableNo = {0, 1, 2};
    o.dcTableNo = {0, 1, 2};
    o.acTableNo = {0, 1, 2};
    o.quantTables = {scaledQuant(standardLuminanceQuant(), 90), scaledQuant(standardChrominanceQuant(), 90),
                     scaledQuant(standardChrominanceQuant(), 90)};
    o.huffman = HuffmanChoice::Given;
    o.dcTables = {standardDcLuminance(), standardDcChrominance(), standardDcChrominance()};
    o.acTables = {standardAcLuminance(), standardAcChrominance(), standardAcChrominance()};
    return o;
}

inline void setJpegTableFields(TiffWriter& w, Ifd& ifd, const EncodedJpeg& enc, int components) {
    std::vector<Blob> q, dc, ac;
    for (int i = 0; i < components; ++i) {
        q.push_back(w.addBlob(tiffQuantTable(enc.quantTables[i])));
        dc.push_back(w.addBlob(tiffHuffmanTable(enc.dcTables[i])));
        ac.push_back(w.addBlob(tiffHuffmanTable(enc.acTables[i])));
    }
    ifd.setOffsets(519, kLong, q);
    ifd.setOffsets(520, kLong, dc);
    ifd.setOffsets(521, kLong, ac);
}

}  // namespace tjtest
