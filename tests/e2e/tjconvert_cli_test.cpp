// tjconvert as users run it: exit statuses, the report of --info (and its
// JSON form), refusals with their statuses, the host options, conversion of
// JFIF files, and -j N writing exactly what -j 1 writes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hostile_fixtures.h"
#include "support/images.h"
#include "support/jpeg_encoder.h"
#include "support/sample_kinds.h"
#include "support/tiff_writer.h"
#include "support/tiff_coders.h"
#include "support/tiffcp.h"

namespace {

// Runs the built tjconvert through the shell and judges it by its exit status, its two output
// streams and the files it leaves. Tests make their inputs in memory, save() puts them at scratch
// paths, tjconvert() runs the program and returns a CliRun, and the small readers here (Json,
// readPnm) check the output independently. Throughout, 0 means success, 1 an input that was
// refused, damaged or unreadable, and 2 a usage error found in the arguments or in how they fit
// the file.
struct CliRun {
    // -1 lies outside the 0 to 255 of real exit statuses, so it marks a run that did not exit
    // normally.
    int status = -1;
    std::string out, err;
};

// Runs tjconvert with the arguments, capturing both streams.
CliRun tjconvert(const std::string& args) {
    // The arguments are pasted into a shell command unquoted. A caller can thus pass several files
    // or a redirection such as "- < path", but its paths must hold no spaces or shell characters.
    const std::string outFile = tjtest::scratchPath(".stdout");
    const std::string errFile = tjtest::scratchPath(".stderr");
    const std::string cmd = std::string(TJ_TJCONVERT_PATH) + " " + args + " >" + outFile + " 2>" + errFile;
    CliRun r;
    int raw = std::system(cmd.c_str());
    // A crash shows as -1, or as 128 plus the signal number when the shell reports it, and so
    // cannot pass for the 0, 1 or 2 the tests expect.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::vector<uint8_t> bytes;
    // If a stream's file cannot be read, its string stays empty.
    if (tjtest::readFile(outFile, &bytes)) r.out.assign(bytes.begin(), bytes.end());
    if (tjtest::readFile(errFile, &bytes)) r.err.assign(bytes.begin(), bytes.end());
    std::remove(outFile.c_str());
    std::remove(errFile.c_str());
    return r;
}

// Returns the path even when writing fails: ASSERT needs a void function, so EXPECT records the
// failure and the test goes on. The file is left in place for later runs of the same test.
std::string save(const std::vector<uint8_t>& bytes, const std::string& suffix) {
    std::string path = tjtest::scratchPath(suffix);
    EXPECT_TRUE(tjtest::writeFile(path, bytes));
    return path;
}

// The compression only goes into the tag; the strip stays uncompressed. Values other than 1
// therefore make files meant to be refused, not decoded.
std::vector<uint8_t> greyTiff(bool bigEndian, uint32_t compression = 1, uint32_t bits = 8) {
    tjtest::Image g = tjtest::greyImage(16, 8);
    tjtest::TiffWriter w(bigEndian);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kShort, {g.width});
    ifd.set(257, tjtest::kShort, {g.height});
    ifd.set(258, tjtest::kShort, {bits});
    ifd.set(259, tjtest::kShort, {compression});
    ifd.set(262, tjtest::kShort, {1});
    std::vector<uint8_t> strip = g.samples;
    // Two bytes a sample: the 128 bytes of a 16x8 image become 256, the added ones zero. Other
    // depths keep the 128 bytes.
    if (bits == 16) strip.resize(strip.size() * 2);
    ifd.setStrips({strip});
    return w.finish();
}

// A small JSON reader, enough to tell well-formed output from the rest.
struct Json {
    // A reference, so the text must outlive the reader. The methods move i past what they accept;
    // reading s[i] at the very end gives a null character, which matches nothing.
    const std::string& s;
    size_t i = 0;
    void ws() { while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i; }
    // Moves on only after a full match, so that value() can try the next word from the same place.
    bool lit(const char* t) {
        size_t n = std::strlen(t);
        if (s.compare(i, n, t) != 0) return false;
        i += n;
        return true;
    }
    bool str() {
        if (s[i] != '"') return false;
        for (++i; i < s.size(); ++i) {
            if (s[i] == '\\') ++i;
            else if (s[i] == '"') return ++i, true;
        }
        return false;
    }
    // Takes a sign, digits and dots, and succeeds once i has moved. An exponent is left unread, so
    // the caller then fails on it.
    bool num() {
        size_t b = i;
        if (s[i] == '-') ++i;
        while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
        return i > b;
    }
    // Reads one value of any kind and calls itself for members, so the depth of recursion is the
    // nesting of the text.
    bool value() {
        ws();
        if (i >= s.size()) return false;
        bool ok;
        if (s[i] == '{' || s[i] == '[') {
            char close = s[i] == '{' ? '}' : ']';
            bool object = s[i] == '{';
            ++i;
            ws();
            // Empty brackets are accepted here, because the loop below insists on a member.
            if (s[i] == close) return ++i, true;
            for (;;) {
                ws();
                // Objects and arrays share the loop; an object only adds the key and the colon
                // before each value.
                if (object) {
                    if (!str()) return false;
                    ws();
                    // i moves on even when the colon is missing, which does no harm as the whole
                    // reading fails at once.
                    if (s[i++] != ':') return false;
                }
                if (!value()) return false;
                ws();
                // After a comma another member must follow, so a trailing one as in [1,] fails:
                // value() finds no value at the bracket.
                if (s[i] == ',') { ++i; continue; }
                if (s[i] == close) return ++i, true;
                return false;
            }
        }
        if (s[i] == '"') ok = str();
        else ok = lit("true") || lit("false") || lit("null") || num();
        return ok;
    }
    // The text must be one value with nothing but white space after it; two reports printed one
    // after the other would fail.
    bool document() {
        bool ok = value();
        ws();
        return ok && i == s.size();
    }
};

// No file x is made for these runs. Status 2, where an unreadable input would give 1, shows that
// the arguments are judged before the input is opened.
TEST(Tjconvert, UsageHelpAndVersion) {
    EXPECT_EQ(tjconvert("--help").status, 0);
    EXPECT_EQ(tjconvert("--version").status, 0);
    EXPECT_EQ(tjconvert("").status, 2);
    EXPECT_EQ(tjconvert("--no-such-option x").status, 2);
    EXPECT_EQ(tjconvert("--type gif x").status, 2);
    EXPECT_EQ(tjconvert("-j 0 x").status, 2);
}

TEST(Tjconvert, InfoNamesTiffAndTheFirstIfd) {
    for (bool big : {false, true}) {
        const std::string path = save(greyTiff(big), ".tif");
        CliRun r = tjconvert("--info " + path);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("\"TIFF\""), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("first IFD at "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("16x8 grey 8 bpp"), std::string::npos) << r.out;
        // As BigTIFF, with its 8-byte first IFD offset.
        std::vector<uint8_t> bigTiff;
        // -8 makes tiffcp write BigTIFF; -B or -L keeps the byte order of this round.
        ASSERT_TRUE(tjtest::tiffcp(greyTiff(big), {"-8", big ? "-B" : "-L"}, &bigTiff));
        const bool mm = bigTiff[0] == 'M';
        // The 8-byte offset stands in bytes 8 to 15. Its low half is bytes 12 to 15 in big-endian
        // order and 8 to 11 in little-endian, and it is enough for so small a file.
        const uint32_t at = mm ? uint32_t(bigTiff[12]) << 24 | uint32_t(bigTiff[13]) << 16 |
                                      uint32_t(bigTiff[14]) << 8 | bigTiff[15]
                                : uint32_t(bigTiff[11]) << 24 | uint32_t(bigTiff[10]) << 16 |
                                      uint32_t(bigTiff[9]) << 8 | bigTiff[8];
        r = tjconvert("--info " + save(bigTiff, ".tif"));
        EXPECT_EQ(r.status, 0) << r.err;
        // The comma ends the number, so an offset of 16 cannot match a printed 160.
        EXPECT_NE(r.out.find("first IFD at " + std::to_string(at) + ","), std::string::npos) << r.out;
    }
    // The first byte is that of a little-endian TIFF and the second is not, and --type tiff names
    // the type, so the header itself has to be refused.
    const std::string junk = save({'I', 'X', 1, 2, 3, 4, 5, 6, 7, 8}, ".tif");
    CliRun r = tjconvert("--info --type tiff " + junk);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("status -2"), std::string::npos) << r.err;
}

TEST(Tjconvert, JsonInfoParses) {
    std::string files;
    // The suffix follows the fixture's type number: 1535 is saved as .jpg, 1504 as .eps and the
    // others as .tif.
    for (const auto& f : tjhostile::allFixtures())
        files += ' ' + save(f.bytes, f.fileType == 1535 ? ".jpg" : f.fileType == 1504 ? ".eps" : ".tif");
    // Three bytes that are no image, put last, so the JSON must stay well formed with an error
    // entry at its end.
    files += ' ' + save({1, 2, 3}, ".bin");
    CliRun r = tjconvert("--info --json" + files);
    EXPECT_EQ(r.status, 1) << "the last file is not an image";
    Json j{r.out};
    EXPECT_TRUE(j.document()) << r.out;
    // The search text fixes the order of the keys as well as their names.
    EXPECT_NE(r.out.find("\"sections\":[{\"section\":1,\"width\":"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"status\":-2"), std::string::npos);
}

TEST(Tjconvert, RefusalsHaveAStatusAndExitOne) {
    // JPEG processes the decoder does not handle, each named by its status;
    // two components: -7.
    tjtest::Image rgb = tjtest::photoRgb(16, 16);
    // Encodes a baseline JPEG and changes only its frame marker FF C0 to the given one, so the
    // file differs from a readable one in nothing but the process it names.
    auto marked = [&](uint8_t sof) {
        auto bytes = tjtest::encodeJpeg(rgb);
        // The search does not hit the scan data, where a coded FF is followed by 00 or is part of
        // a restart marker.
        for (size_t i = 0; i + 1 < bytes.size(); ++i)
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) bytes[i + 1] = sof;
        return bytes;
    };
    tjtest::JpegOptions two;
    // The YCbCr transform needs three components, so two can only be coded without it.
    two.colorTransform = tjtest::ColorTransform::None;
    auto twoComponents = tjtest::encodeJpeg(tjtest::noise(16, 8, 2), two);
    // An empty file would be refused too, but for another reason than its two components.
    ASSERT_FALSE(twoComponents.empty());
    const std::pair<std::vector<uint8_t>, std::string> refused[] = {
        {marked(0xC9), "status 4001: arithmetic coding"},
        {marked(0xC3), "status 4002: the lossless process"},
        {marked(0xC5), "status 4003: hierarchical"},
        {twoComponents, "status -7"}};
    for (const auto& [bytes, text] : refused) {
        CliRun r = tjconvert("-o " + tjtest::scratchPath(".d") + " " + save(bytes, ".jpg"));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    }
    // TIFF images the filter does not read: JPEG 2000, 48-bit samples, tiles
    // whose places are listed nowhere.
    tjtest::TiffWriter tiled(false);
    // Tags 322 and 323 give the tile size; setTiles is not called, so the directory has no tile
    // offsets or byte counts.
    auto& t = tiled.addIfd();
    t.set(256, tjtest::kShort, {16});
    t.set(257, tjtest::kShort, {16});
    t.set(258, tjtest::kShort, {8});
    t.set(262, tjtest::kShort, {1});
    t.set(322, tjtest::kShort, {16});
    t.set(323, tjtest::kShort, {16});
    for (const auto& bytes : {greyTiff(false, 34712), greyTiff(false, 1, 48), tiled.finish()}) {
        CliRun r = tjconvert("-o " + tjtest::scratchPath(".d") + " " + save(bytes, ".tif"));
        EXPECT_EQ(r.status, 1);
        // Only the start of the message is compared, because the three files are refused for
        // different reasons.
        EXPECT_NE(r.err.find("section 1: refused (status"), std::string::npos) << r.err;
    }
}

// A fax page cut inside its coded data (the directory before it): the
// conversion fails with the status of the cut strip, not a silent success.
TEST(Tjconvert, AFileCutInsideItsDataExitsOneWithTheStatus) {
    std::vector<uint8_t> fax;
    ASSERT_TRUE(tjtest::readFile(std::string(TJ_SOURCE_DIR) + "/samples/fax-page.tif", &fax));
    // Half the file still holds the directory, so the image opens and the fault is met only when
    // its strip is read.
    fax.resize(fax.size() / 2);
    CliRun r = tjconvert("-o " + tjtest::scratchPath(".d") + " " + save(fax, ".tif"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("status 1004: a strip or tile cut short by the end of the file"), std::string::npos)
        << r.err;
}

TEST(Tjconvert, HostOptionsRefuseLzwAndJfif) {
    ASSERT_TRUE(tjtest::haveTiffcp());
    std::vector<uint8_t> lzw;
    ASSERT_TRUE(tjtest::tiffcp(greyTiff(false), {"-c", "lzw"}, &lzw));
    const std::string lzwPath = save(lzw, ".tif");
    const std::string jpg = save(tjtest::encodeJpeg(tjtest::greyImage(8, 8)), ".jpg");
    const std::string dir = tjtest::scratchPath(".d");
    // The run without options is the control: both files convert. Each option must then refuse its
    // own kind, and the last run shows that --refuse-jfif leaves a TIFF alone.
    EXPECT_EQ(tjconvert("-o " + dir + " " + lzwPath + " " + jpg).status, 0);
    EXPECT_EQ(tjconvert("--refuse-lzw -o " + dir + " " + lzwPath).status, 1);
    EXPECT_EQ(tjconvert("--refuse-jfif -o " + dir + " " + jpg).status, 1);
    EXPECT_EQ(tjconvert("--refuse-jfif -o " + dir + " " + lzwPath).status, 0);
}

TEST(Tjconvert, ReduceDeliversAPreview) {
    const std::string tif = save(greyTiff(false), ".tif");  // 16 x 8
    const std::string jpg = save(tjtest::encodeJpeg(tjtest::photoRgb(40, 24)), ".jpg");
    CliRun r = tjconvert("--reduce 4 --info " + tif + " " + jpg);
    EXPECT_EQ(r.status, 0) << r.err;
    // The sizes are divided by the factor: 16x8 becomes 4x2, and below 40x24 becomes 10x6.
    EXPECT_NE(r.out.find("4x2 grey 8 bpp"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("10x6 rgb 24 bpp"), std::string::npos) << r.out;
    r = tjconvert("-q --reduce 8 -o " + tjtest::scratchPath(".d") + " " + jpg);
    EXPECT_EQ(r.status, 0) << r.err;
    // A factor of 3 is not offered, so this is a usage error and not a refused file.
    EXPECT_EQ(tjconvert("--reduce 3 --info " + tif).status, 2);
}

TEST(Tjconvert, ConvertsJfifAndPositionsHold) {
    std::string files;
    for (const auto& f : tjhostile::allFixtures())
        if (f.fileType == 1535) files += " " + save(f.bytes, ".jpg");
    CliRun r = tjconvert("-q -o " + tjtest::scratchPath(".d") + files);
    EXPECT_EQ(r.status, 0) << r.err;
    r = tjconvert("--verify-positions --every 3" + files);
    EXPECT_EQ(r.status, 0) << r.err;
    // Found once is enough, since the exit status has already answered for all the files.
    EXPECT_NE(r.out.find("positions ok"), std::string::npos);
}

// -j 8 over every fixture writes the same files as -j 1, and prints the
// same lines in the same order.
TEST(Tjconvert, ParallelOutputEqualsSerial) {
    std::string files;
    for (const auto& f : tjhostile::allFixtures())
        files += " " + save(f.bytes, f.fileType == 1535 ? ".jpg" : f.fileType == 1504 ? ".eps" : ".tif");
    for (const char* format : {"png", "pnm"}) {
        const std::string one = tjtest::scratchPath(".j1");
        const std::string eight = tjtest::scratchPath(".j8");
        CliRun a = tjconvert(std::string("--format ") + format + " -j 1 -o " + one + files);
        CliRun b = tjconvert(std::string("--format ") + format + " -j 8 -o " + eight + files);
        // Equality is what is asked, not success: a fixture that is refused with one job must be
        // refused with eight.
        EXPECT_EQ(a.status, b.status);
        // Lines name the output folder; compare them without it.
        auto strip = [](std::string s, const std::string& dir) {
            // Removes each place the folder is named; every erase shortens the text, so the loop
            // ends.
            for (size_t p; (p = s.find(dir)) != std::string::npos;) s.erase(p, dir.size());
            return s;
        };
        EXPECT_EQ(strip(a.out, one), strip(b.out, eight));
        EXPECT_EQ(a.err, b.err);
        // diff -r compares names as well as bytes, so a file present in one folder only also
        // fails.
        const std::string cmp = "diff -r " + one + " " + eight + " >/dev/null";
        EXPECT_EQ(std::system(cmp.c_str()), 0) << format;
        // Two empty folders would compare equal, so at least one output must exist.
        EXPECT_EQ(std::system(("test -n \"$(ls " + one + ")\"").c_str()), 0);
    }
}

TEST(Tjconvert, OneSectionToStandardOutput) {
    const auto& all = tjhostile::allFixtures();
    const auto it = std::find_if(all.begin(), all.end(), [](const auto& f) { return f.name == "tiff-multi-subifds"; });
    ASSERT_NE(it, all.end());
    const std::string path = save(it->bytes, ".tif");
    CliRun whole = tjconvert("--section 2 -o - " + path);
    EXPECT_EQ(whole.status, 0) << whole.err;
    // The eight bytes of the PNG signature. They must come first, so no report line may precede
    // the image on standard output.
    EXPECT_EQ(whole.out.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    // One stream cannot hold the images of two inputs, even when both are the same file.
    EXPECT_EQ(tjconvert("-o - " + path + " " + path).status, 2);
    CliRun several = tjconvert("-o - " + path);
    EXPECT_EQ(several.status, 2) << "a file of several sections needs --section with -o -";
    // The refusal must come before any image byte, or whoever reads the pipe would get part of a
    // file.
    EXPECT_TRUE(several.out.empty());
    EXPECT_EQ(tjconvert("--section 99 -o " + tjtest::scratchPath(".d") + " " + path).status, 2)
        << "a section past the last is a usage error";
}

TEST(Tjconvert, OutputFolderWithATrailingSlash) {
    const std::string dir = tjtest::scratchPath(".slash");
    const std::string path = save(greyTiff(false), ".tif");
    CliRun r = tjconvert("-o " + dir + "/ " + path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" -> " + dir + "/"), std::string::npos) << r.out;
    // Folder and file name are joined with one slash, whether or not the argument ended in one.
    EXPECT_EQ(r.out.find("//"), std::string::npos) << r.out;
}

// The documented command for a large collection, in its one-machine form, run
// as written (GNU parallel, one tjconvert per file): every file's sections
// land in the folder of its source folder, a damaged file fails alone, and
// parallel's status counts the failures.
TEST(Tjconvert, CollectionCommandAsDocumented) {
    std::vector<uint8_t> text;
    ASSERT_TRUE(tjtest::readFile(std::string(TJ_SOURCE_DIR) + "/docs/collections.md", &text));
    const std::string readme(text.begin(), text.end());
    // The search text begins with the line break and the four spaces of a code block, so a mention
    // inside a sentence does not match.
    const std::string start = "\n    find scans -type f | parallel --joblog";
    const size_t at = readme.find(start);
    ASSERT_NE(at, std::string::npos) << "docs/collections.md shows the command";
    // Skips the line break and the four spaces, 5 characters, and stops before the next line
    // break. With at = 100 and that break at 180, the command is the 75 characters from 105.
    const std::string command = readme.substr(at + 5, readme.find('\n', at + 1) - at - 5);

    const std::string root = tjtest::scratchPath(".collection");
    // Removes what an earlier run left, so that an old log or output folder cannot satisfy the
    // checks below.
    ASSERT_EQ(std::system(("rm -rf " + root + " && mkdir -p " + root + "/scans/a " + root + "/scans/b").c_str()), 0);
    const auto& all = tjhostile::allFixtures();
    // Returns a reference into the fixture list. The name must exist there, because the search
    // result is used without a test.
    auto fixture = [&](const char* name) -> const std::vector<uint8_t>& {
        return std::find_if(all.begin(), all.end(), [&](const auto& f) { return f.name == name; })->bytes;
    };
    const std::vector<uint8_t>& photo = fixture("jpeg-420");
    struct Source {
        std::string path;
        std::vector<uint8_t> bytes;
    };
    // The damaged file is the first 40 bytes of the photo, fewer than the 64 values of a single
    // quantization table, so no row can be decoded from it.
    const std::vector<Source> sources = {
        {"scans/a/page.tif", fixture("tiff-multi-subifds")},
        {"scans/b/page.tif", fixture("tiff-fax-g4")},  // the same stem in another folder
        {"scans/photo.jpg", photo},
        {"scans/cut.jpg", std::vector<uint8_t>(photo.begin(), photo.begin() + 40)},
    };
    for (const Source& s : sources) ASSERT_TRUE(tjtest::writeFile(root + "/" + s.path, s.bytes));

    // The folder of the built program goes first in PATH below, so that the plain name in the
    // documented command finds this build.
    const std::string bin = std::string(TJ_TJCONVERT_PATH).substr(0, std::string(TJ_TJCONVERT_PATH).rfind('/'));
    std::string quoted;  // the command inside single quotes
    // A single quote cannot stand inside single quotes, so it becomes '\'': close the string, add
    // an escaped quote, open it again.
    for (char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string run = "cd " + root + " && PATH=" + bin + ":$PATH sh -c '" + quoted +
                            "' </dev/null >out.txt 2>err.txt";
    const int raw = std::system(run.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1) << "one file failed";

    // Each file's outputs are those tjconvert writes for it alone.
    for (const Source& s : sources) {
        SCOPED_TRACE(s.path);
        // Keeps the source folder: scans/a/page.tif goes to alone/scans/a, the layout the
        // documented command has to produce under out.
        const std::string folder = s.path.substr(0, s.path.rfind('/'));
        const std::string alone = root + "/alone/" + folder;
        ASSERT_EQ(std::system(("mkdir -p " + alone).c_str()), 0);
        const CliRun direct = tjconvert("--quiet -o " + alone + " " + root + "/" + s.path);
        const bool cut = s.path == "scans/cut.jpg";
        EXPECT_EQ(direct.status, cut ? 1 : 0);
        // Only the readable files must leave something. Without this check the comparison below
        // would also hold for two trees without images.
        if (!cut) {
            EXPECT_EQ(std::system(("test -n \"$(ls " + alone + ")\"").c_str()), 0);
        }
    }
    // Compares both trees at once, so an output in the wrong folder fails as well as one with
    // wrong bytes.
    EXPECT_EQ(std::system(("diff -r " + root + "/alone " + root + "/out").c_str()), 0);
    std::vector<uint8_t> log;
    ASSERT_TRUE(tjtest::readFile(root + "/convert.log", &log));
    const std::string joblog(log.begin(), log.end());
    EXPECT_EQ(std::count(joblog.begin(), joblog.end(), '\n'), 5) << joblog;  // a heading, four jobs
}

// ---- what a new user meets: inputs, targets, options, damage, --info ----

// A grey image of 16x32 in eight uncompressed strips of 4 rows.
tjtest::Image stripedGreyImage() { return tjtest::greyImage(16, 32, 11); }

// Without strips it cuts the grey image into its uncompressed ones. A caller with its own strips
// must pass the compression they are coded in, as only the tag is set from it.
std::vector<uint8_t> stripedGrey(uint32_t compression = 1, std::vector<std::vector<uint8_t>> strips = {}) {
    const tjtest::Image g = stripedGreyImage();
    // A strip is 16 x 4 = 64 bytes, so strip s holds bytes 64 s to 64 s + 63, which are rows 4 s
    // to 4 s + 3.
    if (strips.empty())
        for (uint32_t s = 0; s < 8; ++s)
            strips.emplace_back(g.samples.begin() + s * 64, g.samples.begin() + (s + 1) * 64);
    tjtest::TiffWriter w(false);
    auto& ifd = w.addIfd();
    ifd.set(256, tjtest::kShort, {g.width});
    ifd.set(257, tjtest::kShort, {g.height});
    ifd.set(258, tjtest::kShort, {8});
    ifd.set(259, tjtest::kShort, {compression});
    ifd.set(262, tjtest::kShort, {1});
    ifd.set(278, tjtest::kShort, {4});
    ifd.setStrips(strips);
    return w.finish();
}

// A binary PGM (P5) or PPM (P6) file's size and samples; false for others.
bool readPnm(const std::string& path, uint32_t* width, uint32_t* height, std::vector<uint8_t>* pixels,
             char kind = '5') {
    std::vector<uint8_t> b;
    if (!tjtest::readFile(path, &b)) return false;
    const std::string text(b.begin(), b.end());
    unsigned w = 0, h = 0, max = 0;
    int used = 0;
    // A space in the format matches any white space, line breaks too. %n stores the number of
    // characters read and is not counted in the result, so a full header gives 3.
    const std::string format = std::string("P") + kind + " %u %u %u%n";
    if (std::sscanf(text.c_str(), format.c_str(), &w, &h, &max, &used) != 3 || max != 255) return false;
    *width = w;
    *height = h;
    // Exactly one character separates the maximum from the samples. For "P5\n16 16\n255\n" used is
    // 12 and the samples start at 13; skipping more could swallow a sample that looks like white
    // space.
    pixels->assign(b.begin() + used + 1, b.end());
    // The sample count must match the header exactly, so a file whose height promises more rows
    // than it holds is turned down.
    return pixels->size() == size_t(w) * h * (kind == '6' ? 3 : 1);
}

bool readPgm(const std::string& path, uint32_t* width, uint32_t* height, std::vector<uint8_t>* pixels) {
    return readPnm(path, width, height, pixels, '5');
}

std::string stemOfPath(const std::string& path) {
    // Without a slash rfind gives npos, and npos + 1 is 0, so a bare name is taken whole.
    const std::string base = path.substr(path.rfind('/') + 1);
    return base.substr(0, base.rfind('.'));
}

// True for folders as well as files, which the test of colliding names relies on. The quotes allow
// spaces in the path but no single quote.
bool exists(const std::string& path) { return std::system(("test -e '" + path + "'").c_str()) == 0; }

// No input crashes the converter: each gives one line with the reason and
// exit 1, and the files after it still convert.
TEST(Tjconvert, InputsThatCannotBeReadGiveTheReasonAndExitOne) {
    const std::string good = save(greyTiff(false), ".tif");
    const std::string dir = tjtest::scratchPath(".in");
    ASSERT_EQ(std::system(("mkdir -p " + dir + " && mkfifo " + dir + "/fifo").c_str()), 0);
    // The reasons are the system's own error texts, except for the empty file and the device,
    // which the converter words itself.
    const struct {
        std::string path, reason;
    } inputs[] = {
        {dir + "/missing.tif", "No such file or directory"},
        {dir, "Is a directory"},
        {".", "Is a directory"},
        {good + "/inside.tif", "Not a directory"},
        {dir + "/fifo", "an empty file"},  // no writer: read as empty, never waited for
        {"/dev/zero", "not a regular file, pipe or FIFO"},
        {save({}, ".tif"), "an empty file"},
    };
    for (const auto& in : inputs) {
        SCOPED_TRACE(in.path);
        const std::string out = tjtest::scratchPath(".d");
        // The good file comes second, so the run has to go on after the failure to produce its
        // output.
        CliRun r = tjconvert("-o " + out + " " + in.path + " " + good);
        EXPECT_EQ(r.status, 1);
        // The whole stream is compared, so a second line would fail. Only the empty inputs carry a
        // status in their line; the others show the reason alone.
        EXPECT_EQ(r.err, in.path + ": " + in.reason + (in.reason == "an empty file" ? " (status -2)\n" : "\n"));
        EXPECT_NE(r.out.find(" -> " + out + "/"), std::string::npos) << "the good file still converts";
        CliRun info = tjconvert("--info --json " + in.path);
        EXPECT_EQ(info.status, 1);
        // The closing quote is left out of the search, so more text may follow the reason.
        EXPECT_NE(info.out.find("\"error\":\"" + in.reason), std::string::npos) << info.out;
    }
    if (geteuid() != 0) {  // root reads every file
        const std::string locked = save(greyTiff(false), ".tif");
        // The owner loses the right to read the file too, which gives the permission error for
        // anyone but root.
        ASSERT_EQ(std::system(("chmod 000 " + locked).c_str()), 0);
        EXPECT_EQ(tjconvert("-o " + tjtest::scratchPath(".d") + " " + locked).err,
                  locked + ": Permission denied\n");
    }
}

// `-` reads standard input, `--` ends the options, --name=value equals
// --name value, and every format name of the help text is taken.
TEST(Tjconvert, GnuHabitsOfTheCommandLine) {
    const auto& all = tjhostile::allFixtures();
    const auto multi = std::find_if(all.begin(), all.end(), [](const auto& f) { return f.name == "tiff-multi-subifds"; });
    ASSERT_NE(multi, all.end());
    const std::string path = save(multi->bytes, ".tif");
    const std::string dir = tjtest::scratchPath(".gnu");

    // Uses standard input with --section=2, and the next run the path with --section 2. Equal
    // files then show that both ways of input and both spellings agree.
    CliRun fromStdin = tjconvert("--section=2 -o " + dir + "/piped.png - < " + path);
    ASSERT_EQ(fromStdin.status, 0) << fromStdin.err;
    CliRun fromFile = tjconvert("--section 2 -o " + dir + "/direct.png " + path);
    ASSERT_EQ(fromFile.status, 0) << fromFile.err;
    std::vector<uint8_t> a, b;
    ASSERT_TRUE(tjtest::readFile(dir + "/piped.png", &a));
    ASSERT_TRUE(tjtest::readFile(dir + "/direct.png", &b));
    EXPECT_EQ(a, b);
    EXPECT_EQ(tjconvert("--info - < " + path).out.find("standard input"), std::string::npos);
    // A piped file is reported under the name -, in the same form as a named one.
    EXPECT_NE(tjconvert("--info - < " + path).out.find("-: \"TIFF\", first IFD at 8"), std::string::npos);

    // A file whose name starts with a dash, after --.
    ASSERT_EQ(std::system(("cp " + path + " " + dir + "/-dash.tif").c_str()), 0);
    CliRun dashed = tjconvert("-o " + dir + "/out -- " + dir + "/-dash.tif");
    EXPECT_EQ(dashed.status, 0) << dashed.err;
    // In a folder the output is the input's stem, a dash and the section number, with PNG as the
    // format when none is given.
    EXPECT_TRUE(exists(dir + "/out/-dash-1.png"));

    for (const char* format : {"png", "pnm", "pbm", "pgm", "ppm"}) {
        SCOPED_TRACE(format);
        CliRun r = tjconvert(std::string("--format=") + format + " -o " + dir + "/" + format + " " +
                             save(greyTiff(false), ".tif"));
        const bool bilevelOnly = std::string(format) == "pbm";
        // The name pbm is accepted, so the failure is 1 and not 2: the format is known, but a grey
        // section does not fit two levels.
        EXPECT_EQ(r.status, bilevelOnly ? 1 : 0) << r.err;
        if (bilevelOnly) {
            EXPECT_NE(r.err.find("grey section is not written as PBM"), std::string::npos) << r.err;
        }
    }
    // Unknown names, values out of range or not numbers, and a value given to an option that takes
    // none. After a bare --format the path stands where the value should be.
    for (const char* bad : {"--format=gif", "--format", "--png-level=10", "--png-level=x", "--section=0",
                            "--quiet=1", "-x", "--no-such-option"}) {
        CliRun r = tjconvert(std::string(bad) + " " + path);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.err.find("tjconvert: "), std::string::npos) << bad;
    }
    // The PNG level trades size for speed: 0 stores, 9 compresses.
    const std::string photo = save(tjtest::encodeJpeg(tjtest::photoRgb(64, 48)), ".jpg");
    ASSERT_EQ(tjconvert("--png-level 0 -o " + dir + "/level0.png " + photo).status, 0);
    ASSERT_EQ(tjconvert("--png-level=9 -o " + dir + "/level9.png " + photo).status, 0);
    ASSERT_TRUE(tjtest::readFile(dir + "/level0.png", &a));
    ASSERT_TRUE(tjtest::readFile(dir + "/level9.png", &b));
    // The samples alone are 64 x 48 x 3 = 9216 bytes. Stored without compression, the file must be
    // larger, as headers and filter bytes are added.
    EXPECT_GT(a.size(), size_t(64) * 48 * 3);
    EXPECT_LT(b.size(), a.size());
}

// -o as users mean it: a file (its suffix names the format, no -1 suffix),
// a pattern with %d, a folder made with its parents; a file for several
// sections is refused with a hint, before anything is written.
TEST(Tjconvert, OutputTargets) {
    const auto& all = tjhostile::allFixtures();
    const auto multi = std::find_if(all.begin(), all.end(), [](const auto& f) { return f.name == "tiff-multi-subifds"; });
    ASSERT_NE(multi, all.end());
    const std::string several = save(multi->bytes, ".tif");
    const std::string one = save(stripedGrey(), ".tif");
    const std::string dir = tjtest::scratchPath(".targets");

    // None of the folders made, for and it exists before, so the converter has to create them all.
    CliRun r = tjconvert("-o " + dir + "/made/for/it/photo.pgm " + one);
    ASSERT_EQ(r.status, 0) << r.err;
    uint32_t w = 0, h = 0;
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(readPgm(dir + "/made/for/it/photo.pgm", &w, &h, &pixels));
    // The strips are uncompressed 8-bit grey, so the samples must return exactly and not merely
    // closely.
    EXPECT_EQ(pixels, stripedGreyImage().samples);

    r = tjconvert("-o " + dir + "/page.png " + several);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("sections; -o " + dir + "/page.png holds one: choose it with --section K, or give a "
                         "pattern with %d or a folder"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir + "/page.png"));

    r = tjconvert("-o " + dir + "/page-%d.png " + several);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists(dir + "/page-1.png") && exists(dir + "/page-2.png"));
    // A name made from the pattern is final: the -1 that a folder target adds must not be added
    // again.
    EXPECT_FALSE(exists(dir + "/page-1.png-1.png"));

    r = tjconvert("-o " + dir + "/a/b/c " + one);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(exists(dir + "/a/b/c/" + stemOfPath(one) + "-1.png"));

    // Four usage errors: one file for two inputs, one pattern for two inputs, a pattern with
    // something other than %d, and a --format that contradicts the suffix.
    EXPECT_EQ(tjconvert("-o " + dir + "/x.png " + one + " " + one).status, 2);
    EXPECT_EQ(tjconvert("-o " + dir + "/p-%d.png " + one + " " + several).status, 2);
    EXPECT_EQ(tjconvert("-o " + dir + "/p-%s.png " + one).status, 2);
    EXPECT_EQ(tjconvert("--format pnm -o " + dir + "/x.png " + one).status, 2);
}

// Two inputs that would write the same names are refused before anything
// is converted.
TEST(Tjconvert, CollidingOutputNamesAreRefusedBeforeConverting) {
    const std::string root = tjtest::scratchPath(".collide");
    ASSERT_EQ(std::system(("mkdir -p " + root + "/d1 " + root + "/d2").c_str()), 0);
    ASSERT_TRUE(tjtest::writeFile(root + "/d1/scan.tif", greyTiff(false)));
    ASSERT_TRUE(tjtest::writeFile(root + "/d2/scan.tif", greyTiff(true)));
    ASSERT_TRUE(tjtest::writeFile(root + "/d2/scan.jpg", tjtest::encodeJpeg(tjtest::greyImage(8, 8))));
    // Three ways to collide: the same name in another folder, the same stem with another suffix,
    // and the same file twice. Output names are made from the stem, which is scan each time.
    for (const std::string& second : {root + "/d2/scan.tif", root + "/d2/scan.jpg", root + "/d1/scan.tif"}) {
        CliRun r = tjconvert("-o " + root + "/out " + root + "/d1/scan.tif " + second);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("would both write " + root + "/out/scan-N"), std::string::npos) << r.err;
        // The output folder itself must not appear, so the names are compared before anything is
        // created.
        EXPECT_FALSE(exists(root + "/out"));
    }
}

// Damaged files: the rows before the fault are written (the image is cut
// there), the rows after it are not, and the fault is one line and exit 1.
TEST(Tjconvert, DamagedFilesKeepTheRowsBeforeTheFault) {
    const tjtest::Image g = stripedGreyImage();
    std::vector<uint8_t> cut = stripedGrey();
    // Four strips of 64 bytes remain from here on, so this is the offset of the fifth.
    const size_t fifthStrip = cut.size() - 4 * 64;  // the strips are the file's last bytes
    // Ten bytes are less than one 16-byte row, so the fifth strip yields nothing and 4 x 4 = 16
    // rows are kept.
    cut.resize(fifthStrip + 10);
    std::vector<std::vector<uint8_t>> lzwStrips;
    for (uint32_t s = 0; s < 8; ++s)
        lzwStrips.push_back(tjtest::lzwEncode(std::vector<uint8_t>(g.samples.begin() + s * 64,
                                                                   g.samples.begin() + (s + 1) * 64)));
    // The first 9 bits of 12 34 are 000100100, code 36, where Clear would be 256. Strip 3 starts
    // at row 12, so 12 rows are kept although the four strips after it are whole.
    lzwStrips[3] = {0x12, 0x34, 0x56, 0x78};  // no Clear code first
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
        // Rows count from 0, so the number of rows kept is also the number of the row where the
        // fault lies.
        uint32_t keptRows;
        const char* status;
    } cases[] = {
        {"cut inside the fifth strip", cut, 16, "status 1004: "},
        {"a damaged fourth LZW strip", stripedGrey(5, lzwStrips), 12, "status 2002: damaged LZW data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = save(c.bytes, ".tif");
        const std::string out = tjtest::scratchPath(".pgm");
        CliRun r = tjconvert("-o " + out + " " + path);
        EXPECT_EQ(r.status, 1);
        // rfind from position 0 gives 0 only if the text starts with the pattern; the rest of the
        // line is left open.
        EXPECT_EQ(r.err.rfind(path + " section 1: damaged at row " + std::to_string(c.keptRows) + " (" + c.status, 0),
                  0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        uint32_t w = 0, h = 0;
        std::vector<uint8_t> pixels;
        ASSERT_TRUE(readPgm(out, &w, &h, &pixels));
        EXPECT_EQ(h, c.keptRows);
        // Compares only as many samples as the shortened file holds, the first rows of the source.
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), g.samples.begin()));
        // --info reads the set-up only and finds nothing; --verify decodes.
        CliRun info = tjconvert("--info " + path);
        EXPECT_EQ(info.status, 0) << info.err;
        EXPECT_NE(info.out.find("section 1: 16x32 grey 8 bpp"), std::string::npos) << info.out;
        CliRun verify = tjconvert("--info --verify --json " + path);
        EXPECT_EQ(verify.status, 1);
        // Both keys must carry the same number: the rows decoded, and the row at which decoding
        // stopped.
        EXPECT_NE(verify.out.find("\"rows\":" + std::to_string(c.keptRows) + ",\"damagedAtRow\":" +
                                  std::to_string(c.keptRows) + ",\"status\":"), std::string::npos) << verify.out;
        EXPECT_NE(verify.out.find("\"statusText\":\""), std::string::npos) << verify.out;
    }
}

// A JFIF file cut inside its scan: the PPM holds the rows before the cut,
// exactly those of the whole file, and the cut is reported with exit 1.
TEST(Tjconvert, TruncatedJpegKeepsTheRowsBeforeTheCut) {
    const std::vector<uint8_t> jpeg = tjtest::encodeJpeg(tjtest::photoRgb(64, 96));
    const std::string whole = save(jpeg, ".jpg");
    // Half the bytes, which leaves the headers whole and ends the data inside the scan.
    const std::string cut = save(std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2), ".jpg");
    const std::string dir = tjtest::scratchPath(".jpegcut");
    ASSERT_EQ(tjconvert("-o " + dir + "/whole.ppm " + whole).status, 0);
    CliRun r = tjconvert("-o " + dir + "/cut.ppm " + cut);
    EXPECT_EQ(r.status, 1);
    uint32_t w = 0, h = 0, wholeW = 0, wholeH = 0;
    std::vector<uint8_t> cutPixels, wholePixels;
    ASSERT_TRUE(readPnm(dir + "/cut.ppm", &w, &h, &cutPixels, '6'));
    ASSERT_TRUE(readPnm(dir + "/whole.ppm", &wholeW, &wholeH, &wholePixels, '6'));
    // Where the scan breaks off is not known in advance, so the row in the message is checked
    // against the height of the file that was written.
    EXPECT_EQ(r.err.rfind(cut + " section 1: damaged at row " + std::to_string(h) + " (", 0), 0u) << r.err;
    EXPECT_GT(h, 0u);
    // Together with the check above, some rows must be kept and some lost; a full-height image
    // padded after the cut would fail.
    EXPECT_LT(h, wholeH);
    EXPECT_EQ(w, wholeW);
    EXPECT_TRUE(std::equal(cutPixels.begin(), cutPixels.end(), wholePixels.begin())) << "rows before the cut";
}

// --info names what each section stores: compression, photometric, the
// samples, planes, predictor and alpha; for JPEG data the process and colours.
TEST(Tjconvert, InfoNamesWhatEachSectionStores) {
    // The arguments are bits per sample, samples per pixel, photometric, compression, and whether
    // there is a predictor and floating-point samples. kind(16, 1, 1, 5, true, false) is 16-bit
    // grey in LZW with a predictor.
    auto kind = [](uint16_t bits, uint16_t spp, uint16_t photometric, uint16_t compression, bool predictor,
                   bool floating) {
        return tjtest::makeKind(tjtest::kindOf(bits, spp, photometric, compression, predictor, floating)).file;
    };
    tjtest::JpegOptions progressive;
    progressive.progressive = tjtest::progressiveScript(tjtest::ScanScript::Successive, 3);
    tjtest::TiffWriter j2k(false);
    auto& ifd = j2k.addIfd();
    ifd.set(256, tjtest::kShort, {4});
    ifd.set(257, tjtest::kShort, {2});
    ifd.set(258, tjtest::kShort, {8});
    ifd.set(259, tjtest::kShort, {34712});
    ifd.set(262, tjtest::kShort, {2});
    ifd.set(277, tjtest::kShort, {3});
    // Filler of 4 x 2 x 3 = 24 bytes and no real JPEG 2000 data, as --info has only the directory
    // to name here.
    ifd.setStrips({std::vector<uint8_t>(24, 7)});
    const struct {
        std::vector<uint8_t> file;
        const char* suffix;
        // The text runs to the line break, so a predictor or alpha that is reported but not stored
        // would fail the match.
        const char* stored;
    } cases[] = {
        {kind(16, 1, 1, 5, true, false), ".tif", "; stored: LZW, BlackIsZero, 16-bit unsigned x 1, chunky, horizontal predictor\n"},
        {kind(32, 1, 1, 8, true, true), ".tif",
         "; stored: Deflate, BlackIsZero, 32-bit floating-point x 1, chunky, floating-point predictor\n"},
        {kind(8, 4, 2, 32773, false, false), ".tif", "; stored: PackBits, RGB, 8-bit unsigned x 4, chunky, unassociated alpha\n"},
        {kind(12, 1, 3, 1, false, false), ".tif", "; stored: uncompressed, palette, 12-bit unsigned x 1, chunky\n"},
        {tjtest::encodeJpeg(tjtest::photoRgb(16, 16), progressive), ".jpg", "; stored: JPEG progressive YCbCr, 8-bit x 3\n"},
        {tjtest::encodeJpeg(tjtest::greyImage(16, 8)), ".jpg", "; stored: JPEG sequential grey, 8-bit x 1\n"},
        {j2k.finish(), ".tif", "; stored: JPEG 2000, RGB, 8-bit unsigned x 3, chunky\n"},
    };
    for (const auto& c : cases) {
        const std::string path = save(c.file, c.suffix);
        const CliRun r = tjconvert("--info " + path);
        // The exit status is not checked, because --info must name the storage even of the JPEG
        // 2000 file, which the filter refuses.
        EXPECT_NE(r.out.find(c.stored), std::string::npos) << r.out;
    }
    const CliRun json = tjconvert("--info --json " + save(kind(16, 1, 1, 5, true, false), ".tif"));
    // The JSON gives tag numbers beside their names: compression 5 is LZW and predictor 2 is
    // horizontal differencing.
    EXPECT_NE(json.out.find("\"stored\":{\"compression\":5,\"compressionName\":\"LZW\",\"photometric\":1,"
                            "\"photometricName\":\"BlackIsZero\",\"sampleFormat\":\"unsigned\",\"planar\":\"chunky\","
                            "\"predictor\":2,\"bitsPerSample\":16,\"samplesPerPixel\":1}"),
              std::string::npos)
        << json.out;
    const CliRun jfif = tjconvert("--info --json " + save(tjtest::encodeJpeg(tjtest::greyImage(16, 8)), ".jpg"));
    // A JFIF file has no TIFF tags, so the tag numbers are absent and the process and colours
    // stand under "jpeg".
    EXPECT_NE(jfif.out.find("\"stored\":{\"compressionName\":\"JPEG\",\"bitsPerSample\":8,\"samplesPerPixel\":1,"
                            "\"jpeg\":\"sequential grey\"}"),
              std::string::npos)
        << jfif.out;
}

// --info: stdout holds the report only (the filter's build goes to
// --version), refused sections say why, a TIFF behind an EPS header says so.
TEST(Tjconvert, InfoReportsFromTheSetUp) {
    tjtest::TiffWriter floats(false);
    auto& f = floats.addIfd();
    f.set(256, tjtest::kShort, {4});
    f.set(257, tjtest::kShort, {2});
    f.set(258, tjtest::kShort, {32});
    f.set(262, tjtest::kShort, {1});
    f.set(339, tjtest::kShort, {6});  // complex samples
    f.setStrips({std::vector<uint8_t>(32, 0)});
    // A readable section after the refused one shows that a refusal does not end the report.
    auto& second = floats.addIfd();
    second.set(256, tjtest::kShort, {4});
    second.set(257, tjtest::kShort, {2});
    second.set(258, tjtest::kShort, {8});
    second.set(262, tjtest::kShort, {1});
    second.setStrips({std::vector<uint8_t>(8, 7)});
    const std::string path = save(floats.finish(), ".tif");
    CliRun r = tjconvert("--info " + path);
    EXPECT_EQ(r.status, 1);
    // The directories leave out compression, samples per pixel and planes, so the report shows the
    // defaults of TIFF: uncompressed, one sample, chunky. No resolution is set either, and 72x72
    // dpi is reported.
    EXPECT_EQ(r.out, path + ": \"TIFF\", first IFD at 8, 2 sections\n"
                     "  section 1: refused (status 21: complex samples, or floating-point samples of a kind not read)"
                     "; stored: uncompressed, BlackIsZero, 32-bit complex floating-point x 1, chunky\n"
                     "  section 2: 4x2 grey 8 bpp 72x72 dpi; stored: uncompressed, BlackIsZero, 8-bit unsigned x 1, chunky\n");
    // The refusal goes to both streams: as part of the report on standard output, and as an error
    // line with the file's name.
    EXPECT_EQ(r.err, path + " section 1: refused (status 21: complex samples, or floating-point samples of a kind not read)\n");
    CliRun json = tjconvert("--info --json " + path);
    EXPECT_NE(json.out.find("\"refused\":\"complex samples, or floating-point samples of a kind not read\",\"status\":21,"), std::string::npos)
        << json.out;
    CliRun second2 = tjconvert("--info --section=2 " + path);
    // With only the readable section chosen, the refused one no longer counts and the status is 0.
    EXPECT_EQ(second2.status, 0) << second2.err;
    EXPECT_NE(second2.out.find("  section 2: 4x2 grey"), std::string::npos) << second2.out;
    EXPECT_EQ(tjconvert("--info --section=3 " + path).status, 2);

    tjtest::TiffWriter eps(false);
    // Puts an EPS header before the TIFF data, so the file does not begin with the TIFF byte-order
    // mark.
    eps.setLeadingHeader();
    auto& e = eps.addIfd();
    e.set(256, tjtest::kShort, {4});
    e.set(257, tjtest::kShort, {2});
    e.set(258, tjtest::kShort, {8});
    e.set(262, tjtest::kShort, {1});
    e.setStrips({std::vector<uint8_t>(8, 7)});
    const std::string epsPath = save(eps.finish(), ".eps");
    EXPECT_NE(tjconvert("--info " + epsPath).out.find(": \"TIFF behind an EPS header\""), std::string::npos);
    EXPECT_NE(tjconvert("--info --json " + epsPath).out.find("\"typeName\":\"TIFF behind an EPS header\""),
              std::string::npos);

    EXPECT_EQ(tjconvert("--info " + epsPath).out.find("filter:"), std::string::npos);
    CliRun version = tjconvert("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("filter: "), std::string::npos) << version.out;
    EXPECT_NE(version.out.find("built "), std::string::npos) << version.out;
}

}  // namespace
