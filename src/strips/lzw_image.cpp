/* LZW at image level, over the handle the record holds (see lzw_image.h). */
#include "strips/lzw_image.h"

#include <cstdlib>

#include "base/status.h"
#include "codecs/lzw.h"
#include "strips/strip_reader.h"

// The handle is attached to the reader only once its tables exist, so after a failed open lzwState
// is null and ImLzwDeStrip returns kStatusNoMemory.
int16_t ImLzwDeOpen(StripReader* reader, uint32_t /*stripBytes*/, uint32_t maxCodedBytes) {
    reader->lzwState = nullptr;
    auto* state = static_cast<LzwDecoder*>(GatedCalloc(reader->gate, 1, sizeof(LzwDecoder)));
    if (state == nullptr) return kStatusNoMemory;
    const uint32_t capacity = LzwCodeCapacity(maxCodedBytes);
    if (LzwDeOpen(capacity, &state->table, &state->codes, reader->gate) != 0) {
        std::free(state);
        return kStatusNoMemory;
    }
    state->codeCapacity = capacity;
    reader->lzwState = state;
    return 0;
}

int16_t ImLzwDeClose(StripReader* reader) {
    LzwDecoder* state = reader->lzwState;
    if (state == nullptr) return 0;
    LzwDeClose(state->table, state->codes);
    // The emptied handle stays attached, and these nulls make a later ImLzwDeStrip return
    // kStatusNoMemory rather than decode through released tables.
    state->table = nullptr;
    state->codes = nullptr;
    state->codeCapacity = 0;
    return 0;
}

int16_t ImLzwDeStrip(StripReader* reader, uint32_t codedBytes, uint32_t decodedBytes, uint8_t* output,
                     uint32_t* produced) {
    // Cleared before the handle is checked, so a caller that gets kStatusNoMemory also reads a
    // count of 0.
    if (produced != nullptr) *produced = 0;
    LzwDecoder* state = reader->lzwState;
    if (state == nullptr || state->table == nullptr || state->codes == nullptr)
        return kStatusNoMemory;
    // codedBytes varies by strip, while codeCapacity stays as derived from maxCodedBytes at open.
    return LzwDeChunk(reader->codedStrip, codedBytes, state->codes, state->codeCapacity,
                      state->table, decodedBytes, output, produced);
}
