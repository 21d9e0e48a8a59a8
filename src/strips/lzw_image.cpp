/* LZW at image level, over the handle the record holds (see lzw_image.h). */
#include "strips/lzw_image.h"

#include <cstdlib>

#include "base/status.h"
#include "codecs/lzw.h"

int16_t ImLzwDeOpen(Imag* record, uint32_t /*stripBytes*/, uint32_t maxCodedBytes) {
    record->lzwState = nullptr;
    auto* state = static_cast<LzwDecoder*>(std::calloc(1, sizeof(LzwDecoder)));
    if (state == nullptr) return kStatusNoMemory;
    const uint32_t capacity = LzwCodeCapacity(maxCodedBytes);
    if (LzwDeOpen(capacity, &state->table, &state->codes) != 0) {
        std::free(state);
        return kStatusNoMemory;
    }
    state->codeCapacity = capacity;
    record->lzwState = state;
    return 0;
}

int16_t ImLzwDeClose(Imag* record) {
    LzwDecoder* state = record->lzwState;
    if (state == nullptr) return 0;
    LzwDeClose(state->table, state->codes);
    state->table = nullptr;
    state->codes = nullptr;
    state->codeCapacity = 0;
    return 0;
}

int16_t ImLzwDeStrip(Imag* record, uint32_t codedBytes, uint32_t decodedBytes, uint8_t* output,
                     uint32_t* produced) {
    if (produced != nullptr) *produced = 0;
    LzwDecoder* state = record->lzwState;
    if (state == nullptr || state->table == nullptr || state->codes == nullptr)
        return kStatusNoMemory;
    return LzwDeChunk(record->codedStrip, codedBytes, state->codes, state->codeCapacity,
                      state->table, decodedBytes, output, produced);
}
