/* The host driver: dlopen, the entry table and one instance per stream. */
#include "host/driver.h"
#include "host/file_handle.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "host/nebo_ut.h"

namespace tjhost {

namespace {

// Loads the filter library and drives one stream per object through its table of entry points. A
// call such as read goes out through the table, and while it runs the filter calls back into
// static handlers, which rebuild the Stream pointer from two user words and store what arrives in
// current. The expected order is open, then section, then read until done_ is set; a saved
// position can be sought instead of stepping there. The break handler ties the two directions
// together: it sets done_ and tells the filter when to pause.
enum Slot {
    kOpen = 0, kSection = 1, kRead = 2, kTell = 3, kSeek = 4, kGetInfo = 5,
    kGetData = 6, kSetData = 7, kLocalUp = 8, kLocalDown = 9, kAlloc = 10,
    kFree = 11, kSetUser = 12, kSetSoRtn = 13, kClose = 14
};

// The table holds untyped routines, so Fn must match the real signature of the slot exactly;
// neither compiler nor loader checks it.
template <typename Fn>
Fn entry(const Filter& f, int slot) {
    return reinterpret_cast<Fn>(f.table[slot]);
}

}  // namespace

// The filter beside the program (an installed tree keeps it in ../lib),
// else the one the build made.
std::string Filter::defaultPath() {
    char exe[4096];
    // readlink writes no terminating zero, so the string below is built from the returned length.
    // A program at /opt/tj/bin/tjconvert looks for /opt/tj/bin/../lib/libtjfilter.so.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n > 0) {
        std::string dir(exe, size_t(n));
        dir = dir.substr(0, dir.find_last_of('/'));
        std::string beside = dir + "/../lib/libtjfilter.so";
        if (access(beside.c_str(), R_OK) == 0) return beside;
    }
#ifdef TJ_DEFAULT_FILTER_PATH
    return TJ_DEFAULT_FILTER_PATH;
#else
    // A bare name without a slash makes dlopen search the system's library paths.
    return "libtjfilter.so";
#endif
}

std::shared_ptr<Filter> Filter::load(const std::string& path, std::string* error) {
    // RTLD_NOW makes an unresolved function fail here, with a message, instead of in the middle of
    // a decode; RTLD_LOCAL keeps the filter's symbols from resolving those of libraries loaded
    // later.
    void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        if (error) *error = dlerror();
        return nullptr;
    }
    // From here the shared pointer owns the library, so the early return below also goes through
    // the destructor.
    auto f = std::shared_ptr<Filter>(new Filter());
    f->lib_ = lib;
    auto getRtns = reinterpret_cast<void (*)(FilterRoutine*, uint32_t)>(dlsym(lib, "VwGetRtns"));
    f->typeTable = static_cast<const FileTypeEntry*>(dlsym(lib, "VwTiffId"));
    if (!getRtns || !f->typeTable) {
        if (error) *error = "not a filter library: " + path;
        return nullptr;
    }
    // Fills the table, so it has to run before any slot is read, the getInfo one on the next line
    // included.
    getRtns(f->table, f->routineVersion);
    f->getInfo = reinterpret_cast<int32_t (*)(void*, uint32_t, uint32_t)>(f->table[kGetInfo]);
    return f;
}

Filter::~Filter() {
    // TJ_KEEP_FILTER_LOADED keeps the library mapped at exit, so that leak
    // reports can still name the filter's functions.
    if (lib_ && std::getenv("TJ_KEEP_FILTER_LOADED") == nullptr) dlclose(lib_);
}

void* Filter::symbol(const char* name) const { return dlsym(lib_, name); }

// Allocates the record, then installs the callbacks and the user words they depend on, all before
// open can run. The record holds this object's address, so a Stream must stay where it was built.
// If the allocation fails, rec_ stays null and the calls made through guarded or step answer -1.
Stream::Stream(std::shared_ptr<Filter> filter, HostFileHandle file, uint16_t fileType)
    : filter_(std::move(filter)), file_(file), fileType_(fileType) {
    auto alloc = entry<InstanceRecord* (*)()>(*filter_, kAlloc);
    rec_ = alloc();
    if (!rec_) return;
    entry<void (*)(uint32_t, uint32_t*, InstanceRecord*)>(*filter_, kLocalUp)(1, &bound_, rec_);
    auto setRtn = entry<void (*)(uint32_t, HostRoutine, InstanceRecord*)>(*filter_, kSetSoRtn);
    setRtn(kSOSignalBreak, reinterpret_cast<HostRoutine>(&onBreak), rec_);
    setRtn(kSOSetSectionKind, reinterpret_cast<HostRoutine>(&onSectionKind), rec_);
    setRtn(kSOReportError, reinterpret_cast<HostRoutine>(&onError), rec_);
    setRtn(kSOSetBitmapHeader, reinterpret_cast<HostRoutine>(&onHeader), rec_);
    setRtn(kSOBeginPalette, reinterpret_cast<HostRoutine>(&onBeginPalette), rec_);
    setRtn(kSOAddPaletteColor, reinterpret_cast<HostRoutine>(&onPaletteColor), rec_);
    setRtn(kSOClosePalette, reinterpret_cast<HostRoutine>(&onClosePalette), rec_);
    setRtn(kSOPutRow, reinterpret_cast<HostRoutine>(&onRow), rec_);
    // The user words carry this object's address, split in two halves.
    uintptr_t me = reinterpret_cast<uintptr_t>(this);
    entry<void (*)(uint32_t, uint32_t, InstanceRecord*)>(*filter_, kSetUser)(
        static_cast<uint32_t>(me), static_cast<uint32_t>(uint64_t(me) >> 32), rec_);
    // position and seek size their buffers by the value stored here.
    filter_->getInfo(&saveSize_, 1, 0);
}

// Undoes the constructor in reverse: close a stream still open, end the local set-up, then free
// the record. filter_ is released only after this body, so the library is still mapped during
// these calls.
Stream::~Stream() {
    if (!rec_) return;
    if (open_) close();
    entry<void (*)(uint32_t, uint32_t*, uint32_t)>(*filter_, kLocalDown)(0, &bound_, 0);
    entry<void (*)(InstanceRecord*)>(*filter_, kFree)(rec_);
}

// Turns a bail-out thrown during the call into a status, so callers handle it like any other
// failure. Other exceptions pass through.
template <typename Fn>
int16_t Stream::guarded(Fn&& fn) {
    if (!rec_) return -1;
    try {
        return fn();
    } catch (const UTBailOutError&) {
        return kStatusBailedOut;
    }
}

int16_t Stream::open() {
    info = StreamInfo{};
    int16_t s = guarded([&] {
        return entry<VwStreamOpenRtn>(*filter_, kOpen)(file_, fileType_, 0, &info, rec_);
    });
    // Only an open stream is closed: after a failed open the record holds
    // nothing, and the destructor releases it without a close.
    open_ = s == 0;
    return s;
}

// current is emptied before the call because the callbacks fill it while the call runs. A caller
// that wants the previous section's rows must take them first.
int16_t Stream::section() {
    current = SectionResult{};
    done_ = false;
    return step(kSection);
}

// The count restarts with each call, so rowsPerRead limits one read and not the whole section.
int16_t Stream::read() {
    rowsThisRead_ = 0;
    return step(kRead);
}

int16_t Stream::step(uint32_t slot) {
    if (callOptions.empty())
        return guarded([&] { return entry<VwStreamStepRtn>(*filter_, slot)(file_, rec_); });
    // guarded makes this test on the path above; this path bypasses it and needs its own.
    if (!rec_) return -1;
    // Through the utility library's guarded call, which installs the options
    // for this call (its bail-out status is kStatusBailedOut).
    return UTCallStreamStep(reinterpret_cast<UTStreamStepEntry>(filter_->table[slot]), file_, rec_,
                            callOptions.data(), static_cast<uint32_t>(callOptions.size()), nullptr);
}

// The entry is looked up by name because it is not one of the table's slots, and a filter may lack
// it.
bool Stream::setAllocGate(FilterAllocGate gate, void* user) {
    auto set = reinterpret_cast<void (*)(FilterAllocGate, void*, InstanceRecord*)>(filter_->symbol("VwSetAllocGate"));
    if (set == nullptr || rec_ == nullptr) return false;
    set(gate, user, rec_);
    return true;
}

int16_t Stream::tell() {
    return guarded([&] { return entry<VwStreamStepRtn>(*filter_, kTell)(file_, rec_); });
}

std::vector<uint8_t> Stream::position() {
    tell();
    std::vector<uint8_t> pos(saveSize_);
    entry<void (*)(void*, InstanceRecord*)>(*filter_, kGetData)(pos.data(), rec_);
    return pos;
}

int16_t Stream::seek(const std::vector<uint8_t>& position) {
    std::vector<uint8_t> copy(position);
    // The filter is handed a buffer of saveSize_ bytes whatever the caller passed: a shorter
    // position is padded with zeros, a longer one cut.
    copy.resize(saveSize_);
    entry<void (*)(const void*, InstanceRecord*)>(*filter_, kSetData)(copy.data(), rec_);
    // The position may lie before the end of a section already finished; with done_ still set,
    // readAll would return without reading. current is not emptied, so rows read after a seek are
    // added to those already there.
    done_ = false;
    return guarded([&] { return entry<VwStreamStepRtn>(*filter_, kSeek)(file_, rec_); });
}

void Stream::close() {
    guarded([&] {
        entry<VwStreamCloseRtn>(*filter_, kClose)(file_, rec_);
        return int16_t(0);
    });
    // Cleared even when the close bailed out, so the destructor does not close a second time.
    open_ = false;
}

int16_t Stream::readAll() {
    while (!done_) {
        size_t before = current.rows.size();
        uint32_t breaksBefore = static_cast<uint32_t>(current.breaks.size());
        int16_t s = read();
        if (s != 0) return s;
        // A successful call that added neither a row nor a break code would repeat forever, so the
        // loop ends. The result is 0 here as well as at a proper end; sectionDone() tells the two
        // apart.
        if (current.rows.size() == before && current.breaks.size() == breaksBefore) break;
    }
    return 0;
}

// Joins the halves set in the constructor: w1 0x34567890 and w2 0x00007f12 give the address
// 0x00007f1234567890.
Stream* Stream::self(uint32_t w1, uint32_t w2) {
    return reinterpret_cast<Stream*>(static_cast<uintptr_t>((uint64_t(w2) << 32) | w1));
}

// Answers 0 to go on. With rowsPerRead 3, the break after the third row finds rowsThisRead_ at 3
// and returns stopAnswer. The comparison is >= so that a filter which carries on regardless is
// asked again at every later row of the same call.
int32_t Stream::onBreak(uint32_t code, uint32_t, uint32_t w1, uint32_t w2) {
    Stream* s = self(w1, w2);
    s->current.breaks.push_back(code);
    s->lastBreak_ = code;
    if (code == kBreakSectionFollows || code == kBreakStreamDone) {
        s->done_ = true;
        return 0;
    }
    if (code == kBreakRowDone && s->rowsPerRead != 0 && s->rowsThisRead_ >= s->rowsPerRead)
        return s->stopAnswer;
    return 0;
}

void Stream::onSectionKind(uint32_t, uint32_t, uint32_t, uint32_t w1, uint32_t w2) {
    self(w1, w2)->current.sectionKindCalls++;
}

void Stream::onError(uint32_t, uint32_t w1, uint32_t w2) {
    SectionResult& c = self(w1, w2)->current;
    // Only the first error sets the row count: errors after 40 and 55 rows leave 40.
    if (c.errors++ == 0) c.rowsAtFirstError = c.rows.size();
}

void Stream::onHeader(const BitmapHeader* h, uint32_t w1, uint32_t w2) {
    Stream* s = self(w1, w2);
    s->current.header = *h;
    s->current.haveHeader = true;
}

void Stream::onBeginPalette(uint32_t w1, uint32_t w2) {
    Stream* s = self(w1, w2);
    // A second palette in the same section replaces the first instead of extending it.
    s->current.palette.clear();
    s->current.paletteOpen = true;
}

void Stream::onPaletteColor(uint32_t r, uint32_t g, uint32_t b, uint32_t w1, uint32_t w2) {
    self(w1, w2)->current.palette.push_back(
        {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)});
}

void Stream::onClosePalette(uint32_t w1, uint32_t w2) { self(w1, w2)->current.paletteOpen = false; }

// Files this host opens are FileHandle objects; any other handle has no
// 64-bit seek here.
int32_t Stream::onFileSeek64(HostFileHandle file, uint32_t origin, uint64_t offset, uint64_t* position,
                             uint32_t, uint32_t) {
    // This test must come first: fromHandle on a foreign handle would read a self pointer that is
    // not there.
    if (!FileHandle::owns(file)) return -1;
    return FileHandle::fromHandle(file)->seek64(origin, offset, position);
}

void Stream::enableFileSeek64() {
    auto setRtn = entry<void (*)(uint32_t, HostRoutine, InstanceRecord*)>(*filter_, kSetSoRtn);
    setRtn(kSOFileSeek64, reinterpret_cast<HostRoutine>(&onFileSeek64), rec_);
}

void Stream::onRow(const uint8_t* row, uint32_t w1, uint32_t w2) {
    Stream* s = self(w1, w2);
    // The row arrives without a length, so it is computed from the header, which must have come
    // before: 10 pixels of 1 bit give (10 + 7) / 8 = 2 bytes. The bytes are copied, so current
    // does not depend on the filter's buffer.
    size_t n = s->current.rowBytes();
    s->current.rows.emplace_back(row, row + n);
    s->rowsThisRead_++;
}

}  // namespace tjhost
