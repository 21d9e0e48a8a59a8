/*
 * tjconvert: the command-line host. Loads the filter once, opens each file
 * with the type its first bytes show (or --type), and converts, reports or
 * checks the positions of its sections. With -j N, N worker threads each
 * drive their own filter instance; what is printed keeps the file order.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/decode.h"
#include "host/driver.h"
#include "host/file_handle.h"
#include "host/nebo_ut.h"
#include "tools/tjconvert_output.h"

namespace {

constexpr const char* kVersion = "0.2.0";
// The filter's status for a file not of the announced type, which is also
// what a file of no known type is reported with.
constexpr int kStatusBadStreamShown = -2;

// Convert is the default. --info and --verify-positions each overwrite the mode as they are
// parsed, so the later of the two on a command line wins; main turns a plain --verify into Info.
enum class Mode { Convert, Info, VerifyPositions };

// Where converted sections go (-o).
enum class Target {
    Directory,  // DIR/<stem>-<section>.<ext>
    File,       // exactly this file: one section
    Pattern,    // a name with %d, the section number
    Stdout,     // "-": one section
};

// parseArguments fills this in command-line order; main and checkTargets then settle what depends
// on several options together, such as the mode, the target and the write format. From runAll on
// it is const and the worker threads share it by reference, so nothing may change it while they
// run.
struct Options {
    Mode mode = Mode::Convert;
    bool verify = false;  // --info decodes every row
    bool json = false;
    bool quiet = false;
    uint16_t forcedType = 0;
    uint32_t rowsPerRead = 0;
    uint32_t every = 7;
    // Zero means that -j was not given, and runAll then asks for the number of cores.
    uint32_t jobs = 0;
    uint32_t section = 0;  // 1-based; 0 for all
    std::string output = ".";
    bool outputGiven = false;
    // Not set by an option of its own: checkTargets derives it from the text in output and from
    // what exists on disk.
    Target target = Target::Directory;
    tjconvert::WriteSettings write;
    bool formatGiven = false;
    std::string filterPath;
    bool showVersion = false;
    // Kept in the order given, repeats included; main hands the entries to UTSetGlobalOption in
    // that order.
    std::vector<UTOption> hostOptions;  // set for every stream of the run
    std::vector<std::string> files;
};

// ---- the options ---------------------------------------------------------
// One entry an option: its names, the name of its value (null for a flag),
// its help line and what it does. Adding an option is adding an entry.

using Apply = bool (*)(Options&, const std::string& value, std::string* error);

// The apply functions are lambdas without captures, which is what lets them convert to a plain
// function pointer. A flag gets an empty value. Returning false requires a message in *error,
// because parseArguments prints it and ends the program.
struct OptionSpec {
    const char* name;   // long name, without "--"
    char shortName;     // or 0
    const char* value;  // the value's name in the help; null: a flag
    const char* help;
    Apply apply;
};

// Takes decimal digits alone, so a sign, a space or a hex prefix is refused. The limit of ten
// digits keeps stoull from throwing on overflow, and the range test drops what does not fit 32
// bits: 4294967295 passes, 4294967296 does not. *out is untouched on failure.
bool parseCount(const std::string& s, uint32_t* out) {
    if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos) return false;
    const unsigned long long v = std::stoull(s);
    if (v > 0xFFFFFFFFull) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// parseCount accepts 0, hence the second test. For "0" *out has already become 0 when false is
// returned, which does no harm because the caller ends the program on false.
bool positive(const std::string& v, uint32_t* out, const char* what, std::string* error) {
    if (parseCount(v, out) && *out != 0) return true;
    *error = std::string(what) + " takes a positive number, not '" + v + "'";
    return false;
}

// findOption and usage both walk this table from the front, so its order is also the order of the
// help. Help texts that run over one line carry their own line breaks and indent.
const OptionSpec kOptions[] = {
    {"output", 'o', "TARGET", "a folder (default .), a file such as photo.png, a pattern\n"
                              "                         with %d such as page-%d.png, or - for standard output",
     [](Options& o, const std::string& v, std::string* e) {
         // The comma expression stores the message and then yields false, so an entry can fail in
         // one statement; entries ending in ", true" succeed the same way.
         if (v.empty()) return *e = "-o takes a file or folder name", false;
         o.output = v;
         o.outputGiven = true;
         return true;
     }},
    {"format", 0, "FORMAT", "png (default), pnm (PBM, PGM or PPM as the pixels need),\n"
                            "                         pbm, pgm or ppm; else the -o file's suffix",
     [](Options& o, const std::string& v, std::string* e) {
         if (!tjconvert::formatNamed(v, &o.write.format))
             return *e = "unknown format '" + v + "' (png, pnm, pbm, pgm, ppm)", false;
         o.formatGiven = true;
         return true;
     }},
    {"png-level", 0, "N", "PNG compression level, 0 (fastest) to 9 (smallest); 6",
     [](Options& o, const std::string& v, std::string* e) {
         uint32_t n = 0;
         // parseCount has refused a minus sign by now, so the upper bound is the one limit left to
         // test.
         if (!parseCount(v, &n) || n > 9) return *e = "--png-level takes 0 to 9, not '" + v + "'", false;
         o.write.pngLevel = static_cast<int>(n);
         return true;
     }},
    {"section", 0, "K", "convert (or report) section K only, counted from 1",
     [](Options& o, const std::string& v, std::string* e) { return positive(v, &o.section, "--section", e); }},
    {"jobs", 'j', "N", "convert N files at once (default: the number of cores)",
     [](Options& o, const std::string& v, std::string* e) { return positive(v, &o.jobs, "-j", e); }},
    {"quiet", 'q', nullptr, "print only failures",
     [](Options& o, const std::string&, std::string*) { return o.quiet = true; }},
    {"info", 0, nullptr, "report each file's sections from their headers (no pixel\n"
                         "                         is decoded) instead of converting",
     [](Options& o, const std::string&, std::string*) { return o.mode = Mode::Info, true; }},
    {"verify", 0, nullptr, "with --info: decode every row, report the rows and any damage",
     [](Options& o, const std::string&, std::string*) { return o.verify = true; }},
    {"json", 0, nullptr, "with --info: a JSON array, one object per file",
     [](Options& o, const std::string&, std::string*) { return o.json = true; }},
    {"verify-positions", 0, nullptr, "check that every saved position can be returned to",
     [](Options& o, const std::string&, std::string*) { return o.mode = Mode::VerifyPositions, true; }},
    {"every", 0, "K", "with --verify-positions: a position every K rows (7)",
     [](Options& o, const std::string& v, std::string* e) { return positive(v, &o.every, "--every", e); }},
    {"type", 0, "TYPE", "read every file as tiff, eps (TIFF behind an EPS header) or jfif",
     [](Options& o, const std::string& v, std::string* e) {
         static const std::pair<const char*, uint16_t> types[] = {
             {"tiff", kFileTypeTiff}, {"eps", kFileTypeTiffBehindHeader}, {"jfif", kFileTypeJfif}};
         // The names must match exactly, case included. The id stored here replaces detection in
         // processFile, where a forcedType of 0 means that the first bytes decide.
         for (const auto& [name, id] : types)
             if (v == name) return o.forcedType = id, true;
         return *e = "unknown type '" + v + "' (tiff, eps, jfif)", false;
     }},
    {"rows-per-read", 0, "N", "ask the filter to stop after every N rows",
     [](Options& o, const std::string& v, std::string* e) {
         // Goes to parseCount rather than positive(), so 0 is accepted and equals the field's
         // default.
         if (parseCount(v, &o.rowsPerRead)) return true;
         return *e = "--rows-per-read takes a whole number, not '" + v + "'", false;
     }},
    {"reduce", 0, "N", "deliver every section at 1/N of its size each way (N 2, 4 or 8):\n"
                       "                         a preview (host option 273251)",
     [](Options& o, const std::string& v, std::string* e) {
         if (v != "2" && v != "4" && v != "8") return *e = "--reduce takes 2, 4 or 8, not '" + v + "'", false;
         // The value is one of three single digits here, so subtracting '0' gives the number: '4'
         // - '0' is 4. A second --reduce adds another entry instead of replacing the first.
         o.hostOptions.push_back({kOptionReduction, uint32_t(v[0] - '0')});
         return true;
     }},
    {"refuse-lzw", 0, nullptr, "set the host option that refuses LZW images",
     [](Options& o, const std::string&, std::string*) {
         o.hostOptions.push_back({kOptionRefuseLzw, 1});
         return true;
     }},
    {"refuse-jfif", 0, nullptr, "set the host option that refuses JFIF files",
     [](Options& o, const std::string&, std::string*) {
         o.hostOptions.push_back({kOptionRefuseJfif, 1});
         return true;
     }},
    {"fax-photometric", 0, nullptr,
     "show fax images by their PhotometricInterpretation, as libtiff does (host option)",
     [](Options& o, const std::string&, std::string*) {
         o.hostOptions.push_back({kOptionFaxPhotometric, 1});
         return true;
     }},
    {"filter", 0, "PATH", "load this filter library",
     [](Options& o, const std::string& v, std::string*) { return o.filterPath = v, true; }},
    {"version", 0, nullptr, "print the versions of tjconvert and of the filter",
     [](Options& o, const std::string&, std::string*) { return o.showVersion = true; }},
    {"help", 'h', nullptr, "print this help",
     [](Options&, const std::string&, std::string*) { return true; }},
};

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: tjconvert [options] FILE...\n"
                 "Converts every section (image) of TIFF and JFIF files to PNG or PNM images:\n"
                 "by default ./<file stem>-<section>.png. FILE - reads standard input; -- ends\n"
                 "the options; --name=value and --name value both work.\n");
    for (const OptionSpec& s : kOptions) {
        // An option without a letter gets four spaces, the width of "-o, ", so that the long names
        // line up.
        std::string names = s.shortName ? std::string("-") + s.shortName + ", " : std::string("    ");
        names += std::string("--") + s.name;
        if (s.value) names += std::string(" ") + s.value;
        // Names are padded to 23 characters after an indent of two. A longer list than 22 would
        // leave no gap, so its help moves to the next line, indented to the same column; "
        // --verify-positions" has exactly 22 and stays on one line.
        std::fprintf(out, "  %-23s%s%s\n", names.c_str(), names.size() > 22 ? "\n                         " : "",
                     s.help);
    }
    std::fprintf(out,
                 "Two files that would write the same names (the same stem into one folder) are\n"
                 "refused before anything is converted.\n"
                 "exit status: 0 success, 1 a file or section failed or is damaged, 2 usage error\n");
}

// Callers rely on this not returning: parseArguments, for one, dereferences the option right after
// the null test that ends here. The calls are all made before runAll starts its threads, so exit
// never runs beside a worker.
[[noreturn]] void usageError(const std::string& message) {
    std::fprintf(stderr, "tjconvert: %s\n", message.c_str());
    std::fprintf(stderr, "Try 'tjconvert --help'.\n");
    std::exit(2);
}

// A nonzero shortName searches by letter and ignores the name; zero searches by the whole long
// name, without abbreviations. Entries with no letter hold 0 and so cannot match a letter search.
// Null means unknown.
const OptionSpec* findOption(const std::string& name, char shortName) {
    for (const OptionSpec& s : kOptions)
        if ((shortName && s.shortName == shortName) || (!shortName && name == s.name)) return &s;
    return nullptr;
}

// One pass from left to right, applying each option as it is met, so a later option overwrites an
// earlier one that sets the same field. Files and options may be mixed until "--".
Options parseArguments(int argc, char** argv) {
    Options opt;
    bool optionsEnd = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // The test for an empty argument comes before a[0] is looked at. A lone "-" counts as a
        // file, standard input, and so never reaches the short-option branch, which can therefore
        // read a[1].
        if (optionsEnd || a == "-" || a.empty() || a[0] != '-') {
            opt.files.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnd = true;
            continue;
        }
        const OptionSpec* option = nullptr;
        std::string value;
        bool haveValue = false;
        std::string shown;  // the option as the user wrote it
        if (a.compare(0, 2, "--") == 0) {
            const size_t eq = a.find('=');
            shown = a.substr(0, eq);
            // For "--jobs=4" the '=' is at 6, so the name is the 4 characters from 2, "jobs", and
            // the value is what follows the '='. Without '=' both substr calls run to the end of
            // the argument.
            option = findOption(a.substr(2, eq == std::string::npos ? std::string::npos : eq - 2), 0);
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
                haveValue = true;
            }
            if (option && !option->value && haveValue) usageError(shown + " takes no value");
        } else {
            shown = a.substr(0, 2);
            // Text stuck to the letter is its value: "-j4" gives the option 'j' and the value "4".
            // For a flag such text makes the whole argument unknown, so "-qh" is refused.
            option = findOption("", a[1]);
            if (option && a.size() > 2) {
                if (!option->value) option = nullptr;  // no bundled flags
                else value = a.substr(2), haveValue = true;
            }
        }
        if (!option) usageError("unknown option '" + a + "'");
        if (option->value && !haveValue) {
            if (i + 1 >= argc) usageError(shown + " needs a value (" + option->value + ")");
            // The next argument is taken whatever it looks like, which is what makes "-o -" work;
            // the increment keeps the loop from reading it again as a file or an option.
            value = argv[++i];
        }
        // Help acts as soon as it is reached: mistakes before it on the command line are reported
        // instead, while arguments after it are not looked at.
        if (option->shortName == 'h') {
            usage(stdout);
            std::exit(0);
        }
        std::string error;
        if (!option->apply(opt, value, &error)) usageError(error);
    }
    return opt;
}

// ---- names ---------------------------------------------------------------

void appendf(std::string* s, const char* fmt, ...) {
    // One call adds at most 1023 characters, as vsnprintf stops at the size of the buffer. Text
    // that can grow without limit, such as the JSON of a section, is joined with += instead.
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    *s += buf;
}

// The name output files take after an input: standard input is "stdin".
std::string stemOf(const std::string& path) {
    if (path == "-") return "stdin";
    size_t slash = path.find_last_of('/');
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    size_t dot = base.find_last_of('.');
    // Only the last suffix goes: "in/scan.v2.tif" gives "scan.v2". A dot in first place is part of
    // the name, so ".tif" stays whole rather than leaving an empty stem.
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

std::string shownName(const std::string& path) { return path == "-" ? "standard input" : path; }

std::string jsonString(const std::string& s) {
    std::string o = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            o += '\\';
            o += static_cast<char>(c);
        } else if (c < 0x20) {
            char b[8];
            std::snprintf(b, sizeof b, "\\u%04x", c);
            o += b;
        } else {
            o += static_cast<char>(c);
        }
    }
    return o + "\"";
}

// DIR/NAME, with one slash between them however DIR ends.
std::string inDirectory(const std::string& dir, const std::string& name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The pattern with every %d replaced by the number (%% is one %).
std::string fromPattern(const std::string& pattern, size_t number) {
    // The loop steps over the second character of each pair, so the 'd' in "%%d" is not read as a
    // number mark. With number 3, "page-%d-50%%.png" gives "page-3-50%.png". Any other '%' is
    // copied, though checkTargets has refused such patterns before.
    std::string o;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'd') {
            o += std::to_string(number);
            ++i;
        } else if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') {
            o += '%';
            ++i;
        } else {
            o += pattern[i];
        }
    }
    return o;
}

// stat follows symbolic links, so a link to a folder counts as one. A path that does not exist or
// cannot be examined gives false.
bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p: false with the reason when a part cannot be made.
bool makeDirectories(const std::string& path, std::string* error) {
    // Each prefix that ends at a slash or at the end of the path is made in turn: "a/b" gives "a",
    // then "a/b". Starting at 1 keeps the leading slash of an absolute path from giving an empty
    // part. Parts already made stay when a later one fails.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at < path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            *error = "cannot make " + part + ": " + std::strerror(errno);
            return false;
        }
        // EEXIST is also what mkdir reports when a plain file has the name, so the part is checked
        // to be a folder before going deeper.
        if (!isDirectory(part)) {
            *error = "cannot make " + path + ": " + part + " is not a folder";
            return false;
        }
    }
    return true;
}

// ---- the header of the file, for the report ---------------------------------

uint32_t readU32(const uint8_t* p, bool bigEndian) {
    // The casts come before the shifts because a byte is promoted to signed int, and a value from
    // 0x80 up shifted by 24 would not fit it. The bytes 08 00 00 00 read as 8 in little-endian
    // order.
    return bigEndian ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
                     : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}

// The result holds what was really read: shorter than n near the end of the file, empty when the
// seek or the read fails. Callers test the size before indexing. The file's position is moved and
// not put back.
std::vector<uint8_t> readAt(tjhost::FileHandle& f, uint32_t offset, uint32_t n) {
    std::vector<uint8_t> b(n);
    uint32_t got = 0;
    if (f.seek(0, offset) != 0 || f.read(b.data(), n, &got) != 0) got = 0;
    b.resize(got);
    return b;
}

bool hasEpsHeader(const std::vector<uint8_t>& head) {
    return head.size() >= 4 && head[0] == 0xC5 && head[1] == 0xD0 && head[2] == 0xD3 && head[3] == 0xC6;
}

// The first IFD offset as the TIFF header states it (behind the leading
// header for EPS files; 8 bytes in BigTIFF, reported when below 4 GiB).
bool firstIfdOffset(tjhost::FileHandle& f, const std::vector<uint8_t>& head, uint16_t type, uint32_t* out) {
    // A leading EPS header keeps the position of its TIFF part as a little-endian number at byte
    // 20. When the type was forced but the file opens with II or MM, it is a bare TIFF and the
    // start stays 0. The offset given back is the stored number, without this start added.
    uint32_t start = 0;
    if (type == kFileTypeTiffBehindHeader && head.size() >= 24 && !(head[0] == 'M' && head[1] == 'M') &&
        !(head[0] == 'I' && head[1] == 'I'))
        start = readU32(&head[20], false);
    const std::vector<uint8_t> b = readAt(f, start, 16);
    // Eight bytes are a whole classic header: byte order, version and offset. A BigTIFF header
    // needs all 16, which is tested once the version is known.
    if (b.size() < 8) return false;
    const uint8_t* h = b.data();
    if (!((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M'))) return false;
    const bool big = h[0] == 'M';
    const uint32_t version = big ? (uint32_t(h[2]) << 8 | h[3]) : (uint32_t(h[3]) << 8 | h[2]);
    if (version == 43) {
        // BigTIFF: the 8-byte offset after the offset size and a zero word.
        if (b.size() < 16) return false;
        // The 8-byte offset lies at bytes 8 to 15. Its high half comes first in big-endian files
        // and second in little-endian ones, so the two halves swap places; a nonzero high half
        // cannot be given in 32 bits.
        const uint32_t high = readU32(h + (big ? 8 : 12), big);
        if (high != 0) return false;
        *out = readU32(h + (big ? 12 : 8), big);
        return true;
    }
    *out = readU32(h + 4, big);
    return true;
}

// ---- reporting -------------------------------------------------------------

// What a status means, as "status S: text"; a section that failed without a
// status (only an error report) is shown as status -1, without a meaning.
std::string failureText(int16_t status) {
    // statusMeaning may give null, in which case the number stands alone, without the colon.
    char line[200];
    const char* t = status != 0 ? tjhost::statusMeaning(status) : nullptr;
    std::snprintf(line, sizeof line, "status %d%s%s", status != 0 ? status : -1, t ? ": " : "", t ? t : "");
    return line;
}

std::string statusMeaningOrEmpty(int16_t status) {
    const char* t = status != 0 ? tjhost::statusMeaning(status) : nullptr;
    return t ? t : "the filter reported an error";
}

// What the header's flags say of the alpha sample, when rows carry one.
const char* alphaKind(const BitmapHeader& h) {
    // Null is a usual answer here, not an error: the callers leave the alpha out of their text
    // then.
    if (!(h.flags & kBitmapAlpha)) return nullptr;
    return (h.flags & kBitmapAlphaPremultiplied) ? "premultiplied" : "unassociated";
}

// What the section stores, from the header's reserved words (host option
// kOptionDescribeStored), by the names TIFF gives its fields' values.
struct StoredKind {
    // With filled false the other members are just zeros and mean nothing, so storedText and
    // storedJson test it first and return an empty string.
    bool filled = false, jfif = false;
    uint32_t compression = 0, photometric = 0, bits = 0, samples = 0;
    uint32_t sampleFormat = 0, planar = 0, predictor = 0, extra = 0, jpegColours = 0;
    bool progressive = false;
};

StoredKind storedKindOf(const BitmapHeader& h) {
    StoredKind k;
    k.filled = (h.reserved[2] & kStoredKindFilled) != 0;
    if (!k.filled) return k;
    // The words are packed fields. 0x00010005 in the first gives compression 5 and photometric 1;
    // 0x00010010 in the second gives 16 bits and 1 sample; the low bits 0x2101 in the third give
    // sample format 1, planar 1 and predictor 2. That is the LZW example shown above storedText.
    k.compression = h.reserved[0] & 0xFFFFu;
    k.photometric = h.reserved[0] >> 16;
    k.bits = h.reserved[1] & 0xFFFFu;
    k.samples = h.reserved[1] >> 16;
    k.sampleFormat = h.reserved[2] & 0xFFu;
    k.planar = (h.reserved[2] >> 8) & 0xFu;
    k.predictor = (h.reserved[2] >> 12) & 0xFu;
    k.extra = (h.reserved[2] >> 16) & 0xFFu;
    k.jpegColours = (h.reserved[2] >> 24) & 0xFu;
    k.progressive = (h.reserved[2] & kStoredJpegProgressive) != 0;
    // TIFF has no compression 0, so that value is free to mark a section of a JFIF file, for which
    // the TIFF fields are left out of the reports.
    k.jfif = k.compression == 0;
    return k;
}

std::string numbered(const char* what, uint32_t value) { return std::string(what) + " " + std::to_string(value); }

// Deflate has two numbers in use, 8 and 32946, and the second keeps its number in the name so that
// a report tells them apart. A value not listed is shown as it is: 99 gives "compression 99".
std::string compressionName(uint32_t c) {
    switch (c) {
        case 1: return "uncompressed";
        case 2: return "CCITT modified Huffman";
        case 3: return "CCITT T.4";
        case 4: return "CCITT T.6";
        case 5: return "LZW";
        case 6: return "old-style JPEG";
        case 7: return "JPEG";
        case 8: return "Deflate";
        case 32946: return "Deflate (32946)";
        case 32773: return "PackBits";
        case 32766: return "NeXT";
        case 32809: return "ThunderScan";
        case 34676: return "SGILog";
        case 34677: return "SGILog24";
        case 34925: return "LZMA";
        case 50000: return "ZSTD";
        case 50001: return "WebP";
        case 34661: return "JBIG";
        case 34712: return "JPEG 2000";
        case 34887: return "LERC";
        default: return numbered("compression", c);
    }
}

std::string photometricName(uint32_t p) {
    switch (p) {
        case 0: return "WhiteIsZero";
        case 1: return "BlackIsZero";
        case 2: return "RGB";
        case 3: return "palette";
        case 4: return "transparency mask";
        case 5: return "separated (CMYK)";
        case 6: return "YCbCr";
        case 8: return "CIELab";
        case 9: return "ICCLab";
        case 10: return "ITULab";
        case 32844: return "LogL";
        case 32845: return "LogLuv";
        default: return numbered("photometric", p);
    }
}

std::string sampleFormatName(uint32_t f) {
    switch (f) {
        case 1: return "unsigned";
        case 2: return "signed";
        case 3: return "floating-point";
        case 4: return "untyped";
        case 5: return "complex integer";
        case 6: return "complex floating-point";
        default: return numbered("sample format", f);
    }
}

std::string planarName(uint32_t p) { return p == 2 ? "separate planes" : p == 1 ? "chunky" : numbered("planar", p); }

// "" for no predictor.
std::string predictorName(uint32_t p) {
    // TIFF's value for no prediction is 1, not 0, so a 0 here is printed as "predictor 0".
    return p == 1 ? "" : p == 2 ? "horizontal predictor" : p == 3 ? "floating-point predictor" : numbered("predictor", p);
}

// "" for no extra samples.
std::string extraName(uint32_t e) {
    // The code is TIFF's ExtraSamples value plus one, which leaves 0 free for a section without
    // extra samples. Associated alpha, 1 in TIFF, arrives as 2; the default case takes the one off
    // again before printing.
    switch (e) {
        case 0: return "";
        case 1: return "extra samples";
        case 2: return "associated alpha";
        case 3: return "unassociated alpha";
        default: return numbered("extra samples of kind", e - 1);
    }
}

// "" for data that are not JPEG.
std::string jpegName(const StoredKind& k) {
    static const char* const colours[] = {"", "grey", "YCbCr", "RGB", "CMYK", "YCCK"};
    // The code indexes the table, so the upper bound must follow the table's length when a colour
    // kind is added.
    if (k.jpegColours == 0 || k.jpegColours > 5) return "";
    return std::string(k.progressive ? "progressive " : "sequential ") + colours[k.jpegColours];
}

// "; stored: LZW, BlackIsZero, 16-bit unsigned x 1, chunky, horizontal
// predictor", or "" when the header does not say.
std::string storedText(const BitmapHeader& h) {
    const StoredKind k = storedKindOf(h);
    if (!k.filled) return "";
    if (k.jfif) return "; stored: JPEG " + jpegName(k) + ", " + std::to_string(k.bits) + "-bit x " + std::to_string(k.samples);
    std::string t = "; stored: " + compressionName(k.compression);
    // The JPEG details go in brackets after the compression, and stay away for sections whose data
    // are not JPEG.
    if (!jpegName(k).empty()) t += " (" + jpegName(k) + ")";
    t += ", " + photometricName(k.photometric) + ", " + std::to_string(k.bits) + "-bit " +
         sampleFormatName(k.sampleFormat) + " x " + std::to_string(k.samples) + ", " + planarName(k.planar);
    // Both names can be empty, and skipping those avoids a stray comma at the end of the line.
    for (const std::string& more : {predictorName(k.predictor), extraName(k.extra)})
        if (!more.empty()) t += ", " + more;
    return t;
}

std::string storedJson(const BitmapHeader& h) {
    const StoredKind k = storedKindOf(h);
    if (!k.filled) return "";
    // Starts with a comma because sectionJson appends it after members already written; an empty
    // result leaves that object valid.
    std::string o = ",\"stored\":{";
    if (k.jfif) {
        o += "\"compressionName\":\"JPEG\",";
    } else {
        appendf(&o, "\"compression\":%u,\"compressionName\":%s,\"photometric\":%u,\"photometricName\":%s,",
                k.compression, jsonString(compressionName(k.compression)).c_str(), k.photometric,
                jsonString(photometricName(k.photometric)).c_str());
        appendf(&o, "\"sampleFormat\":%s,\"planar\":%s,\"predictor\":%u,",
                jsonString(sampleFormatName(k.sampleFormat)).c_str(), jsonString(planarName(k.planar)).c_str(),
                k.predictor);
        // Written just when there are extra samples, so a reader of the JSON has to treat the key
        // as optional.
        if (k.extra != 0) appendf(&o, "\"extraSamples\":%s,", jsonString(extraName(k.extra)).c_str());
    }
    appendf(&o, "\"bitsPerSample\":%u,\"samplesPerPixel\":%u", k.bits, k.samples);
    if (!jpegName(k).empty()) appendf(&o, ",\"jpeg\":%s", jsonString(jpegName(k)).c_str());
    return o + "}";
}

// The row count is passed apart from the header because it may be smaller than the height:
// conversions and --verify show the rows kept, a plain --info shows the header's height.
std::string describe(const BitmapHeader& h, size_t rows) {
    char line[200];
    const char* alpha = alphaKind(h);
    std::snprintf(line, sizeof line, "%ux%zu %s %u bpp %ux%u dpi%s%s%s%s", h.width, rows,
                  tjconvert::pixelKind(h).c_str(), h.bitsPerPixel, h.xDpi, h.yDpi,
                  (h.flags & kBitmapBottomUpRows) ? " bottom-up" : "",
                  (h.flags & kBitmapFromFloat) ? " from floating point" : "", alpha ? " with " : "",
                  alpha ? (std::string(alpha) + " alpha").c_str() : "");
    return line;
}

// The section's failure as the one line on standard error says it (without
// the file and section): refused, or damaged at the first row not kept.
std::string faultText(const tjhost::DecodedSection& sec) {
    // The order matters: a refusal is tested first, since a row number would say nothing about a
    // section that was never decoded. goodRows counts from 0, so with 100 rows kept the text names
    // row 100, the first one lost.
    if (sec.refused) return "refused (" + failureText(sec.status) + ")";
    if (tjhost::keepsEveryRow(sec.status)) return "damaged, every row kept (" + failureText(sec.status) + ")";
    return "damaged at row " + std::to_string(sec.goodRows) + " (" + failureText(sec.status) + ")";
}

std::string sectionJson(size_t number, const tjhost::DecodedSection& sec, bool verified) {
    const BitmapHeader& h = sec.result.header;
    std::string o;
    appendf(&o, "{\"section\":%zu,\"width\":%u,\"height\":%u,\"pixelKind\":\"%s\","
                "\"bitsPerPixel\":%u,\"xDpi\":%u,\"yDpi\":%u,\"rowOrder\":\"%s\",\"paletteSize\":%zu",
            number, h.width, h.height, tjconvert::pixelKind(h).c_str(), h.bitsPerPixel, h.xDpi, h.yDpi,
            (h.flags & kBitmapBottomUpRows) ? "bottom-up" : "top-down", sec.result.palette.size());
    if (h.flags & kBitmapFromFloat) o += ",\"fromFloat\":true";
    if (const char* alpha = alphaKind(h)) appendf(&o, ",\"alpha\":\"%s\"", alpha);
    o += storedJson(h);
    // Without --verify no row was decoded and goodRows says nothing about the file, so the key is
    // left out.
    if (verified && !sec.refused) appendf(&o, ",\"rows\":%zu", sec.goodRows);
    if (sec.failed) {
        // A failure known only from an error report has status 0; it is shown as -1 here, as in
        // failureText, so that 0 never appears as the status of a failed section.
        const int16_t status = sec.status != 0 ? sec.status : -1;
        const std::string text = statusMeaningOrEmpty(sec.status);
        if (sec.refused) appendf(&o, ",\"refused\":%s", jsonString(text).c_str());
        else appendf(&o, ",\"damagedAtRow\":%zu", sec.goodRows);
        appendf(&o, ",\"status\":%d,\"statusText\":%s", status, jsonString(text).c_str());
    }
    return o + "}";
}

// ---- one file ------------------------------------------------------------------

// What one file produced, printed in file order once it is complete.
struct FileResult {
    // Workers print nothing themselves: the text for both streams waits here until runAll reaches
    // the file's turn. rc is the file's own exit status, and pixels feeds the speed shown in the
    // progress line.
    std::string out, err;
    int rc = 0;
    uint64_t pixels = 0;
};

void fail(FileResult* r, int rc, const Options& opt, const std::string& path, const std::string& reason,
          int status = 0) {
    // The reason goes to standard error in either mode. With --json an object is written too, so
    // that the array keeps one element for each file even when the file could not be opened.
    appendf(&r->err, "%s: %s\n", shownName(path).c_str(), reason.c_str());
    if (opt.json) {
        appendf(&r->out, "{\"file\":%s,\"error\":%s", jsonString(path).c_str(), jsonString(reason).c_str());
        if (status != 0)
            appendf(&r->out, ",\"status\":%d,\"statusText\":%s", status,
                    jsonString(statusMeaningOrEmpty(static_cast<int16_t>(status))).c_str());
        r->out += "}";
    }
    // The higher status wins, so a usage error, 2, is not lowered by a failure, 1.
    r->rc = std::max(r->rc, rc);
}

// The output file of a section, or "" for standard output.
std::string outputName(const Options& opt, const std::string& path, size_t number,
                       const tjhost::SectionResult& sec) {
    switch (opt.target) {
        case Target::Stdout: return "";
        case Target::File: return opt.output;
        case Target::Pattern: return fromPattern(opt.output, number);
        case Target::Directory: break;
    }
    // With the default folder, section 2 of "in/photo.tif" becomes "./photo-2" plus the extension.
    // extensionFor gets the section as well as the format, since for pnm the kind depends on the
    // pixels.
    return inDirectory(opt.output, stemOf(path)) + "-" + std::to_string(number) +
           tjconvert::extensionFor(sec, opt.write.format);
}

// Writes the rows kept of one section; false with the line to print.
bool writeSection(const Options& opt, const std::string& name, const tjhost::DecodedSection& sec,
                  std::string* error) {
    // An empty name is outputName's sign for standard output, which is neither closed nor removed
    // here.
    const bool toStdout = name.empty();
    FILE* f = toStdout ? stdout : std::fopen(name.c_str(), "wb");
    if (!f) {
        *error = std::strerror(errno);
        return false;
    }
    bool ok = tjconvert::writeImage(f, sec.result, sec.goodRows, opt.write, error);
    // fclose stands before the test of ok, so the file is closed even after a failed write. Its
    // result counts because buffered bytes may reach the disk only now, for example on a full one;
    // an earlier error message is kept.
    if (!toStdout && std::fclose(f) != 0 && ok) {
        *error = std::strerror(errno);
        ok = false;
    }
    // A partly written image is taken away, so that a file under the output name is a finished
    // one.
    if (!ok && !toStdout) std::remove(name.c_str());
    return ok;
}

// Runs on a worker thread and touches no shared state but the filter handle and the const options;
// results go to *r. The steps are: open, find the type, then either check positions or decode,
// report and write. Each decoding pass begins with the file back at its start.
void processFile(const std::shared_ptr<tjhost::Filter>& filter, const Options& opt, const std::string& path,
                 FileResult* r) {
    std::string reason;
    std::unique_ptr<tjhost::FileHandle> file = tjhost::openInput(path, &reason);
    if (!file) return fail(r, 1, opt, path, reason);
    // These bytes serve twice, for detecting the type and for finding the EPS header further down.
    // A file shorter than 80 bytes just gives fewer.
    const std::vector<uint8_t> head = readAt(*file, 0, 80);
    const uint16_t type = opt.forcedType ? opt.forcedType : tjhost::detectFileType(head.data(), head.size());
    if (type == 0)
        return fail(r, 1, opt, path, head.empty() ? "an empty file (status -2)" : "not a TIFF or JFIF file (status -2)",
                    kStatusBadStreamShown);
    file->seek(0, 0);

    if (opt.mode == Mode::VerifyPositions) {
        auto report = tjhost::verifyPositions(filter, file->handle(), type, opt.every);
        if (report.openStatus != 0)
            return fail(r, 1, opt, path, "open failed (" + failureText(report.openStatus) + ")");
        for (size_t i = 0; i < report.sections.size(); ++i) {
            const auto& s = report.sections[i];
            if (s.mismatches) {
                // The total counts returns, not positions: 40 positions of which 10 were also
                // returned to in fresh records make 50.
                appendf(&r->err, "%s section %zu: %u of %u returns to positions differ: %s\n", path.c_str(),
                        i + 1, s.mismatches, s.positions + s.freshReturns, s.firstMismatch.c_str());
            } else if (!opt.quiet) {
                appendf(&r->out, "%s section %zu: %u positions ok (%u of them also in fresh records)\n",
                        path.c_str(), i + 1, s.positions, s.freshReturns);
            }
        }
        r->rc = report.ok() ? 0 : 1;
        return;
    }

    tjhost::DecodeOptions dopt;
    dopt.fileType = type;
    dopt.rowsPerRead = opt.rowsPerRead;
    // DecodeOptions counts from 0 with -1 for all, the command line from 1 with 0 for all, so
    // taking one off converts both: 0 becomes -1 and 3 becomes 2.
    dopt.onlySection = int(opt.section) - 1;
    dopt.fileSeek64 = true;  // BigTIFF files past 4 GiB are read
    const bool convert = opt.mode == Mode::Convert;
    // One section goes to a file or to standard output: count the sections
    // from their set-up first, so that no pixel is decoded for a refusal.
    if (convert && opt.section == 0 && (opt.target == Target::File || opt.target == Target::Stdout)) {
        // This first pass is skipped when --section was given, as there can be one section at most
        // then.
        tjhost::DecodeOptions count = dopt;
        count.describeOnly = true;
        const size_t n = tjhost::decodeHandle(filter, file->handle(), type, count).sections.size();
        if (n > 1) {
            const std::string hint = opt.target == Target::Stdout
                                         ? "-o - writes one, chosen with --section K"
                                         : "-o " + opt.output + " holds one: choose it with --section K, or "
                                           "give a pattern with %d or a folder";
            return fail(r, 2, opt, path, std::to_string(n) + " sections; " + hint);
        }
        // The counting pass has moved the file's position, so it is put back before the real one.
        file->seek(0, 0);
    }
    dopt.describeOnly = opt.mode == Mode::Info && !opt.verify;
    const auto decoded = tjhost::decodeHandle(filter, file->handle(), type, dopt);
    // The filter names every TIFF "TIFF"; one behind an EPS header says so.
    std::string typeName = decoded.typeName;
    // The signature is checked as well as the type because --type eps can be given for a file that
    // has no such header.
    if (type == kFileTypeTiffBehindHeader && hasEpsHeader(head)) typeName += " behind an EPS header";

    uint32_t ifd = 0;
    // Reading the header moves the file's position, so this comes after the decoding; a later pass
    // has to seek to the start again.
    const bool haveIfd = type != kFileTypeJfif && firstIfdOffset(*file, head, type, &ifd);
    // An open that failed also gives no sections, so its status is tested to keep the two reports
    // apart.
    const bool sectionMissing = opt.section != 0 && decoded.openStatus == 0 && decoded.sections.empty();
    if (opt.json) {
        appendf(&r->out, "{\"file\":%s,\"type\":%u,\"typeName\":%s", jsonString(path).c_str(), type,
                jsonString(typeName).c_str());
        if (haveIfd) appendf(&r->out, ",\"firstIfd\":%u", ifd);
        if (decoded.openStatus != 0)
            appendf(&r->out, ",\"status\":%d,\"statusText\":%s", decoded.openStatus,
                    jsonString(statusMeaningOrEmpty(decoded.openStatus)).c_str());
        r->out += ",\"sections\":[";
        for (size_t i = 0; i < decoded.sections.size(); ++i) {
            if (i) r->out += ',';
            // With --section the list holds one entry at index 0, so the number comes from the
            // option and not from the index.
            r->out += sectionJson(opt.section ? opt.section : i + 1, decoded.sections[i], opt.verify);
        }
        r->out += "]}";
        // Failures are told inside the object in this branch; standard error gets a line just for
        // a section that does not exist, which also raises the status to 2.
        r->rc = decoded.failed() ? 1 : 0;
        if (sectionMissing) {
            appendf(&r->err, "%s: no section %u\n", path.c_str(), opt.section);
            r->rc = 2;
        }
        return;
    }
    if (opt.mode == Mode::Info) {
        appendf(&r->out, "%s: \"%s\"", path.c_str(), typeName.c_str());
        if (decoded.openStatus == 0) {
            if (haveIfd) appendf(&r->out, ", first IFD at %u", ifd);
            if (opt.section == 0)
                appendf(&r->out, ", %zu section%s", decoded.sections.size(),
                        decoded.sections.size() == 1 ? "" : "s");
        }
        // The line is ended before the checks for failure below, so the report is whole even when
        // fail() returns early.
        r->out += "\n";
    }
    if (decoded.openStatus != 0)
        return fail(r, 1, opt, path, "open failed (" + failureText(decoded.openStatus) + ")");
    if (sectionMissing) {
        // Counted from their set-up, without decoding.
        tjhost::DecodeOptions count = dopt;
        // The filter on one section is lifted to learn how many the file has, and describeOnly
        // keeps this second pass short.
        count.onlySection = -1;
        count.describeOnly = true;
        file->seek(0, 0);
        const size_t n = tjhost::decodeHandle(filter, file->handle(), type, count).sections.size();
        return fail(r, 2, opt, path,
                    "no section " + std::to_string(opt.section) + " (the file has " + std::to_string(n) + ")");
    }

    for (size_t i = 0; i < decoded.sections.size(); ++i) {
        const auto& sec = decoded.sections[i];
        const size_t number = opt.section ? opt.section : i + 1;
        const BitmapHeader& h = sec.result.header;
        const bool info = opt.mode == Mode::Info;
        // A failed section does not end the loop: the rows it kept are still reported or written,
        // and later sections are handled as usual, with the exit status at 1.
        if (sec.failed) {
            appendf(&r->err, "%s section %zu: %s\n", path.c_str(), number, faultText(sec).c_str());
            r->rc = std::max(r->rc, 1);
        }
        if (info) {
            if (sec.refused) appendf(&r->out, "  section %zu: %s%s\n", number, faultText(sec).c_str(),
                                     storedText(h).c_str());
            else appendf(&r->out, "  section %zu: %s%s\n", number,
                         describe(h, opt.verify ? sec.goodRows : h.height).c_str(), storedText(h).c_str());
            continue;
        }
        // No file is created for a section without a single kept row. A damaged one is written
        // with goodRows rows, so its image may be lower than the header says.
        if (sec.refused || sec.goodRows == 0) continue;
        r->pixels += uint64_t(h.width) * sec.goodRows;
        const std::string name = outputName(opt, path, number, sec.result);
        std::string error;
        if (!writeSection(opt, name, sec, &error)) {
            appendf(&r->err, "%s section %zu: cannot write %s: %s\n", path.c_str(), number,
                    name.empty() ? "to standard output" : name.c_str(), error.c_str());
            r->rc = std::max(r->rc, 1);
            continue;
        }
        // When the image itself goes to standard output, this line moves to standard error so that
        // it does not mix with the image's bytes.
        if (!opt.quiet)
            appendf(name.empty() ? &r->err : &r->out, "%s section %zu: %s -> %s\n", path.c_str(), number,
                    describe(h, sec.goodRows).c_str(), name.empty() ? "standard output" : name.c_str());
    }
}

// A filter that cannot be loaded is part of the answer, not a failure: main returns 0 after this
// in both cases.
void printVersion(const std::shared_ptr<tjhost::Filter>& filter, const std::string& loadError,
                  const std::string& path) {
    std::printf("tjconvert %s\n", kVersion);
    if (!filter) {
        std::printf("filter: %s not loaded: %s\n", path.c_str(), loadError.c_str());
        return;
    }
    // The buffers start as zeros, so the text printed below is defined even for a value that was
    // not filled in.
    uint16_t save = 0, own = 0;
    char date[32] = {}, time[32] = {};
    uint16_t ids[3] = {};
    filter->getInfo(&save, 1, 0);
    filter->getInfo(&own, 2, 0);
    filter->getInfo(date, 8, 0);
    filter->getInfo(time, 9, 0);
    filter->getInfo(ids, 7, 0);
    std::printf("filter: %s, built %s %s; file types %u %u %u; save area %u bytes, own data %u bytes\n",
                path.c_str(), date, time, ids[0], ids[1], ids[2], save, own);
}

// Refuses, before anything is converted, a command line whose outputs would
// overwrite each other or that names no sound target.
void checkTargets(Options& opt) {
    // Settles opt.target and, from a file name's suffix, opt.write.format, so it must run before
    // anything reads them. The tests go from the most special form to the plain folder: "-", then
    // a '%', then a suffix such as .png, then the rest.
    const std::string& o = opt.output;
    const size_t files = opt.files.size();
    tjconvert::Format suffixFormat;
    const bool hasSuffix = tjconvert::formatOfSuffix(o, &suffixFormat);
    if (o == "-") {
        opt.target = Target::Stdout;
    } else if (o.find('%') != std::string::npos) {
        opt.target = Target::Pattern;
        // The else branch steps over the second character of a valid pair, so "%%" is not taken
        // for two marks. A '%' at the very end has no partner and is refused.
        for (size_t i = 0; i < o.size(); ++i)
            if (o[i] == '%' && (i + 1 == o.size() || (o[i + 1] != 'd' && o[i + 1] != '%')))
                usageError("-o " + o + ": a pattern takes %d (the section number) and %% only");
            else if (o[i] == '%') ++i;
        // Expanding the pattern for two numbers shows whether it has a %d at all: "a%%.png" gives
        // "a%.png" both times, and several sections would overwrite one file.
        if (fromPattern(o, 1) == fromPattern(o, 2)) usageError("-o " + o + ": a pattern needs %d");
    } else if (!o.empty() && o.back() != '/' && hasSuffix && !isDirectory(o)) {
        opt.target = Target::File;
    } else {
        opt.target = Target::Directory;
    }
    if (opt.target == Target::File || opt.target == Target::Pattern) {
        // Only PNG against the PNM family counts as a conflict: "-o x.ppm --format pgm" passes,
        // and the format given by the option is the one kept.
        if (hasSuffix && opt.formatGiven) {
            const bool png = suffixFormat == tjconvert::Format::Png;
            if (png != (opt.write.format == tjconvert::Format::Png))
                usageError("-o " + o + " and --format name different formats");
        } else if (hasSuffix) {
            opt.write.format = suffixFormat;
        }
    }
    // The reporting modes write no images, so the clashes tested from here on cannot happen; main
    // still needs the target to refuse "-o -" for them.
    if (opt.mode != Mode::Convert) return;
    if ((opt.target == Target::Stdout || opt.target == Target::File || opt.target == Target::Pattern) &&
        files > 1)
        usageError(std::string(opt.target == Target::Stdout ? "-o - writes" : "-o " + o + " names") +
                   " the output of one file; for several, give a folder");
    if (opt.target == Target::Directory) {
        // The stem leaves out folder and suffix, so "a/x.tif" and "b/x.jpg" clash, and so does the
        // same file named twice. The map remembers the first file of each stem for the message.
        std::map<std::string, std::string> byStem;
        for (const std::string& f : opt.files) {
            auto [it, fresh] = byStem.emplace(stemOf(f), f);
            if (!fresh)
                usageError(shownName(it->second) + " and " + shownName(f) + " would both write " +
                           inDirectory(o, stemOf(f)) + "-N: convert them into separate folders");
        }
    }
}

// Runs the files on worker threads and prints each file's output in order.
int runAll(const std::shared_ptr<tjhost::Filter>& filter, const Options& opt) {
    // main has refused an empty list, so n is at least 1 and at least one thread starts.
    const size_t n = opt.files.size();
    std::vector<FileResult> results(n);
    std::vector<char> ready(n, 0);
    std::mutex lock;
    std::condition_variable changed;
    std::atomic<size_t> next{0};
    // hardware_concurrency may return 0 when the number is not known, hence the floor of 1. More
    // threads than files would have nothing to do, so the count is cut to n.
    uint32_t jobs = opt.jobs ? opt.jobs : std::max(1u, std::thread::hardware_concurrency());
    if (jobs > n) jobs = static_cast<uint32_t>(n);

    auto worker = [&] {
        // fetch_add gives each index to exactly one worker, so no file is done twice. A worker
        // ends when its index reaches n.
        for (size_t i; (i = next.fetch_add(1)) < n;) {
            FileResult r;
            processFile(filter, opt, opt.files[i], &r);
            // The lock is taken after the file is done, so the long work runs side by side. Result
            // and flag are set under the same lock, so the printing thread cannot see the flag
            // without the result.
            std::lock_guard<std::mutex> g(lock);
            results[i] = std::move(r);
            ready[i] = 1;
            changed.notify_all();
        }
    };
    std::vector<std::thread> threads;
    for (uint32_t t = 0; t < jobs; ++t) threads.emplace_back(worker);

    // The progress line rewrites itself with terminal codes, so it is shown only when standard
    // error is a terminal and there is more than one file.
    const bool progress = n > 1 && !opt.quiet && opt.target != Target::Stdout && !opt.json && isatty(2);
    const auto start = std::chrono::steady_clock::now();
    int rc = 0;
    size_t failures = 0;
    uint64_t pixels = 0;
    if (opt.json) std::printf("[\n");
    for (size_t i = 0; i < n; ++i) {
        std::unique_lock<std::mutex> g(lock);
        // Waits for this very file even when later ones are done, which keeps the order of the
        // command line. The predicate covers a result that was ready before the wait began and
        // wakeups meant for other files.
        changed.wait(g, [&] { return ready[i] != 0; });
        FileResult r = std::move(results[i]);
        // Printing happens without the lock, so a slow terminal or pipe does not hold up workers
        // that want to store a result.
        g.unlock();
        // Clears the progress line first, or the file's own lines would be written onto the end of
        // it.
        if (progress) std::fprintf(stderr, "\r\033[K");
        if (opt.json) {
            // In JSON mode processFile leaves one object per file, failed or not, so the commas
            // can follow from the index alone: two files give one comma.
            std::printf("%s%s\n", r.out.c_str(), i + 1 < n ? "," : "");
        } else {
            std::fputs(r.out.c_str(), stdout);
        }
        // Flushed before the error text is written, so that a file's output comes before its
        // errors when both streams go to one place.
        std::fflush(stdout);
        std::fputs(r.err.c_str(), stderr);
        rc = std::max(rc, r.rc);
        failures += r.rc != 0;
        pixels += r.pixels;
        if (progress) {
            double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // Pixels over the time since the threads were started, in millions: 30,000,000 in 1.5
            // seconds shows as 20.0 MP/s. Only files already printed are counted.
            std::fprintf(stderr, "%zu/%zu files, %.1f MP/s, %zu failed", i + 1, n,
                         secs > 0 ? pixels / 1e6 / secs : 0.0, failures);
            std::fflush(stderr);
        }
    }
    if (progress) std::fprintf(stderr, "\n");
    if (opt.json) std::printf("]\n");
    // The workers hold references to this function's locals, so they must have ended before it
    // returns.
    for (auto& t : threads) t.join();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt = parseArguments(argc, argv);
    const std::string filterPath = opt.filterPath.empty() ? tjhost::Filter::defaultPath() : opt.filterPath;
    std::string err;
    // Handled before the test for files, so --version works with none given.
    if (opt.showVersion) {
        auto filter = tjhost::Filter::load(filterPath, &err);
        printVersion(filter, err, filterPath);
        return 0;
    }
    if (opt.files.empty()) {
        usage(stderr);
        return 2;
    }
    if (opt.json && opt.mode != Mode::Info) usageError("--json goes with --info");
    // Must come before the host options are completed and the targets checked, since both depend
    // on the final mode.
    if (opt.verify && opt.mode == Mode::Convert) opt.mode = Mode::Info;
    // --info names what each section stores.
    if (opt.mode == Mode::Info) opt.hostOptions.push_back({kOptionDescribeStored, 1});
    // Checked here for the modes that write nothing too; the stem test in checkTargets runs for
    // conversions into a folder alone.
    if (std::count(opt.files.begin(), opt.files.end(), std::string("-")) > 1)
        usageError("standard input (-) can be read once");
    checkTargets(opt);
    if (opt.target == Target::Stdout && opt.mode != Mode::Convert) usageError("-o - goes with a conversion");
    if (opt.mode == Mode::Convert && opt.target == Target::Directory && !makeDirectories(opt.output, &err)) {
        std::fprintf(stderr, "tjconvert: %s\n", err.c_str());
        return 1;
    }
    if (opt.mode == Mode::Convert && opt.target != Target::Directory && opt.target != Target::Stdout) {
        // The folder of a file or pattern target is made like a folder target.
        const size_t slash = opt.output.find_last_of('/');
        // A name without a slash needs no folder, and a slash at 0 means the root, which is there
        // already.
        if (slash != std::string::npos && slash > 0 && !makeDirectories(opt.output.substr(0, slash), &err)) {
            std::fprintf(stderr, "tjconvert: %s\n", err.c_str());
            return 1;
        }
    }
    auto filter = tjhost::Filter::load(filterPath, &err);
    if (!filter) {
        std::fprintf(stderr, "tjconvert: cannot load the filter: %s\n", err.c_str());
        return 1;
    }
    // Set once the filter is loaded and before runAll creates a worker, so the options are in
    // place when the first file is opened.
    for (const UTOption& o : opt.hostOptions) UTSetGlobalOption(o.option, o.value);
    return runAll(filter, opt);
}
