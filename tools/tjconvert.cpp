/*
 * tjconvert: the command-line host. Loads the filter, opens each file with
 * the type its first bytes show, and reports or converts its sections.
 */
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/driver.h"
#include "host/file_handle.h"
#include "host/nebo_ut.h"

namespace {

constexpr const char* kVersion = "0.1.0";

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: tjconvert [options] FILE...\n"
                 "  --info             report what the filter reads in each file\n"
                 "  --type tiff|eps|jfif  read every file as this type\n"
                 "  --filter PATH      load this filter library\n"
                 "  --help, --version\n"
                 "exit status: 0 success, 1 a file failed, 2 usage error\n");
}

struct Options {
    bool info = false;
    uint16_t forcedType = 0;
    std::string filterPath;
    std::vector<std::string> files;
};

int infoFile(const std::shared_ptr<tjhost::Filter>& filter, const Options& opt,
             const std::string& path) {
    auto file = tjhost::openFile(path);
    std::vector<uint8_t> head;
    if (!file || !tjhost::readWholeFile(path, &head)) {
        std::fprintf(stderr, "%s: cannot open\n", path.c_str());
        return 1;
    }
    uint16_t type = opt.forcedType ? opt.forcedType : tjhost::detectFileType(head.data(), head.size());
    if (type == 0) {
        std::fprintf(stderr, "%s: not a TIFF or JFIF file (status -2)\n", path.c_str());
        return 1;
    }
    tjhost::Stream stream(filter, file->handle(), type);
    int16_t s = stream.open();
    std::printf("%s: type %u \"%s\"", path.c_str(), type, stream.info.typeName);
    if (s != 0) {
        std::printf("\n");
        std::fprintf(stderr, "%s: open failed (status %d)\n", path.c_str(), s);
        return 1;
    }
    std::printf("\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("tjconvert %s\n", kVersion);
            return 0;
        } else if (a == "--info") {
            opt.info = true;
        } else if (a == "--type" && i + 1 < argc) {
            std::string t = argv[++i];
            if (t == "tiff") opt.forcedType = 1501;
            else if (t == "eps") opt.forcedType = 1504;
            else if (t == "jfif") opt.forcedType = 1535;
            else {
                std::fprintf(stderr, "tjconvert: unknown type '%s'\n", t.c_str());
                return 2;
            }
        } else if (a == "--filter" && i + 1 < argc) {
            opt.filterPath = argv[++i];
        } else if (!a.empty() && a[0] == '-') {
            std::fprintf(stderr, "tjconvert: unknown option '%s'\n", a.c_str());
            usage(stderr);
            return 2;
        } else {
            opt.files.push_back(a);
        }
    }
    if (opt.files.empty()) {
        usage(stderr);
        return 2;
    }
    std::string err;
    auto filter = tjhost::Filter::load(
        opt.filterPath.empty() ? tjhost::Filter::defaultPath() : opt.filterPath, &err);
    if (!filter) {
        std::fprintf(stderr, "tjconvert: cannot load the filter: %s\n", err.c_str());
        return 1;
    }
    int rc = 0;
    for (const auto& f : opt.files) rc |= infoFile(filter, opt, f);
    return rc;
}
