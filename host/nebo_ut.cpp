/* The host utility library stand-in: global options and the bail-out. */
#include "host/nebo_ut.h"

#include <cstdint>
#include <map>
#include <mutex>

#include "base/status.h"
#include "host/nebo_ut_c.h"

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

// The options of the guarded call running on this thread, if any.
struct CallOptions {
    const UTOption* list = nullptr;
    uint32_t count = 0;
};
thread_local CallOptions callOptions;

// Installs a guarded call's options for its duration.
class CallScope {
public:
    CallScope(const UTOption* list, uint32_t count) : saved_(callOptions) {
        callOptions = CallOptions{count ? list : nullptr, list ? count : 0};
    }
    ~CallScope() { callOptions = saved_; }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    CallOptions saved_;
};

int16_t bailStatus(uint32_t code, uint32_t* bailCode) {
    if (bailCode) *bailCode = code;
    return static_cast<int16_t>(-static_cast<int32_t>(code > 32767 ? 32767 : code));
}

// Runs one entry-point call with the bail-out caught. Anything else the
// call throws is not the filter's (it throws nothing itself); it is caught
// too, so no exception reaches the caller's frames, and reported as -1.
template <typename Fn>
int16_t guarded(const UTOption* list, uint32_t count, uint32_t* bailCode, Fn&& fn) {
    if (bailCode) *bailCode = 0;
    CallScope scope(list, count);
    try {
        return fn();
    } catch (const UTBailOutError& e) {
        return bailStatus(e.code, bailCode);
    } catch (...) {
        return -1;
    }
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int32_t UTGetGlobalOption(uint32_t option, uint32_t* value,
                                                                 uint32_t* size) {
    if (value == nullptr || size == nullptr || *size < 4) return -1;
    for (uint32_t i = 0; i < callOptions.count; ++i) {
        if (callOptions.list[i].option == option) {
            *value = callOptions.list[i].value;
            *size = 4;
            return 0;
        }
    }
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

int16_t UTCallStreamOpen(UTStreamOpenEntry entry, HostFileRoutines* file, uint32_t fileTypeId,
                         StreamInfo* info, InstanceRecord* rec, const UTOption* list, uint32_t count,
                         uint32_t* bailCode) {
    if (entry == nullptr) return -1;
    return guarded(list, count, bailCode, [&] { return entry(file, fileTypeId, 0, info, rec); });
}

int16_t UTCallStreamStep(UTStreamStepEntry entry, HostFileRoutines* file, InstanceRecord* rec,
                         const UTOption* list, uint32_t count, uint32_t* bailCode) {
    if (entry == nullptr) return -1;
    return guarded(list, count, bailCode, [&] { return entry(file, rec); });
}

int16_t UTCallStreamClose(UTStreamCloseEntry entry, HostFileRoutines* file, InstanceRecord* rec,
                          uint32_t* bailCode) {
    if (entry == nullptr) return -1;
    return guarded(nullptr, 0, bailCode, [&] {
        entry(file, rec);
        return int16_t(0);
    });
}

const char* UTStatusText(int32_t status) {
    if (status == UT_STATUS_REFUSED) return "refused by a host option";
    if (status < INT16_MIN || status > INT16_MAX) return nullptr;
    return StatusText(static_cast<int16_t>(status));
}

}  // extern "C"
