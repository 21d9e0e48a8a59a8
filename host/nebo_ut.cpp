/* The host utility library stand-in: global options and the bail-out. */
#include "host/nebo_ut.h"

#include <map>
#include <mutex>

namespace {

// Host-wide option store; the host sets options before it opens streams,
// but several threads may read them at once.
std::mutex& optionLock() {
    static std::mutex m;
    return m;
}
std::map<uint32_t, uint32_t>& options() {
    static std::map<uint32_t, uint32_t> o;
    return o;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t UTGetGlobalOption(uint32_t option, uint32_t* value,
                                                                 uint32_t* size) {
    if (value == nullptr || size == nullptr || *size < 4) return -1;
    std::lock_guard<std::mutex> g(optionLock());
    auto it = options().find(option);
    if (it == options().end()) return -1;
    *value = it->second;
    *size = 4;
    return 0;
}

__attribute__((visibility("default"))) void UTBailOut(uint32_t code) { throw UTBailOutError{code}; }

void UTSetGlobalOption(uint32_t option, uint32_t value) {
    std::lock_guard<std::mutex> g(optionLock());
    options()[option] = value;
}

void UTClearGlobalOption(uint32_t option) {
    std::lock_guard<std::mutex> g(optionLock());
    options().erase(option);
}

}  // extern "C"
