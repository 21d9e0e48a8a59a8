/*
 * Fixtures for the LZW and strip reader tests: the test support's LZW
 * encoder with the codes it wrote, a reader of a written file's tags, and a
 * runner of libtiff's tiffcp used as an independent encoder.
 */
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/tiff_coders.h"
#include "support/tiff_writer.h"

namespace lzwtest {

// The encoder is the test support's (support/tiff_coders.h), with its codes.
using BitWriter = tjtest::MsbBitWriter;
using EncodeOptions = tjtest::LzwOptions;

struct Encoded {
    std::vector<uint8_t> bytes;
    std::vector<uint16_t> codes;  // codes as written
};

inline Encoded LzwEncode(const std::vector<uint8_t>& data, EncodeOptions opt = {}) {
    Encoded out;
    opt.codes = &out.codes;
    out.bytes = tjtest::lzwEncode(data, opt);
    return out;
}

struct MiniTiff {
    bool big = false;
    std::vector<uint8_t> file;
    uint32_t u16(size_t at) const {
        return big ? (file[at] << 8 | file[at + 1]) : (file[at] | file[at + 1] << 8);
    }
    uint32_t u32(size_t at) const {
        return big ? (u16(at) << 16 | u16(at + 2)) : (u16(at) | u16(at + 2) << 16);
    }
    // Values of one tag of the first IFD (SHORT or LONG).
    std::vector<uint32_t> values(uint16_t tag) const {
        uint32_t ifd = u32(4);
        uint32_t n = u16(ifd);
        for (uint32_t i = 0; i < n; ++i) {
            size_t e = ifd + 2 + 12 * i;
            if (u16(e) != tag) continue;
            uint32_t type = u16(e + 2), count = u32(e + 4);
            uint32_t size = type == 3 ? 2 : 4;
            size_t at = count * size <= 4 ? e + 8 : u32(e + 8);
            std::vector<uint32_t> v;
            for (uint32_t k = 0; k < count; ++k)
                v.push_back(size == 2 ? u16(at + 2 * k) : u32(at + 4 * k));
            return v;
        }
        return {};
    }
};

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), {});
}

// Writes an uncompressed 8-bit image, converts it with tiffcp and returns
// the converted file, or an empty vector when tiffcp is not available.
inline std::vector<uint8_t> Tiffcp(const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height,
                            uint32_t spp, uint32_t rowsPerStrip, const char* compression,
                            const std::string& name) {
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kShort, {width});
    ifd.set(257, tjtest::kShort, {height});
    if (spp == 1)
        ifd.set(258, tjtest::kShort, {8});
    else
        ifd.set(258, tjtest::kShort, std::vector<uint32_t>(spp, 8));
    ifd.set(259, tjtest::kShort, {1});
    ifd.set(262, tjtest::kShort, {spp >= 3 ? 2u : 1u});
    ifd.set(277, tjtest::kShort, {spp});
    ifd.set(278, tjtest::kShort, {height});
    ifd.set(284, tjtest::kShort, {1});
    ifd.setStrips({pixels});
    auto bytes = w.finish();
    std::string in = std::string(TJ_TEST_TMPDIR) + "/" + name + "_in.tif";
    std::string out = std::string(TJ_TEST_TMPDIR) + "/" + name + "_out.tif";
    {
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    std::string cmd = "tiffcp -c " + std::string(compression) + " -r " +
                      std::to_string(rowsPerStrip) + " " + in + " " + out + " 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) return {};
    return ReadFile(out);
}


}  // namespace lzwtest
