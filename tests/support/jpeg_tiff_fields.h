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
