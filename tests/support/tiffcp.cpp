/* Running tiffcp on fixture bytes through scratch files. */
#include "support/tiffcp.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tjtest {

namespace {

// Runs libtiff's tools through the shell. runTool() saves the input under a scratch name, builds a
// command line with each argument passed through quote(), reads the result file back and deletes
// both files. tiffcp() and tiff2rgba() only choose the tool and its options.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        // A single-quoted shell string cannot contain a quote, so it is closed, an escaped quote
        // added, and reopened: it's becomes 'it'\''s'.
        if (c == '\'') q += "'\\''";
        else q += c;
    }
    return q + "'";
}

}  // namespace

std::string scratchPath(const std::string& suffix) {
    // The process id separates parallel test processes, and the atomic counter separates calls and
    // threads within one.
    static std::atomic<unsigned> counter{0};
    return std::string(TJ_TEST_TMPDIR) + "/t" + std::to_string(::getpid()) + "-" +
           std::to_string(counter.fetch_add(1)) + suffix;
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

bool readFile(const std::string& path, std::vector<uint8_t>* bytes) {
    std::ifstream in(path, std::ios::binary);
    // When the file cannot be opened, the caller's vector is left untouched.
    if (!in) return false;
    bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// The semicolon discards the first command's status; only the lookup by command -v decides.
bool haveTiffcp() { return std::system("tiffcp -h >/dev/null 2>&1; command -v tiffcp >/dev/null") == 0; }

namespace {

bool runTool(const char* tool, const std::vector<uint8_t>& input, const std::vector<std::string>& args,
             std::vector<uint8_t>* output) {
    const std::string in = scratchPath(".in.tif");
    const std::string out = scratchPath(".out.tif");
    if (!writeFile(in, input)) return false;
    std::string cmd = tool;
    for (const auto& a : args) {
        cmd += ' ';
        cmd += quote(a);
    }
    for (const auto* path : {&in, &out}) {
        cmd += ' ';
        cmd += quote(*path);
    }
    cmd += " 2>/dev/null";
    // The output is read only after exit status 0.
    const bool ok = std::system(cmd.c_str()) == 0 && readFile(out, output);
    std::remove(in.c_str());
    std::remove(out.c_str());
    return ok;
}

}  // namespace

bool tiffcp(const std::vector<uint8_t>& input, const std::vector<std::string>& args,
            std::vector<uint8_t>* output) {
    return runTool("tiffcp", input, args, output);
}

bool tiff2rgba(const std::vector<uint8_t>& input, std::vector<uint8_t>* output) {
    return runTool("tiff2rgba", input, {"-c", "none", "-n"}, output);
}

}  // namespace tjtest
