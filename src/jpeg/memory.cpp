/*
 * The JPEG memory manager. A small object is a zeroed block behind a
 * three-word header (next object, the block's own address, zero); sample
 * and block arrays are a header object holding the row table plus one
 * object holding all rows. The header words are machine words, so the
 * header is 3 (objects) or 4 (arrays) pointers wide.
 */
#include "jpeg/memory.h"

#include <cstdlib>
#include <cstring>

#include "jpeg/decoder.h"

namespace {

// Allocates the decoder's memory and releases it together in free_all. Each small object sits on
// small_list; a sample or block array consists of two such objects, one with the row table and one
// with the rows, and its table is also linked on sarray_list or barray_list. Arrays must therefore
// be released through their own list before the small objects are swept, or the array lists would
// point into freed memory. jpeg_malloc and jpeg_calloc put their blocks on no list, so free_all
// releases those through named decoder fields.
struct SmallHeader {
    void* next;
    void* self;
    uintptr_t zero;
};

// Lies at the start of the table's small object, directly before the row pointers. rows_obtained
// stays 0 until the rows exist, which tells free_array whether table[0] may be used.
struct ArrayHeader {
    void* next;
    intptr_t rows_obtained;
    intptr_t rows_per_chunk;
    intptr_t zero;
};

constexpr size_t kSmallHeader = sizeof(SmallHeader);
constexpr size_t kArrayHeader = sizeof(ArrayHeader);

// Largest single request: far above what any 16-bit image needs, so a
// wrapped or absurd size is refused instead of requested.
constexpr size_t kMaxRequest = size_t(1) << 30;

// Returns a table of pointers into one contiguous body. The table is linked before the body is
// requested, so when the body fails the caller gets null and free_all still finds and frees the
// table.
template <typename RowPtr>
RowPtr* alloc_array(void** list, size_t row_bytes, int32_t rows, JpegDecoder* dec) {
    size_t nrows = rows > 0 ? size_t(rows) : 0;
    void* hdr_obj = alloc_small(kArrayHeader + nrows * sizeof(RowPtr), dec);
    if (hdr_obj == nullptr) return nullptr;
    auto* hdr = static_cast<ArrayHeader*>(hdr_obj);
    hdr->next = *list;
    hdr->rows_obtained = 0;
    hdr->rows_per_chunk = rows;
    *list = hdr;
    auto* table = reinterpret_cast<RowPtr*>(static_cast<uint8_t*>(hdr_obj) + kArrayHeader);
    // Zero or negative rows give an empty table, not null, so callers can tell it from a failed
    // allocation.
    if (rows <= 0) return table;
    // Dividing avoids overflow in nrows * row_bytes: with rows of 65536 bytes, up to 16384 rows
    // pass.
    if (row_bytes != 0 && nrows > kMaxRequest / row_bytes) return nullptr;
    auto* body = static_cast<uint8_t*>(alloc_small(nrows * row_bytes, dec));
    if (body == nullptr) return nullptr;
    for (size_t i = 0; i < nrows; ++i) table[i] = reinterpret_cast<RowPtr>(body + i * row_bytes);
    hdr->rows_obtained = rows;
    return table;
}

template <typename RowPtr>
void free_array(void** list, RowPtr* table, JpegDecoder* dec) {
    auto* hdr = reinterpret_cast<ArrayHeader*>(reinterpret_cast<uint8_t*>(table) - kArrayHeader);
    // Walking the address of each link lets the head and inner entries be unlinked alike. A table
    // that is not on the list is left alone, and its header is not read.
    void** link = list;
    while (*link != nullptr && *link != hdr) link = &static_cast<ArrayHeader*>(*link)->next;
    if (*link == nullptr) return;
    *link = hdr->next;
    // The rows came as one chunk, so for 8 rows the step is 8 and table[0], the start of the body,
    // is freed once. The floor of 1 keeps the step positive for empty arrays.
    intptr_t step = hdr->rows_per_chunk > 0 ? hdr->rows_per_chunk : 1;
    for (intptr_t i = 0; i < hdr->rows_obtained; i += step) free_small(reinterpret_cast<void*>(table[i]), dec);
    // Frees the row pointers as well, since they share this object; it has to come after the loop
    // that reads them.
    free_small(hdr, dec);
}

}  // namespace

// The budget counts requests, not bytes: with a budget of 2 the third call returns null. An
// oversized request is refused before it uses any of it. The block belongs to the caller and is
// released with std::free.
void* jpeg_malloc(size_t size, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    if (size > kMaxRequest) return nullptr;
    if (js.alloc_limited) {
        if (js.alloc_budget == 0) return nullptr;
        --js.alloc_budget;
    }
    // A size of zero asks for one byte, so that null means failure alone.
    return GatedMalloc(dec->alloc_gate, size == 0 ? 1 : size);
}

void* jpeg_calloc(size_t count, size_t size, JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    // The division also rejects products that would wrap, and size must be nonzero before it can
    // divide.
    if (size == 0 || count > kMaxRequest / size) return nullptr;
    if (js.alloc_limited) {
        if (js.alloc_budget == 0) return nullptr;
        --js.alloc_budget;
    }
    return GatedCalloc(dec->alloc_gate, count == 0 ? 1 : count, size);
}

void* alloc_small(size_t size, JpegDecoder* dec) {
    // Checked before the header is added, so the sum cannot wrap; jpeg_malloc then applies the
    // same limit to the total.
    if (size > kMaxRequest) return nullptr;
    auto* block = static_cast<uint8_t*>(jpeg_malloc(size + kSmallHeader, dec));
    if (block == nullptr) return nullptr;
    std::memset(block, 0, size + kSmallHeader);
    auto* hdr = reinterpret_cast<SmallHeader*>(block);
    JpegDecoder& js = *dec;
    // New blocks go in at the head, so free_small finds the most recent ones first.
    hdr->next = js.small_list;
    hdr->self = block;
    js.small_list = block;
    return block + kSmallHeader;
}

// Searches the list from its head, so the cost grows with the number of live objects. Null and
// pointers not on the list are ignored, the header being read only after a match.
void free_small(void* object, JpegDecoder* dec) {
    if (object == nullptr) return;
    void* block = static_cast<uint8_t*>(object) - kSmallHeader;
    void** link = &dec->small_list;
    while (*link != nullptr && *link != block) link = &static_cast<SmallHeader*>(*link)->next;
    if (*link == nullptr) return;
    auto* hdr = static_cast<SmallHeader*>(block);
    *link = hdr->next;
    std::free(hdr->self);
}

JSAMPARRAY alloc_small_sarray(uint32_t samples_per_row, int32_t rows, JpegDecoder* dec) {
    return alloc_array<JSAMPROW>(&dec->sarray_list, samples_per_row, rows, dec);
}

void free_small_sarray(JSAMPARRAY rows, JpegDecoder* dec) {
    if (rows != nullptr) free_array(&dec->sarray_list, rows, dec);
}

JBLOCKARRAY alloc_small_barray(uint32_t blocks_per_row, int32_t rows, JpegDecoder* dec) {
    // Widened before multiplying, so that a large block count does not wrap in 32 bits.
    return alloc_array<JBLOCKROW>(&dec->barray_list, size_t(blocks_per_row) * sizeof(JBLOCK),
                                  rows, dec);
}

void free_small_barray(JBLOCKARRAY rows, JpegDecoder* dec) {
    if (rows != nullptr) free_array(&dec->barray_list, rows, dec);
}

// Gives each component an array of the same size. On failure the arrays already made stay on the
// lists until free_all.
JSAMPIMAGE alloc_sampimage(int components, int32_t rows, uint32_t samples_per_row,
                           JpegDecoder* dec) {
    if (components < 1) return nullptr;
    auto* image = static_cast<JSAMPIMAGE>(alloc_small(sizeof(JSAMPARRAY) * size_t(components), dec));
    if (image == nullptr) return nullptr;
    for (int c = 0; c < components; ++c) {
        image[c] = alloc_small_sarray(samples_per_row, rows, dec);
        if (image[c] == nullptr) return nullptr;
    }
    return image;
}

void free_all(JpegDecoder* dec) {
    JpegDecoder& js = *dec;
    // Each pass frees the list's head, which unlinks it, so the loop ends. The table address is
    // rebuilt by stepping over the header, undoing the subtraction in free_array.
    while (js.sarray_list != nullptr)
        free_small_sarray(reinterpret_cast<JSAMPARRAY>(static_cast<uint8_t*>(js.sarray_list) + kArrayHeader), dec);
    while (js.barray_list != nullptr)
        free_small_barray(reinterpret_cast<JBLOCKARRAY>(static_cast<uint8_t*>(js.barray_list) + kArrayHeader), dec);
    while (js.small_list != nullptr) free_small(static_cast<uint8_t*>(js.small_list) + kSmallHeader, dec);
    // The plain blocks; the pointers are cleared too, so a second free_all
    // (close after a refused open) releases nothing twice.
    std::free(js.component_block);
    js.component_block = nullptr;
    js.components = nullptr;
    for (auto& b : js.color_table_blocks) {
        std::free(b);
        b = nullptr;
    }
    js.cr_r_table = js.cb_b_table = nullptr;
    js.cr_g_table = js.cb_g_table = nullptr;
    for (int c = 0; c < 4; ++c) {
        // The rows are freed before the array that holds their pointers. A row that was never
        // obtained is null, which std::free accepts.
        if (js.coef_rows[c] != nullptr)
            for (uint32_t r = 0; r < js.coef_blocks_high[c]; ++r) std::free(js.coef_rows[c][r]);
        std::free(js.coef_rows[c]);
        js.coef_rows[c] = nullptr;
        js.coef_blocks_wide[c] = js.coef_blocks_high[c] = 0;
    }
    std::free(js.range_limit_block);
    js.range_limit_block = nullptr;
    std::free(js.reduced_skip);
    js.reduced_skip = nullptr;
    js.range_limit = nullptr;
    // Everything the lists held is gone: the pointers into it must not be used.
    for (auto& t : js.dc_tables) t = nullptr;
    // get_dht allocates a table only when its slot is null, so a stale pointer here would make it
    // write into freed memory.
    for (auto& t : js.ac_tables) t = nullptr;
    js.coefficient_row = nullptr;
    js.sampled_views[0] = js.sampled_views[1] = nullptr;
    js.fullsize_rows = nullptr;
    js.output_rows = nullptr;
    js.direct_output[0] = js.direct_output[1] = nullptr;
    js.direct_kind = kDirectNone;
    for (auto& s : js.scan_components) s = nullptr;
    js.first_call = 1;
}

// Rounds a up to a multiple of b: 17 and 8 give 24 / 8 * 8 = 24, and 16 stays 16. Needs a
// nonnegative, b positive and a + b - 1 within 32 bits.
int32_t jround_up(int32_t a, int32_t b) { return ((a + b - 1) / b) * b; }

// Each source row must not overlap its destination row, as memcpy requires.
void jcopy_sample_rows(JSAMPARRAY input, int first_in, JSAMPARRAY output, int first_out,
                       int rows, uint32_t samples_per_row) {
    for (int i = 0; i < rows; ++i)
        std::memcpy(output[first_out + i], input[first_in + i], samples_per_row);
}
