// tjconvert as users run it: exit statuses, the report of --info (and its
// JSON form), refusals with their statuses, the host options, conversion of
// JFIF files, and -j N writing exactly what -j 1 writes.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hostile_fixtures.h"
#include "support/images.h"
#include "support/jpeg_encoder.h"
#include "support/tiff_writer.h"
#include "support/tiffcp.h"

namespace {

struct CliRun {
    int status = -1;
    std::string out, err;
};

// Runs tjconvert with the arguments, capturing both streams.
CliRun tjconvert(const std::string& args) {
    const std::string outFile = tjtest::scratchPath(".stdout");
    const std::string errFile = tjtest::scratchPath(".stderr");
    const std::string cmd = std::string(TJ_TJCONVERT_PATH) + " " + args + " >" + outFile + " 2>" + errFile;
    CliRun r;
    int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::vector<uint8_t> bytes;
    if (tjtest::readFile(outFile, &bytes)) r.out.assign(bytes.begin(), bytes.end());
    if (tjtest::readFile(errFile, &bytes)) r.err.assign(bytes.begin(), bytes.end());
    std::remove(outFile.c_str());
    std::remove(errFile.c_str());
    return r;
}

std::string save(const std::vector<uint8_t>& bytes, const std::string& suffix) {
    std::string path = tjtest::scratchPath(suffix);
    EXPECT_TRUE(tjtest::writeFile(path, bytes));
    return path;
}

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
    if (bits == 16) strip.resize(strip.size() * 2);
    ifd.setStrips({strip});
    return w.finish();
}

// A small JSON reader, enough to tell well-formed output from the rest.
struct Json {
    const std::string& s;
    size_t i = 0;
    void ws() { while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i; }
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
    bool num() {
        size_t b = i;
        if (s[i] == '-') ++i;
        while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
        return i > b;
    }
    bool value() {
        ws();
        if (i >= s.size()) return false;
        bool ok;
        if (s[i] == '{' || s[i] == '[') {
            char close = s[i] == '{' ? '}' : ']';
            bool object = s[i] == '{';
            ++i;
            ws();
            if (s[i] == close) return ++i, true;
            for (;;) {
                ws();
                if (object) {
                    if (!str()) return false;
                    ws();
                    if (s[i++] != ':') return false;
                }
                if (!value()) return false;
                ws();
                if (s[i] == ',') { ++i; continue; }
                if (s[i] == close) return ++i, true;
                return false;
            }
        }
        if (s[i] == '"') ok = str();
        else ok = lit("true") || lit("false") || lit("null") || num();
        return ok;
    }
    bool document() {
        bool ok = value();
        ws();
        return ok && i == s.size();
    }
};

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
        ASSERT_TRUE(tjtest::tiffcp(greyTiff(big), {"-8", big ? "-B" : "-L"}, &bigTiff));
        const bool mm = bigTiff[0] == 'M';
        const uint32_t at = mm ? uint32_t(bigTiff[12]) << 24 | uint32_t(bigTiff[13]) << 16 |
                                      uint32_t(bigTiff[14]) << 8 | bigTiff[15]
                                : uint32_t(bigTiff[11]) << 24 | uint32_t(bigTiff[10]) << 16 |
                                      uint32_t(bigTiff[9]) << 8 | bigTiff[8];
        r = tjconvert("--info " + save(bigTiff, ".tif"));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("first IFD at " + std::to_string(at) + ","), std::string::npos) << r.out;
    }
    const std::string junk = save({'I', 'X', 1, 2, 3, 4, 5, 6, 7, 8}, ".tif");
    CliRun r = tjconvert("--info --type tiff " + junk);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("status -2"), std::string::npos) << r.err;
}

TEST(Tjconvert, JsonInfoParses) {
    std::string files;
    for (const auto& f : tjhostile::allFixtures())
        files += " " + save(f.bytes, f.fileType == 1535 ? ".jpg" : f.fileType == 1504 ? ".eps" : ".tif");
    files += " " + save({1, 2, 3}, ".bin");
    CliRun r = tjconvert("--info --json" + files);
    EXPECT_EQ(r.status, 1) << "the last file is not an image";
    Json j{r.out};
    EXPECT_TRUE(j.document()) << r.out;
    EXPECT_NE(r.out.find("\"sections\":[{\"section\":1,\"width\":"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"status\":-2"), std::string::npos);
}

TEST(Tjconvert, RefusalsHaveAStatusAndExitOne) {
    // JPEG processes the decoder does not handle, each named by its status;
    // two components: -7.
    tjtest::Image rgb = tjtest::photoRgb(16, 16);
    auto marked = [&](uint8_t sof) {
        auto bytes = tjtest::encodeJpeg(rgb);
        for (size_t i = 0; i + 1 < bytes.size(); ++i)
            if (bytes[i] == 0xFF && bytes[i + 1] == 0xC0) bytes[i + 1] = sof;
        return bytes;
    };
    tjtest::JpegOptions two;
    two.colorTransform = tjtest::ColorTransform::None;
    auto twoComponents = tjtest::encodeJpeg(tjtest::noise(16, 8, 2), two);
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
        EXPECT_NE(r.err.find("failed (status"), std::string::npos) << r.err;
    }
}

// A fax page cut inside its coded data (the directory before it): the
// conversion fails with the status of the cut strip, not a silent success.
TEST(Tjconvert, AFileCutInsideItsDataExitsOneWithTheStatus) {
    std::vector<uint8_t> fax;
    ASSERT_TRUE(tjtest::readFile(std::string(TJ_SOURCE_DIR) + "/samples/fax-page.tif", &fax));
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
    EXPECT_EQ(tjconvert("-o " + dir + " " + lzwPath + " " + jpg).status, 0);
    EXPECT_EQ(tjconvert("--refuse-lzw -o " + dir + " " + lzwPath).status, 1);
    EXPECT_EQ(tjconvert("--refuse-jfif -o " + dir + " " + jpg).status, 1);
    EXPECT_EQ(tjconvert("--refuse-jfif -o " + dir + " " + lzwPath).status, 0);
}

TEST(Tjconvert, ConvertsJfifAndPositionsHold) {
    std::string files;
    for (const auto& f : tjhostile::allFixtures())
        if (f.fileType == 1535) files += " " + save(f.bytes, ".jpg");
    CliRun r = tjconvert("-q -o " + tjtest::scratchPath(".d") + files);
    EXPECT_EQ(r.status, 0) << r.err;
    r = tjconvert("--verify-positions --every 3" + files);
    EXPECT_EQ(r.status, 0) << r.err;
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
        EXPECT_EQ(a.status, b.status);
        // Lines name the output folder; compare them without it.
        auto strip = [](std::string s, const std::string& dir) {
            for (size_t p; (p = s.find(dir)) != std::string::npos;) s.erase(p, dir.size());
            return s;
        };
        EXPECT_EQ(strip(a.out, one), strip(b.out, eight));
        EXPECT_EQ(a.err, b.err);
        const std::string cmp = "diff -r " + one + " " + eight + " >/dev/null";
        EXPECT_EQ(std::system(cmp.c_str()), 0) << format;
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
    EXPECT_EQ(whole.out.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
    EXPECT_EQ(tjconvert("-o - " + path + " " + path).status, 2);
    CliRun several = tjconvert("-o - " + path);
    EXPECT_EQ(several.status, 2) << "a file of several sections needs --section with -o -";
    EXPECT_TRUE(several.out.empty());
    EXPECT_EQ(tjconvert("--section 99 -o " + tjtest::scratchPath(".d") + " " + path).status, 1);
}

TEST(Tjconvert, OutputFolderWithATrailingSlash) {
    const std::string dir = tjtest::scratchPath(".slash");
    const std::string path = save(greyTiff(false), ".tif");
    CliRun r = tjconvert("-o " + dir + "/ " + path);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" -> " + dir + "/"), std::string::npos) << r.out;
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
    const std::string start = "\n    find scans -type f | parallel --joblog";
    const size_t at = readme.find(start);
    ASSERT_NE(at, std::string::npos) << "docs/collections.md shows the command";
    const std::string command = readme.substr(at + 5, readme.find('\n', at + 1) - at - 5);

    const std::string root = tjtest::scratchPath(".collection");
    ASSERT_EQ(std::system(("rm -rf " + root + " && mkdir -p " + root + "/scans/a " + root + "/scans/b").c_str()), 0);
    const auto& all = tjhostile::allFixtures();
    auto fixture = [&](const char* name) -> const std::vector<uint8_t>& {
        return std::find_if(all.begin(), all.end(), [&](const auto& f) { return f.name == name; })->bytes;
    };
    const std::vector<uint8_t>& photo = fixture("jpeg-420");
    struct Source {
        std::string path;
        std::vector<uint8_t> bytes;
    };
    const std::vector<Source> sources = {
        {"scans/a/page.tif", fixture("tiff-multi-subifds")},
        {"scans/b/page.tif", fixture("tiff-fax-g4")},  // the same stem in another folder
        {"scans/photo.jpg", photo},
        {"scans/cut.jpg", std::vector<uint8_t>(photo.begin(), photo.begin() + 40)},
    };
    for (const Source& s : sources) ASSERT_TRUE(tjtest::writeFile(root + "/" + s.path, s.bytes));

    const std::string bin = std::string(TJ_TJCONVERT_PATH).substr(0, std::string(TJ_TJCONVERT_PATH).rfind('/'));
    std::string quoted;  // the command inside single quotes
    for (char c : command) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    const std::string run = "cd " + root + " && PATH=" + bin + ":$PATH sh -c '" + quoted +
                            "' </dev/null >out.txt 2>err.txt";
    const int raw = std::system(run.c_str());
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 1) << "one file failed";

    // Each file's outputs are those tjconvert writes for it alone.
    for (const Source& s : sources) {
        SCOPED_TRACE(s.path);
        const std::string folder = s.path.substr(0, s.path.rfind('/'));
        const std::string alone = root + "/alone/" + folder;
        ASSERT_EQ(std::system(("mkdir -p " + alone).c_str()), 0);
        const CliRun direct = tjconvert("--quiet -o " + alone + " " + root + "/" + s.path);
        const bool cut = s.path == "scans/cut.jpg";
        EXPECT_EQ(direct.status, cut ? 1 : 0);
        if (!cut) {
            EXPECT_EQ(std::system(("test -n \"$(ls " + alone + ")\"").c_str()), 0);
        }
    }
    EXPECT_EQ(std::system(("diff -r " + root + "/alone " + root + "/out").c_str()), 0);
    std::vector<uint8_t> log;
    ASSERT_TRUE(tjtest::readFile(root + "/convert.log", &log));
    const std::string joblog(log.begin(), log.end());
    EXPECT_EQ(std::count(joblog.begin(), joblog.end(), '\n'), 5) << joblog;  // a heading, four jobs
}

}  // namespace
