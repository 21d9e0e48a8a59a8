/*
 * A baseline (sequential DCT, Huffman) JPEG encoder for building decoder test
 * files: every frame option the decoder has to read can be chosen.
 *
 * Usage:
 *
 *   tjtest::Image img = tjtest::photoRgb(40, 30);
 *   tjtest::JpegOptions opt;                  // quality 90, JFIF, 4:4:4
 *   opt.sampling = tjtest::kSampling420;      // {{2,2},{1,1},{1,1}}
 *   opt.restartInterval = 3;                  // DRI + RSTn every 3 MCUs
 *   tjtest::EncodedJpeg out;
 *   std::string err;
 *   if (!tjtest::encodeJpeg(img, opt, &out, &err)) FAIL() << err;
 *   // out.bytes: the whole stream; out.entropyData: the scan's coded bytes;
 *   // out.quantTables / out.dcTables / out.acTables: the tables used.
 *
 * Other options (see JpegOptions):
 *   - grey (1 component) or 3 components; with 3, colorTransform chooses
 *     RGB -> YCbCr conversion (JFIF) or storing the samples unchanged;
 *   - sampling factors 1..4 (h and v) per component, any component ids;
 *   - quality, or explicit quantisation tables (values up to 65535; tables
 *     with entries above 255, or all tables when quant16 is set, are written
 *     with 16-bit entries, Pq = 1, and the frame then defaults to SOF1);
 *   - all tables in one DQT / one DHT segment, or one segment per table;
 *   - Annex K Huffman tables, tables optimised for the image, or the
 *     caller's own tables (for sharing tables between separately coded
 *     strips);
 *   - APP0 JFIF, APP14 Adobe (with its transform byte), COM segment on/off,
 *     any further segments, fill bytes before markers;
 *   - layout: a full interchange stream, a tables-only stream
 *     (SOI DQT DHT EOI) or an image stream without tables (SOI [APPn]
 *     [DRI] SOF SOS data EOI), as JPEG in TIFF needs.
 *
 * Progressive streams (SOF2): opt.progressive lists the scans (components,
 * spectral band, successive approximation); progressiveScript() gives
 * common scripts. The blocks are quantised exactly as for the baseline
 * stream of the same options, so both streams carry the same coefficients.
 * Every progressive scan has Huffman tables made for it (a DHT before its
 * SOS), with end-of-band runs.
 *
 * Four components: colorTransform None stores the samples as given (the
 * inks, as TIFF CMYK holds them); CmykInverted stores 255 - each sample
 * (Adobe's CMYK, with adobe = true, adobeTransform 0); CmykToYcck stores Y,
 * Cb, Cr of the C, M, Y inks taken as red, green and blue, and 255 - K
 * (Adobe's YCCK, adobeTransform 2).
 *
 * For the TIFF JPEG fields: tiffQuantTable(out, i) gives 64 bytes in zig-zag
 * order; tiffHuffmanTable(table) gives the 16 counts followed by the values.
 */
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "support/images.h"

namespace tjtest {

struct SamplingFactors {
    uint8_t h = 1;
    uint8_t v = 1;
};

using Sampling = std::vector<SamplingFactors>;
inline const Sampling kSampling444 = {{1, 1}, {1, 1}, {1, 1}};
inline const Sampling kSampling422 = {{2, 1}, {1, 1}, {1, 1}};
inline const Sampling kSampling440 = {{1, 2}, {1, 1}, {1, 1}};
inline const Sampling kSampling420 = {{2, 2}, {1, 1}, {1, 1}};
inline const Sampling kSampling411 = {{4, 1}, {1, 1}, {1, 1}};

// A Huffman table as a DHT segment holds it: counts of codes of length
// 1..16, then the symbol values in order of increasing code length.
struct HuffmanSpec {
    std::array<uint8_t, 16> counts{};
    std::vector<uint8_t> values;
};

// Quantisation table in natural (row-major) order.
using QuantTable = std::array<uint16_t, 64>;

enum class ColorTransform : uint8_t {
    RgbToYCbCr,    // the input is RGB; store Y, Cb, Cr (JFIF)
    None,          // store the input samples as they are
    CmykInverted,  // four components: store 255 - sample
    CmykToYcck,    // four components (inks): YCbCr of C, M, Y, then 255 - K
};

// One scan of a progressive stream: the frame's components by index (in
// frame order), the spectral band ss..se (0..0 for DC), and successive
// approximation: ah the bit position of the previous scan of this band (0
// for a first scan), al this scan's.
struct ProgressiveScan {
    std::vector<uint8_t> components;
    uint8_t ss = 0, se = 0, ah = 0, al = 0;
};

enum class ScanScript : uint8_t {
    DcThenAc,          // DC of all components, then 1..63 of each
    SpectralBands,     // DC per component, then 1..5, 6..20, 21..63
    Successive,        // DC al 1, AC bands al 2, refinements to al 0
    DcRefinements,     // DC in three bit steps, then AC 1..63
};
std::vector<ProgressiveScan> progressiveScript(ScanScript script, int components);

enum class HuffmanChoice : uint8_t {
    Standard,  // the Annex K tables (luminance for table 0, chrominance for 1)
    Optimal,   // tables built from this image's symbol statistics
    Given,     // JpegOptions::dcTables / acTables
};

enum class StreamLayout : uint8_t {
    Full,        // SOI, APPn, COM, DQT, DRI, SOF, DHT, SOS, data, EOI
    TablesOnly,  // SOI, DQT, DHT, EOI
    NoTables,    // SOI, APPn, COM, DRI, SOF, SOS, data, EOI
};

struct JpegOptions {
    int quality = 90;  // 1..100, scales the Annex K tables
    ColorTransform colorTransform = ColorTransform::RgbToYCbCr;
    // Per component; empty means 1x1 for every component. Must match the
    // image's component count otherwise.
    Sampling sampling;
    // Component identifiers; empty means 1, 2, 3 (or 1 for grey).
    std::vector<uint8_t> componentIds;
    // Table numbers per component; empty means 0 for the first component
    // and 1 for the others.
    std::vector<uint8_t> quantTableNo;
    std::vector<uint8_t> dcTableNo;
    std::vector<uint8_t> acTableNo;
    // Explicit quantisation tables (natural order) by table number; when
    // empty, tables 0 (luminance) and 1 (chrominance) come from quality.
    std::vector<QuantTable> quantTables;
    bool quant16 = false;  // write every table with 16-bit entries

    uint16_t restartInterval = 0;  // MCUs per restart interval; 0: no DRI
    HuffmanChoice huffman = HuffmanChoice::Standard;
    std::vector<HuffmanSpec> dcTables;  // for HuffmanChoice::Given, by number
    std::vector<HuffmanSpec> acTables;
    bool tablesInOneSegment = true;  // one DQT and one DHT with every table

    bool jfif = true;           // APP0 "JFIF"
    bool adobe = false;         // APP14 "Adobe"
    uint8_t adobeTransform = 1; // 0: not transformed (RGB), 1: YCbCr
    std::string comment;        // COM segment when not empty
    // Further segments (marker code, payload without the length), written
    // after the COM segment: APP1 Exif, a second APP0, APP2 ...
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> extraSegments;
    // Fill bytes (0xFF) put before every marker after SOI except RSTn.
    uint8_t markerFill = 0;
    uint8_t frameMarker = 0;    // 0: SOF0, or SOF1 when 16-bit tables are written
    uint8_t precision = 8;      // the frame header's sample precision byte
    StreamLayout layout = StreamLayout::Full;
    // Not empty: a progressive frame of these scans (layout Full only).
    std::vector<ProgressiveScan> progressive;
};

struct EncodedJpeg {
    std::vector<uint8_t> bytes;        // the stream in the chosen layout
    std::vector<uint8_t> entropyData;  // the scan's coded bytes, RSTn included
    // The tables in use, by table number (unused numbers stay empty):
    std::vector<QuantTable> quantTables;  // natural order
    std::vector<HuffmanSpec> dcTables;
    std::vector<HuffmanSpec> acTables;
    // Frame geometry.
    uint32_t mcusPerRow = 0;
    uint32_t mcuRows = 0;
    uint8_t maxH = 1;
    uint8_t maxV = 1;
    // The component planes as coded (after colour conversion and
    // subsampling), each of its true size ceil(width * h / maxH) x ...
    std::vector<Image> planes;
};

// Encodes img (1, 3 or 4 components). Returns false with a message in *error
// when the options cannot be met.
bool encodeJpeg(const Image& img, const JpegOptions& options, EncodedJpeg* out,
                std::string* error);

// Convenience: the stream bytes, or an empty vector on failure.
std::vector<uint8_t> encodeJpeg(const Image& img, const JpegOptions& options = {});

// The Annex K tables.
const QuantTable& standardLuminanceQuant();
const QuantTable& standardChrominanceQuant();
const HuffmanSpec& standardDcLuminance();
const HuffmanSpec& standardDcChrominance();
const HuffmanSpec& standardAcLuminance();
const HuffmanSpec& standardAcChrominance();
// A base table scaled for a quality of 1..100 (50 keeps it), entries 1..255.
QuantTable scaledQuant(const QuantTable& base, int quality);

// The zig-zag position -> natural index map (T.81 Figure A.6).
extern const std::array<uint8_t, 64> kZigzagToNatural;

// TIFF JPEGQTables entry: 64 bytes in zig-zag order (entries above 255 are
// clamped: TIFF tables are 8-bit).
std::vector<uint8_t> tiffQuantTable(const QuantTable& table);
// TIFF JPEGDCTables / JPEGACTables entry: 16 counts then the values.
std::vector<uint8_t> tiffHuffmanTable(const HuffmanSpec& table);

// Builds a length-limited (16 bits) Huffman table from symbol frequencies
// (Annex K.2), with no code of all 1 bits. Symbols of frequency 0 get no code.
HuffmanSpec optimalHuffman(const std::array<uint32_t, 256>& frequencies);

// Writes samples as RGB -> YCbCr with the JFIF equations, rounded.
void rgbToYCbCr(uint8_t r, uint8_t g, uint8_t b, uint8_t* y, uint8_t* cb, uint8_t* cr);

}  // namespace tjtest
