/*
 * Turns delivered rows into image files. Rows arrive in the layout the
 * bitmap header announced; files get top row first, bilevel and grey with
 * 0 meaning black, grey of 4 or 6 bits scaled to 8, palette indices kept.
 */
#include "tools/tjconvert_output.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <span>
#include <vector>

#ifdef TJ_HAVE_PNG
#include <png.h>
#endif

namespace tjconvert {

namespace {

// Converts a decoded section to a PNG or PNM stream in two stages. toPlain first brings the
// delivered rows to one layout, polarity and top-down order, and refuses flag and depth pairs it
// has no case for; writePng or writePnm then encodes that result without looking at the bitmap
// header again. The kind derived from the header flags steers both stages, and pnmKind decides
// from it which PNM variant is possible. The same decision gives extensionFor its suffix, so file
// name and content agree. Failures come back as false.
enum class Kind { BiLevel, Grey, Palette, Rgb, Unknown };

// The tests run in a fixed order, so the first matching flag wins: a header with both the bilevel
// and the grey flag counts as bilevel. The depth is not looked at here; toPlain checks it per
// kind.
Kind kindOf(const BitmapHeader& h) {
    if (h.flags & kBitmapBiLevel) return Kind::BiLevel;
    if (h.flags & kBitmapPaletted) return Kind::Palette;
    if (h.flags & kBitmapRgb24) return Kind::Rgb;
    if (h.flags & kBitmapGreyScale) return Kind::Grey;
    return Kind::Unknown;
}

// Reads sample x of a row packed most significant bit first, gathering it bit by bit so that it
// may straddle bytes. With 6 bits, sample 1 covers bits 6 to 11: the low two bits of byte 0, then
// the high four of byte 1. Bits past the end of a short row read as 0.
uint32_t sampleAt(const std::vector<uint8_t>& row, uint32_t x, uint32_t bits) {
    // Widened before multiplying, since a large x times the depth can exceed 32 bits.
    uint64_t bit = uint64_t(x) * bits;
    uint32_t v = 0;
    for (uint32_t i = 0; i < bits; ++i, ++bit) {
        size_t byte = size_t(bit >> 3);
        uint32_t b = byte < row.size() ? (row[byte] >> (7 - (bit & 7))) & 1 : 0;
        v = (v << 1) | b;
    }
    return v;
}

// The section in a plain layout, top row first: bilevel packed with 1 for
// white, grey and palette one byte per pixel, RGB three bytes per pixel.
struct Plain {
    Kind kind = Kind::Unknown;
    uint32_t width = 0;
    // The image height is this vector's size, not the header's height, because fewer rows may have
    // been kept.
    std::vector<std::vector<uint8_t>> rows;
    std::vector<tjhost::PaletteColor> palette;
    uint32_t paletteBits = 8;
};

// Takes at most `count` rows, fewer if the section holds fewer. A wrong depth breaks out of the
// switch before any row is converted, leaving `ok` false for the shared error message below.
bool toPlain(const tjhost::SectionResult& s, size_t count, Plain* p, std::string* error) {
    const BitmapHeader& h = s.header;
    // A view, not a copy: `s` must outlive the loops that use it.
    const std::span<const std::vector<uint8_t>> kept(s.rows.data(), std::min(count, s.rows.size()));
    p->kind = kindOf(h);
    p->width = h.width;
    const bool whiteIsZero = h.flags & kBitmapWhiteIsZero;
    const uint32_t bits = h.bitsPerPixel;
    bool ok = false;
    switch (p->kind) {
        case Kind::BiLevel:
            if (bits != 1) break;
            for (const auto& r : kept) {
                std::vector<uint8_t> o((h.width + 7) / 8, 0);
                for (size_t i = 0; i < o.size() && i < r.size(); ++i)
                    o[i] = whiteIsZero ? static_cast<uint8_t>(~r[i]) : r[i];
                p->rows.push_back(std::move(o));
            }
            ok = true;
            break;
        case Kind::Grey: {
            if (bits != 2 && bits != 4 && bits != 6 && bits != 8) break;
            const uint32_t max = (1u << bits) - 1;
            for (const auto& r : kept) {
                std::vector<uint8_t> o(h.width);
                for (uint32_t x = 0; x < h.width; ++x) {
                    uint32_t v = sampleAt(r, x, bits);
                    // Inverted before scaling, while `max` is still the largest value the sample
                    // can have.
                    if (whiteIsZero) v = max - v;
                    // Adding max / 2 rounds to the nearest value instead of down. For 6 bits, max
                    // is 63 and v = 32 gives (8160 + 31) / 63 = 130, where plain division would
                    // give 129; 0 and max map exactly to 0 and 255.
                    o[x] = static_cast<uint8_t>((v * 255 + max / 2) / max);
                }
                p->rows.push_back(std::move(o));
            }
            ok = true;
            break;
        }
        case Kind::Palette:
            if (bits == 0 || bits > 8) break;
            for (const auto& r : kept) {
                std::vector<uint8_t> o(h.width);
                for (uint32_t x = 0; x < h.width; ++x) o[x] = static_cast<uint8_t>(sampleAt(r, x, bits));
                p->rows.push_back(std::move(o));
            }
            p->palette = s.palette;
            // Indices have at most 8 bits, so entries past 256 could not be reached, and a PNG
            // palette holds no more than 256.
            if (p->palette.size() > 256) p->palette.resize(256);
            ok = true;
            break;
        case Kind::Rgb:
            if (bits != 24) break;
            for (const auto& r : kept) {
                std::vector<uint8_t> o(size_t(h.width) * 3, 0);
                // Copies no more than the shorter of the two rows: extra delivered bytes are
                // dropped and missing ones stay 0.
                std::memcpy(o.data(), r.data(), std::min(o.size(), r.size()));
                p->rows.push_back(std::move(o));
            }
            ok = true;
            break;
        case Kind::Unknown:
            break;
    }
    if (!ok) {
        *error = "pixel layout not written (flags " + std::to_string(h.flags) + ", " +
                 std::to_string(bits) + " bits per pixel)";
        return false;
    }
    // Comes after the cut to `count`, which applies in delivery order. If 3 of 5 bottom-up rows
    // are kept, they are image rows 4, 3, 2 and end up as 2, 3, 4: the lower part of the picture.
    if (h.flags & kBitmapBottomUpRows) std::reverse(p->rows.begin(), p->rows.end());
    return true;
}

#ifdef TJ_HAVE_PNG
bool writePng(FILE* out, const Plain& p, int level, std::string* error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        *error = "out of memory";
        return false;
    }
    // libpng reports an error by jumping back here, so this must be set before the calls below
    // that can fail.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *error = "PNG write failed";
        return false;
    }
    png_init_io(png, out);
    // Reproducible files: no time stamp, the compression level asked for.
    png_set_compression_level(png, level);
    // Taken from the rows at hand so that the header announces exactly as many rows as are written
    // below.
    const uint32_t height = static_cast<uint32_t>(p.rows.size());
    switch (p.kind) {
        case Kind::BiLevel:
            // Depth 1 grey has 1 for white, as the plain rows do, so they go out packed and
            // unchanged.
            png_set_IHDR(png, info, p.width, height, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            break;
        case Kind::Grey:
            png_set_IHDR(png, info, p.width, height, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            break;
        case Kind::Palette: {
            png_set_IHDR(png, info, p.width, height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            std::vector<png_color> colors;
            for (const auto& c : p.palette) colors.push_back({c.red, c.green, c.blue});
            // A palette PNG must have a PLTE chunk with at least one entry.
            if (colors.empty()) colors.push_back({0, 0, 0});
            png_set_PLTE(png, info, colors.data(), static_cast<int>(colors.size()));
            break;
        }
        // Only RGB arrives here, since toPlain has already refused the unknown kind.
        default:
            png_set_IHDR(png, info, p.width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            break;
    }
    png_write_info(png, info);
    for (const auto& r : p.rows) png_write_row(png, const_cast<png_bytep>(r.data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}
#endif

// The PNM kind a format gives the section's pixels: 4 (PBM), 5 (PGM), 6
// (PPM), or 0 when that format cannot hold them.
int pnmKind(Kind kind, Format format) {
    // Palette sections count as 6, because their colours can only be kept as RGB triples.
    const int natural = kind == Kind::BiLevel ? 4 : kind == Kind::Grey ? 5 : 6;
    switch (format) {
        case Format::Pbm: return natural == 4 ? 4 : 0;
        // Accepts 4 as well as 5: bilevel pixels are then widened to one grey byte each.
        case Format::Pgm: return natural <= 5 ? 5 : 0;
        case Format::Ppm: return 6;
        default: return natural;
    }
}

// A plain row as 8-bit grey (bilevel: 0 or 255) or as RGB.
std::vector<uint8_t> widened(const Plain& p, const std::vector<uint8_t>& r, int pnm) {
    std::vector<uint8_t> grey;
    if (p.kind == Kind::BiLevel) {
        grey.resize(p.width);
        // Pixel x sits in byte x / 8, highest bit first: x = 10 is bit 5 of byte 1.
        for (uint32_t x = 0; x < p.width; ++x) grey[x] = (r[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
    } else if (p.kind == Kind::Grey) {
        grey = r;
    }
    // A palette section never comes with pnm 5, as pnmKind returns 0 for that pair, so an empty
    // `grey` is not returned for it.
    if (pnm == 5 || p.kind == Kind::Rgb) return p.kind == Kind::Rgb ? r : grey;
    std::vector<uint8_t> o(size_t(p.width) * 3, 0);
    for (uint32_t x = 0; x < p.width && x < r.size(); ++x) {
        if (p.kind == Kind::Palette) {
            // An index with no palette entry keeps the zeros `o` was filled with and comes out
            // black.
            if (r[x] < p.palette.size()) {
                o[3 * x] = p.palette[r[x]].red;
                o[3 * x + 1] = p.palette[r[x]].green;
                o[3 * x + 2] = p.palette[r[x]].blue;
            }
        } else {
            o[3 * x] = o[3 * x + 1] = o[3 * x + 2] = grey[x];
        }
    }
    return o;
}

const char* kindName(Kind k) {
    switch (k) {
        case Kind::BiLevel: return "bilevel";
        case Kind::Grey: return "grey";
        case Kind::Palette: return "palette";
        case Kind::Rgb: return "rgb";
        default: return "unknown";
    }
}

bool writePnm(FILE* out, const Plain& p, Format format, std::string* error) {
    const uint32_t height = static_cast<uint32_t>(p.rows.size());
    const int pnm = pnmKind(p.kind, format);
    if (pnm == 0) {
        *error = std::string("a ") + kindName(p.kind) + " section is not written as " +
                 (format == Format::Pbm ? "PBM (bilevel only)" : "PGM (bilevel and grey only)") +
                 "; use pnm, ppm or png";
        return false;
    }
    if (pnm == 4) {
        // PBM has 1 for black.
        std::fprintf(out, "P4\n%u %u\n", p.width, height);
        for (const auto& r : p.rows) {
            std::vector<uint8_t> o(r.size());
            // The unused bits at the end of a row are flipped too, which does no harm because PBM
            // readers ignore them.
            for (size_t i = 0; i < r.size(); ++i) o[i] = static_cast<uint8_t>(~r[i]);
            std::fwrite(o.data(), 1, o.size(), out);
        }
    } else {
        // The maximum of 255 makes each sample a single byte, matching what widened returns.
        std::fprintf(out, "P%d\n%u %u\n255\n", pnm, p.width, height);
        for (const auto& r : p.rows) {
            const std::vector<uint8_t> o = widened(p, r, pnm);
            std::fwrite(o.data(), 1, o.size(), out);
        }
    }
    // The stream's error flag stays set once a write fails, so one test here covers the writes
    // above.
    return std::ferror(out) == 0;
}

}  // namespace

// Goes by the flags alone, so a section can have a kind name here and still be refused by toPlain
// for its depth.
std::string pixelKind(const BitmapHeader& h) { return kindName(kindOf(h)); }

// Matches exact lower-case names and leaves `*format` untouched when none fits.
bool formatNamed(const std::string& name, Format* format) {
    static const std::pair<const char*, Format> names[] = {
        {"png", Format::Png}, {"pnm", Format::Pnm}, {"pbm", Format::Pbm}, {"pgm", Format::Pgm}, {"ppm", Format::Ppm}};
    for (const auto& [n, f] : names) {
        if (name == n) {
            *format = f;
            return true;
        }
    }
    return false;
}

bool formatOfSuffix(const std::string& path, Format* format) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "a.png/scan" has no suffix.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    std::string suffix = path.substr(dot + 1);
    // Lower-cased because formatNamed is case-sensitive, so ".PNG" works too. The cast to unsigned
    // char is needed as tolower is undefined for negative values other than EOF.
    for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return formatNamed(suffix, format);
}

std::string extensionFor(const tjhost::SectionResult& s, Format format) {
    if (format == Format::Png) return ".png";
    const int pnm = pnmKind(kindOf(s.header), format);
    // The final ".pnm" stands for a pair pnmKind rejects, such as palette pixels as PGM, which
    // writePnm refuses to write.
    return pnm == 4 ? ".pbm" : pnm == 5 ? ".pgm" : pnm == 6 ? ".ppm" : ".pnm";
}

bool writeImage(FILE* out, const tjhost::SectionResult& section, size_t rows, const WriteSettings& settings,
                std::string* error) {
    Plain p;
    if (!toPlain(section, rows, &p, error)) return false;
    // Reached when the caller asks for 0 rows, the section delivered none or the width is 0. It is
    // tested before either writer runs, so nothing has gone to the stream yet.
    if (p.width == 0 || p.rows.empty()) {
        *error = "no rows";
        return false;
    }
    if (settings.format != Format::Png) return writePnm(out, p, settings.format, error);
#ifdef TJ_HAVE_PNG
    return writePng(out, p, settings.pngLevel, error);
#else
    *error = "built without PNG support";
    return false;
#endif
}

}  // namespace tjconvert
