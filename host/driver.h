/*
 * The host driver: loads the filter with dlopen as a real host does and
 * drives one stream per Stream object through the entry table, collecting
 * what the filter sends (headers, palettes, rows, break codes, errors).
 */
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/filter.h"
#include "host/file_type.h"
#include "host/nebo_ut_c.h"

namespace tjhost {

// Status the driver returns when the filter bailed out through UTBailOut.
constexpr int16_t kStatusBailedOut = -270;

// The loaded filter library: shared by every stream, never written after load.
class Filter {
public:
    static std::shared_ptr<Filter> load(const std::string& path, std::string* error);
    static std::string defaultPath();
    ~Filter();

    uint32_t routineVersion = 29;
    FilterRoutine table[kRoutineTableMaxSlots] = {};
    const FileTypeEntry* typeTable = nullptr;
    int32_t (*getInfo)(void*, uint32_t, uint32_t) = nullptr;
    void* symbol(const char* name) const;

private:
    void* lib_ = nullptr;
};

struct PaletteColor {
    uint8_t red, green, blue;
};

// What one section delivered.
struct SectionResult {
    BitmapHeader header{};
    bool haveHeader = false;
    std::vector<PaletteColor> palette;
    bool paletteOpen = false;
    std::vector<std::vector<uint8_t>> rows;
    std::vector<uint32_t> breaks;  // every SOSignalBreak code, in order
    uint32_t errors = 0;           // SOReportError calls
    size_t rowsAtFirstError = 0;   // rows delivered before the first of them
    uint32_t sectionKindCalls = 0;
    size_t rowBytes() const { return (size_t(header.width) * header.bitsPerPixel + 7) / 8; }
};

class Stream {
public:
    Stream(std::shared_ptr<Filter> filter, HostFileHandle file, uint16_t fileType);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    // Each returns the entry point's status, or kStatusBailedOut.
    int16_t open();
    int16_t section();        // starts a new SectionResult
    int16_t read();           // one VwStreamRead call
    int16_t tell();
    int16_t seek(const std::vector<uint8_t>& position);
    void close();
    // Installs the 64-bit seek (SOFileSeek64) of FileHandle files, so that
    // BigTIFF offsets past 4 GiB are read; without it they are refused, as
    // for a host with 32-bit file routines only. Before open.
    void enableFileSeek64();
    std::vector<uint8_t> position();  // VwStreamTell then VwGetData
    // Installs the record's allocation gate (VwSetAllocGate); false when the
    // filter has none.
    bool setAllocGate(FilterAllocGate gate, void* user);

    // Reads until the filter signals the end of the section (or fails, or a
    // read call makes no progress). Returns the last nonzero status or 0.
    int16_t readAll();

    // 0: the host never asks to stop; N: it asks to stop after N rows.
    uint32_t rowsPerRead = 0;
    // Answer given to a break code 8 when the host asks to stop (1 by default).
    int32_t stopAnswer = 1;
    // Host options for this stream's section and read calls only (the
    // utility library answers them before its global store).
    std::vector<UTOption> callOptions;

    StreamInfo info{};
    SectionResult current;
    bool sectionDone() const { return done_; }
    uint32_t lastBreak() const { return lastBreak_; }
    InstanceRecord* record() { return rec_; }
    uint16_t saveAreaSize() const { return saveSize_; }
    Filter& filter() { return *filter_; }

private:
    template <typename Fn>
    int16_t guarded(Fn&& fn);
    int16_t step(uint32_t slot);
    static Stream* self(uint32_t w1, uint32_t w2);
    static int32_t onBreak(uint32_t code, uint32_t zero, uint32_t w1, uint32_t w2);
    static void onSectionKind(uint32_t kind, uint32_t a, uint32_t b, uint32_t w1, uint32_t w2);
    static void onError(uint32_t code, uint32_t w1, uint32_t w2);
    static void onHeader(const BitmapHeader* h, uint32_t w1, uint32_t w2);
    static void onBeginPalette(uint32_t w1, uint32_t w2);
    static void onPaletteColor(uint32_t r, uint32_t g, uint32_t b, uint32_t w1, uint32_t w2);
    static void onClosePalette(uint32_t w1, uint32_t w2);
    static void onRow(const uint8_t* row, uint32_t w1, uint32_t w2);
    static int32_t onFileSeek64(HostFileHandle file, uint32_t origin, uint64_t offset, uint64_t* position,
                                uint32_t w1, uint32_t w2);

    std::shared_ptr<Filter> filter_;
    HostFileHandle file_;
    uint16_t fileType_;
    InstanceRecord* rec_ = nullptr;
    uint32_t bound_ = 0;
    uint16_t saveSize_ = 0;
    uint32_t rowsThisRead_ = 0;
    bool done_ = false;
    bool open_ = false;
    uint32_t lastBreak_ = 0;
};

}  // namespace tjhost
