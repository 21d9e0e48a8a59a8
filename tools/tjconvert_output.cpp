/*
 * Turns delivered rows into image files. Rows arrive in the layout the
 * bitmap header announced; files get top row first, bilevel and grey with
 * 0 meaning black, grey of 4 or 6 bits scaled to 8, palette indices kept.
 */
#include "tools/tjconvert_output.h"

#include <algorithm>
#include <cstring>
#include <vector>

#ifdef TJ_HAVE_PNG
#include <png.h>
#endif

namespace tjconvert {

namespace {

// Decides packing, inversion and file format for a section. It follows the header's flags alone,
// so a kind says nothing yet about whether the bit depth is one that can be written.
enum class Kind { BiLevel, Grey, Palette, Rgb, Unknown };

// The order of the tests matters when several flags are set: bilevel wins over palette, palette
// over RGB, and grey comes last.
Kind kindOf(const BitmapHeader& h) {
    if (h.flags & kBitmapBiLevel) return Kind::BiLevel;
    if (h.flags & kBitmapPaletted) return Kind::Palette;
    if (h.flags & kBitmapRgb24) return Kind::Rgb;
    if (h.flags & kBitmapGreyScale) return Kind::Grey;
    return Kind::Unknown;
}

// Reads the x-th sample of a packed row, most significant bit first. With 6 bits, sample 1 covers
// bits 6 to 11: the last two of byte 0, then the first four of byte 1. Bits past the end of a
// short row count as 0.
uint32_t sampleAt(const std::vector<uint8_t>& row, uint32_t x, uint32_t bits) {
    // Widened before multiplying, so a large x cannot wrap the bit position.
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
    std::vector<std::vector<uint8_t>> rows;
    std::vector<tjhost::PaletteColor> palette;
    uint32_t paletteBits = 8;
};

// Appends to p->rows, so it expects a fresh Plain. Each case sets ok only after checking the bit
// depth; breaking out early leads to the shared error below. Every output row gets the full length
// for its width, whatever length was delivered, and the writers rely on that.
bool toPlain(const tjhost::SectionResult& s, Plain* p, std::string* error) {
    const BitmapHeader& h = s.header;
    p->kind = kindOf(h);
    p->width = h.width;
    // Applies to bilevel and grey only; palette indices and RGB are copied as they are.
    const bool whiteIsZero = h.flags & kBitmapWhiteIsZero;
    const uint32_t bits = h.bitsPerPixel;
    bool ok = false;
    switch (p->kind) {
        case Kind::BiLevel:
            if (bits != 1) break;
            for (const auto& r : s.rows) {
                // Rounds up to whole bytes, so a width of 10 takes 2. Bytes a short row lacks stay
                // 0, which is black here.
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
            for (const auto& r : s.rows) {
                std::vector<uint8_t> o(h.width);
                for (uint32_t x = 0; x < h.width; ++x) {
                    uint32_t v = sampleAt(r, x, bits);
                    // Inverted at the original depth, before scaling. A missing sample, read as 0,
                    // therefore turns white in a white-is-zero section.
                    if (whiteIsZero) v = max - v;
                    // Adding max / 2 rounds to nearest: a 6-bit 20 gives (5100 + 31) / 63 = 81,
                    // where plain division would give 80. At 8 bits the value is unchanged.
                    o[x] = static_cast<uint8_t>((v * 255 + max / 2) / max);
                }
                p->rows.push_back(std::move(o));
            }
            ok = true;
            break;
        }
        case Kind::Palette:
            if (bits == 0 || bits > 8) break;
            for (const auto& r : s.rows) {
                std::vector<uint8_t> o(h.width);
                for (uint32_t x = 0; x < h.width; ++x) o[x] = static_cast<uint8_t>(sampleAt(r, x, bits));
                p->rows.push_back(std::move(o));
            }
            p->palette = s.palette;
            // Indices are single bytes and a PNG palette holds at most 256 entries.
            if (p->palette.size() > 256) p->palette.resize(256);
            ok = true;
            break;
        case Kind::Rgb:
            if (bits != 24) break;
            for (const auto& r : s.rows) {
                std::vector<uint8_t> o(size_t(h.width) * 3, 0);
                // Surplus bytes of a long row are dropped; the missing end of a short one stays
                // black.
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
    if (h.flags & kBitmapBottomUpRows) std::reverse(p->rows.begin(), p->rows.end());
    return true;
}

#ifdef TJ_HAVE_PNG
bool writePng(FILE* out, const Plain& p, std::string* error) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // Also covers the case where only the info struct failed, so the write struct is still
    // released.
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        *error = "out of memory";
        return false;
    }
    // libpng reports errors by jumping back here, so this must come before the calls below that
    // can fail.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        *error = "PNG write failed";
        return false;
    }
    png_init_io(png, out);
    // Reproducible files: no time stamp, fixed compression settings.
    png_set_compression_level(png, 6);
    // Counted from the rows delivered, not taken from the header, so the announced height always
    // matches the data.
    const uint32_t height = static_cast<uint32_t>(p.rows.size());
    switch (p.kind) {
        case Kind::BiLevel:
            // In one-bit PNG grey 1 is white, as in Plain, so rows go out unchanged.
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
            // libpng refuses an empty palette for this colour type, so one black entry stands in.
            if (colors.empty()) colors.push_back({0, 0, 0});
            png_set_PLTE(png, info, colors.data(), static_cast<int>(colors.size()));
            break;
        }
        default:
            png_set_IHDR(png, info, p.width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                         PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
            break;
    }
    // Size and palette must be set by now, since this writes them ahead of the pixels.
    png_write_info(png, info);
    // libpng gets no row length and reads as many bytes as the width implies.
    for (const auto& r : p.rows) png_write_row(png, const_cast<png_bytep>(r.data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}
#endif

bool writePnm(FILE* out, const Plain& p, std::string* error) {
    const uint32_t height = static_cast<uint32_t>(p.rows.size());
    switch (p.kind) {
        case Kind::BiLevel:
            // PBM has 1 for black.
            std::fprintf(out, "P4\n%u %u\n", p.width, height);
            for (const auto& r : p.rows) {
                std::vector<uint8_t> o(r.size());
                // 0xF0, four white pixels then four black, becomes 0x0F.
                for (size_t i = 0; i < r.size(); ++i) o[i] = static_cast<uint8_t>(~r[i]);
                std::fwrite(o.data(), 1, o.size(), out);
            }
            break;
        case Kind::Grey:
            std::fprintf(out, "P5\n%u %u\n255\n", p.width, height);
            for (const auto& r : p.rows) std::fwrite(r.data(), 1, r.size(), out);
            break;
        case Kind::Palette:
            std::fprintf(out, "P6\n%u %u\n255\n", p.width, height);
            for (const auto& r : p.rows) {
                std::vector<uint8_t> o(r.size() * 3, 0);
                for (size_t x = 0; x < r.size(); ++x) {
                    // An index beyond the palette stays black.
                    if (r[x] < p.palette.size()) {
                        o[3 * x] = p.palette[r[x]].red;
                        o[3 * x + 1] = p.palette[r[x]].green;
                        o[3 * x + 2] = p.palette[r[x]].blue;
                    }
                }
                std::fwrite(o.data(), 1, o.size(), out);
            }
            break;
        case Kind::Rgb:
            std::fprintf(out, "P6\n%u %u\n255\n", p.width, height);
            for (const auto& r : p.rows) std::fwrite(r.data(), 1, r.size(), out);
            break;
        default:
            *error = "pixel layout not written";
            return false;
    }
    // The error flag sticks, so one check covers all the writes above. The stream is left open for
    // the caller.
    return std::ferror(out) == 0;
}

}  // namespace

std::string pixelKind(const BitmapHeader& h) {
    switch (kindOf(h)) {
        case Kind::BiLevel: return "bilevel";
        case Kind::Grey: return "grey";
        case Kind::Palette: return "palette";
        case Kind::Rgb: return "rgb";
        default: return "unknown";
    }
}

// Must agree with writePnm: palette sections are expanded to RGB there, hence .ppm.
std::string extensionFor(const tjhost::SectionResult& s, Format format) {
    if (format == Format::Png) return ".png";
    switch (kindOf(s.header)) {
        case Kind::BiLevel: return ".pbm";
        case Kind::Grey: return ".pgm";
        default: return ".ppm";
    }
}

bool writeImage(FILE* out, const tjhost::SectionResult& section, Format format, std::string* error) {
    Plain p;
    // Conversion comes first, so a refused layout leaves the stream untouched.
    if (!toPlain(section, &p, error)) return false;
    // PNG does not allow a zero width or height.
    if (p.width == 0 || p.rows.empty()) {
        *error = "no rows";
        return false;
    }
    if (format == Format::Pnm) return writePnm(out, p, error);
#ifdef TJ_HAVE_PNG
    return writePng(out, p, error);
#else
    *error = "built without PNG support";
    return false;
#endif
}

}  // namespace tjconvert
