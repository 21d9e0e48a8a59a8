/*
 * Test harness for the fax row driver: the shared instance record, its
 * image description record and plan, and a strip reader set up as OpenBC
 * leaves it for a CCITT image (coded strip with 16 spare bytes, row and
 * reference row with 128), and the per-row reference-row refresh the strip
 * reader does.
 */
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "base/instance.h"
#include "codecs/ccitt.h"
#include "strips/fax_rows.h"
#include "strips/strip_reader.h"
#include "support/fax_encoder.h"
#include "support/instance_fixture.h"

class FaxHarness {
public:
    // t4Options < 0: the T4Options field is absent.
    FaxHarness(uint16_t compression, uint16_t width, int64_t t4Options = -1)
        : width_(width) {
        Imag& r = imag();
        r.bytesPerRow = uint16_t((width + 7) / 8);
        setShort(kSlotCompression, compression);
        setShort(kSlotImageWidth, width);
        if (t4Options >= 0) {
            TField& f = r.fields[kSlotT4Options];
            f.present = 1;
            f.type = 4;
            f.count = 1;
            const uint32_t v = uint32_t(t4Options);
            std::memcpy(f.inlineValues, &v, 4);
        }
        inst_.plan();
        row_.assign(r.bytesPerRow + 128u, 0x5A);
        ref_.assign(r.bytesPerRow + 128u, 0x5A);
        reader_.stripData = row_.data();
        reader_.referenceRow = ref_.data();
        inst_->work.strips = &reader_;
        status_ = OpenTiff2(inst_.get(), &r);
    }
    ~FaxHarness() {
        std::free(reader_.whiteLookup);
        std::free(reader_.blackLookup);
        inst_->work.strips = nullptr;  // the harness's own, not the fixture's to free
    }
    FaxHarness(const FaxHarness&) = delete;
    FaxHarness& operator=(const FaxHarness&) = delete;

    // Loads a strip as the strip reader does at row 0; the spare bytes hold
    // garbage so that a decoder relying on them shows.
    void load(const std::vector<uint8_t>& coded) {
        strip_.reset(new uint8_t[coded.size() + 16]);
        if (!coded.empty()) std::memcpy(strip_.get(), coded.data(), coded.size());
        std::memset(strip_.get() + coded.size(), 0xFF, 16);
        reader_.codedStrip = strip_.get();
        reader_.codedStripBytes = uint32_t(coded.size());
        reader_.faxAt.byteOffset = 0;
        reader_.faxAt.bitOffset = 0;
        rowInStrip_ = 0;
    }

    // The next row of the strip, with the reference row refreshed first.
    int16_t decodeRow() {
        Imag& r = imag();
        if (rowInStrip_ == 0)
            std::memset(reader_.referenceRow, 0, r.bytesPerRow);
        else
            std::memcpy(reader_.referenceRow, reader_.stripData, r.bytesPerRow);
        ++rowInStrip_;
        return Tiff2LineDeStrip(inst_.get(), &r);
    }

    faxenc::Pixels pixels() const { return faxenc::unpackRow(row_.data(), width_); }
    std::vector<uint8_t> rowBytes() const {
        return std::vector<uint8_t>(row_.begin(), row_.begin() + imag().bytesPerRow);
    }
    // The spare bytes after the row are never written.
    bool slackIntact() const {
        for (size_t i = imag().bytesPerRow; i < row_.size(); ++i)
            if (row_[i] != 0x5A) return false;
        return true;
    }
    Imag& imag() const { return inst_.imag(); }
    StripReader& reader() { return reader_; }
    // The coding position the driver keeps in the strip reader.
    FaxPosition& at() { return reader_.faxAt; }
    InstanceRecord* inst() { return inst_.get(); }
    int16_t openStatus() const { return status_; }

private:
    void setShort(int slot, uint16_t v) {
        TField& f = imag().fields[slot];
        f.present = 1;
        f.type = 3;
        f.count = 1;
        std::memcpy(f.inlineValues, &v, 2);
    }
    tjtest::Instance inst_;
    StripReader reader_{};
    uint16_t width_;
    std::vector<uint8_t> row_;
    std::vector<uint8_t> ref_;
    std::unique_ptr<uint8_t[]> strip_;
    int rowInStrip_ = 0;
    int16_t status_ = 0;
};

// Deterministic test rows: runs of random lengths, short and long.
inline std::vector<faxenc::Pixels> makeRows(size_t count, size_t width, uint32_t seed) {
    std::vector<faxenc::Pixels> rows;
    uint32_t s = seed * 2654435761u + 1;
    auto next = [&s]() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    };
    for (size_t r = 0; r < count; ++r) {
        faxenc::Pixels row(width, 0);
        // Some rows copy the previous one with small shifts (vertical codes),
        // others are fresh runs (horizontal and pass codes).
        if (r > 0 && next() % 3 != 0) {
            row = rows.back();
            for (int k = 0; k < 4; ++k) {
                size_t x = next() % width;
                size_t len = 1 + next() % 4;
                for (size_t i = x; i < x + len && i < width; ++i) row[i] ^= 1;
            }
        } else {
            size_t x = 0;
            uint8_t colour = next() % 2;
            while (x < width) {
                uint32_t kind = next() % 8;
                size_t len = kind == 0 ? 1 + next() % 3000 : 1 + next() % (kind < 4 ? 8 : 70);
                for (size_t i = x; i < x + len && i < width; ++i) row[i] = colour;
                x += len;
                colour ^= 1;
            }
        }
        rows.push_back(row);
    }
    return rows;
}
