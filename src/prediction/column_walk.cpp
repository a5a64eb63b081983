// The column walk: rows pass a tree's top levels with vector loads, then its deeper levels in
// SIMD lanes.
//
// Top levels: for 16 consecutive rows, each position of the top table compares the 16 values
// of its feature, one plain load from the feature's column, with its threshold, giving a 16-bit
// mask of the rows that go right there. Level by level, each row's choice is picked out of the
// level's masks by its earlier choices, so after the last level its choices (right = 1, first
// highest) name its start. The comparison is the walk's own (value <= threshold, and for an
// equality split also value >= threshold), so each row reaches the node the walk would reach.
//
// Deeper levels: 16 lanes per group, three groups, over the packed layout. Per step, the row's
// value is gathered, the lane moves, and the new node's 8 bytes come in two 8-lane 64-bit
// gathers, split into threshold and word by two permutes: a 16-lane gather costs about the
// same per element, so this fetches the node for the price of one 16-lane gather instead of
// two. A lane whose node is a leaf (its left index is its own) appends its row and leaf to a
// log and takes the next row not yet started, with that row's start node and the node's word
// and threshold read from the top table by permutes, so that its next step needs no gather of
// node fields. Rows finish in any order; the log then puts each row's leaf in its own slot.
// Example: 40 rows: positions for rows 0-15, 16-31, then 32-39 in masked lanes; the walk's
// lanes start on rows 0-31, and lane 3, at its leaf after 2 steps, logs (3, leaf) and takes
// row 32 at its start node. A tree without equality splits takes one comparison a step.
#include "prediction/column_walk.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "common/simd.h"
#include "prediction/lane_mask.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velmoraine {
namespace {

constexpr int lanes = 16;
// Cache lines of the upcoming memory requested per round of three steps: a tree of 24,000
// nodes (3,000 lines) is then in the cache after 750 rounds, within the walk of a 4,096-row
// block of rows 16 levels deep (48 lanes, 11 steps a row: about 940 rounds).
constexpr int prefetch_lines = 4;
// Rows ahead of the next row to start whose values are prefetched.
constexpr int prefetch_rows = 96;

#if defined(__x86_64__)

VLM_AVX512_BEGIN

static_assert(top_starts == 32, "the permutes read the starts from two 16-lane registers");

// The start positions of the 16 rows from r0 on (the lanes of `live` only). Every position
// of a level compares all 16 values, whichever lanes are there; each lane's choice is then
// picked out of the level's masks by its earlier choices, a multiplexer over bit masks: at
// level 2, masks c0..c3 of positions 3..6 reduce by the level-1 choices to one of c0, c1 and
// one of c2, c3 per lane, then by the level-0 choices to one. This keeps the vector units to
// one comparison a position, where selecting each position's lanes would take two.
template <bool Equality>
inline void top_group_bits(const TopTable& top, const float* const* columns, std::size_t r0,
                           __mmask16 live, std::uint32_t* positions) {
    unsigned right[top_depth];
#pragma GCC unroll 6
    for (int level = 0; level < top_depth; ++level) {
        const int count = 1 << level;
        unsigned choice[top_starts / 2];
#pragma GCC unroll 32
        for (int i = 0; i < count; ++i) {
            const std::size_t p = static_cast<std::size_t>(count - 1 + i);
            const __m512 value = _mm512_maskz_loadu_ps(live, columns[p] + r0);
            const __m512 threshold = _mm512_set1_ps(top.threshold[p]);
            // Going right is the negation of going left, NaN included.
            choice[i] = Equality && top.equality[p] != 0
                            ? _mm512_cmp_ps_mask(value, threshold, _CMP_NEQ_UQ)
                            : _mm512_cmp_ps_mask(value, threshold, _CMP_NLE_UQ);
        }
#pragma GCC unroll 6
        for (int k = level - 1; k >= 0; --k) {
            const int half = 1 << k;
#pragma GCC unroll 16
            for (int m = 0; m < half; ++m) {
                choice[m] = choice[2 * m] ^ ((choice[2 * m] ^ choice[2 * m + 1]) & right[k]);
            }
        }
        right[level] = choice[0];
    }
    __m512i j = _mm512_setzero_si512();
#pragma GCC unroll 6
    for (int level = 0; level < top_depth; ++level) {
        const __m512i twice = _mm512_add_epi32(j, j);
        j = _mm512_mask_add_epi32(twice, static_cast<__mmask16>(right[level]), twice,
                                  _mm512_set1_epi32(1));
    }
    _mm512_mask_storeu_epi32(positions + r0, live, j);
}

template <bool Equality>
void top_positions_bits(const TopTable& top, const ColumnBlock& block, std::uint32_t* positions) {
    // Each position's column, found once for all the block's rows.
    const float* columns[top_positions];
    for (std::size_t p = 0; p < top_positions; ++p) {
        columns[p] = block.data + static_cast<std::ptrdiff_t>(top.feature[p]) * block.stride;
    }
    std::size_t r = 0;
    for (; r + lanes <= block.rows; r += lanes) {
        top_group_bits<Equality>(top, columns, r, 0xFFFF, positions);
    }
    if (r < block.rows) {
        top_group_bits<Equality>(top, columns, r,
                                 static_cast<__mmask16>((1u << (block.rows - r)) - 1u), positions);
    }
}

struct Lanes {
    __m512i node;
    __m512i word;
    __m512i threshold;  // the threshold's bits
    __m512i row;
    __mmask16 live;
};

struct Walk {
    const int* words;  // the packed nodes as 32-bit words, threshold then word
    const float* data;
    const std::uint32_t* positions;
    std::uint32_t* log_rows;
    std::uint32_t* log_nodes;
    __m512i stride;
    __m512i shift;  // from a packed word to its left child
    __m512i feature_mask;
    __m512i equality_bit;
    __m512i start[2];
    __m512i start_word[2];
    __m512i start_threshold[2];
    int rows;
};

template <bool Equality>
inline __attribute__((always_inline)) void step(Lanes& g, const Walk& w, int& next_row,
                                                int& logged) {
    __m512i left = _mm512_srlv_epi32(g.word, w.shift);
    const __mmask16 at_leaf = g.live & _mm512_cmpeq_epi32_mask(left, g.node);
    // Finished lanes append their rows and leaves to the log, packed by register compresses:
    // scattered stores per lane would cost a mispredicted branch per step.
    _mm512_storeu_si512(w.log_rows + logged, _mm512_maskz_compress_epi32(at_leaf, g.row));
    _mm512_storeu_si512(w.log_nodes + logged, _mm512_maskz_compress_epi32(at_leaf, g.node));
    logged += std::popcount(static_cast<unsigned>(at_leaf));
    g.live = static_cast<__mmask16>(g.live & ~at_leaf);
    if (next_row < w.rows && g.live != 0xFFFF) {
        __mmask16 fill = static_cast<__mmask16>(~g.live);
        if (std::popcount(static_cast<unsigned>(fill)) > w.rows - next_row) {
            fill = lowest_bits(fill, w.rows - next_row);
        }
        const __m512i starts = _mm512_add_epi32(
            _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
            _mm512_set1_epi32(next_row));
        g.row = _mm512_mask_expand_epi32(g.row, fill, starts);
        // A register expand: expanding straight from memory is microcoded on some processors.
        const int taken = std::popcount(static_cast<unsigned>(fill));
        const __m512i next_positions = _mm512_maskz_loadu_epi32(
            static_cast<__mmask16>((1u << taken) - 1u), w.positions + next_row);
        const __m512i j = _mm512_maskz_expand_epi32(fill, next_positions);
        g.node = _mm512_mask_mov_epi32(g.node, fill,
                                       _mm512_permutex2var_epi32(w.start[0], j, w.start[1]));
        g.word = _mm512_mask_mov_epi32(
            g.word, fill, _mm512_permutex2var_epi32(w.start_word[0], j, w.start_word[1]));
        g.threshold = _mm512_mask_mov_epi32(
            g.threshold, fill,
            _mm512_permutex2var_epi32(w.start_threshold[0], j, w.start_threshold[1]));
        left = _mm512_srlv_epi32(g.word, w.shift);
        g.live |= fill;
        next_row += taken;
    }
    const __mmask16 moving = g.live & _mm512_cmpneq_epi32_mask(left, g.node);
    const __m512i column = _mm512_mullo_epi32(_mm512_and_si512(g.word, w.feature_mask), w.stride);
    // The upper lanes' children, prepared while the values are gathered, so that the gather of
    // their nodes does not wait for an extract after the choice.
    const __m256i left_high = _mm512_extracti64x4_epi64(left, 1);
    const __m512 value = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), moving,
                                                  _mm512_add_epi32(column, g.row), w.data, 4);
    const __m512 threshold = _mm512_castsi512_ps(g.threshold);
    // Right is the negation of left: above the threshold or NaN, and for an equality split
    // also below it. Every mask but the comparisons' is ready before the values arrive.
    auto go_right = _mm512_mask_cmp_ps_mask(moving, value, threshold, _CMP_NLE_UQ);
    if constexpr (Equality) {
        const __mmask16 equality = _mm512_mask_test_epi32_mask(moving, g.word, w.equality_bit);
        go_right = static_cast<__mmask16>(
            go_right | _mm512_mask_cmp_ps_mask(equality, value, threshold, _CMP_LT_OQ));
    }
    const __m512i left_node = _mm512_mask_mov_epi32(g.node, moving, left);
    g.node = _mm512_mask_add_epi32(left_node, go_right, left_node, _mm512_set1_epi32(1));
    const __m512i wide_high = _mm512_zextsi256_si512(left_high);
    const __m256i node_high = _mm512_castsi512_si256(_mm512_mask_add_epi32(
        wide_high, static_cast<__mmask16>(go_right >> 8), wide_high, _mm512_set1_epi32(1)));
    // Each node's two halves in one 64-bit element: two 8-lane gathers, then the halves are
    // dealt out to the threshold and word registers.
    const __m512i low =
        _mm512_mask_i32gather_epi64(_mm512_setzero_si512(), static_cast<__mmask8>(moving),
                                    _mm512_castsi512_si256(g.node), w.words, 8);
    const __m512i high = _mm512_mask_i32gather_epi64(
        _mm512_setzero_si512(), static_cast<__mmask8>(moving >> 8), node_high, w.words, 8);
    const __m512i even =
        _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i odd =
        _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29, 31);
    g.threshold =
        _mm512_mask_mov_epi32(g.threshold, moving, _mm512_permutex2var_epi32(low, even, high));
    g.word = _mm512_mask_mov_epi32(g.word, moving, _mm512_permutex2var_epi32(low, odd, high));
}

template <bool Equality>
void walk_avx512(const std::uint64_t* nodes, std::uint32_t feature_bits, const TopTable& top,
                 const ColumnBlock& block, std::uint32_t* leaves, std::uint32_t* log,
                 Upcoming upcoming) {
    const Walk walk{
        reinterpret_cast<const int*>(nodes),
        block.data,
        leaves,
        log,
        log + block.rows + lanes,
        _mm512_set1_epi32(static_cast<int>(block.stride)),
        _mm512_set1_epi32(static_cast<int>(feature_bits + 1)),
        _mm512_set1_epi32(static_cast<int>((1u << feature_bits) - 1u)),
        _mm512_set1_epi32(static_cast<int>(1u << feature_bits)),
        {_mm512_loadu_si512(top.start), _mm512_loadu_si512(top.start + 16)},
        {_mm512_loadu_si512(top.start_word), _mm512_loadu_si512(top.start_word + 16)},
        {_mm512_loadu_si512(top.start_threshold), _mm512_loadu_si512(top.start_threshold + 16)},
        static_cast<int>(block.rows)};
    // Three groups, so that one waits on its gathers while the others step; named rather than
    // an array, so that the compiler keeps them in registers (a fourth gains nothing).
    const Lanes idle{_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(),
                     _mm512_setzero_si512(), 0};
    Lanes a = idle;
    Lanes b = idle;
    Lanes c = idle;
    int next_row = 0;
    int logged = 0;
    const char* ahead = static_cast<const char*>(upcoming.data);
    const char* ahead_end = ahead + upcoming.bytes;
    // Rows whose values are prefetched, a cache line of each column at a time.
    int fetched = 0;
    const int fetch_end = block.prefetched_columns == 0 ? 0 : walk.rows;
    do {
        step<Equality>(a, walk, next_row, logged);
        step<Equality>(b, walk, next_row, logged);
        step<Equality>(c, walk, next_row, logged);
        while (fetched < fetch_end && fetched < next_row + prefetch_rows) {
            for (std::size_t f = 0; f < block.prefetched_columns; ++f) {
                _mm_prefetch(
                    reinterpret_cast<const char*>(
                        block.data + static_cast<std::ptrdiff_t>(f) * block.stride + fetched),
                    _MM_HINT_T0);
            }
            fetched += 16;
        }
        if (ahead < ahead_end) {
            for (int line = 0; line < prefetch_lines; ++line) {
                _mm_prefetch(ahead + line * 64, _MM_HINT_T1);
            }
            ahead += prefetch_lines * 64;
        }
    } while ((a.live | b.live | c.live) != 0);
    for (std::size_t i = 0; i < block.rows; ++i) {
        leaves[walk.log_rows[i]] = walk.log_nodes[i];
    }
}

VLM_AVX512_END

#endif

}  // namespace

bool column_walk_available() {
#if defined(__x86_64__)
    return has_avx512();
#else
    return false;
#endif
}

bool walks_in_columns(std::size_t rows, std::size_t features, std::ptrdiff_t stride) {
#if defined(__x86_64__)
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    if (!has_avx512() || stride < 0 || rows > limit) {
        return false;
    }
    const std::uint64_t columns = features == 0 ? 0 : features - 1;
    const auto step = static_cast<std::uint64_t>(stride);
    return step <= limit &&
           (columns == 0 || columns <= (limit - rows) / std::max<std::uint64_t>(step, 1));
#else
    return false;
#endif
}

void to_columns(const RowBlock& block, std::size_t features, std::ptrdiff_t stride, float* out) {
    constexpr std::size_t tile = 16;
    const auto rows = static_cast<std::ptrdiff_t>(block.rows);
    for (std::ptrdiff_t r0 = 0; r0 < rows; r0 += tile) {
        const std::ptrdiff_t r1 = std::min<std::ptrdiff_t>(r0 + tile, rows);
        for (std::size_t f = 0; f < features; ++f) {
            const float* source = block.base + static_cast<std::ptrdiff_t>(f) * block.col_stride;
            float* column = out + static_cast<std::ptrdiff_t>(f) * stride;
            for (std::ptrdiff_t r = r0; r < r1; ++r) {
                column[r] = source[r * block.row_stride];
            }
        }
    }
}

void top_positions_of(const TopTable& top, const ColumnBlock& block, std::uint32_t* positions) {
#if defined(__x86_64__)
    if (top.equality_splits) {
        top_positions_bits<true>(top, block, positions);
    } else {
        top_positions_bits<false>(top, block, positions);
    }
#else
    (void)top;
    (void)block;
    (void)positions;
#endif
}

void walk_columns(const std::uint64_t* nodes, std::uint32_t feature_bits, const TopTable& top,
                  const ColumnBlock& block, std::uint32_t* leaves, std::uint32_t* log,
                  Upcoming upcoming) {
#if defined(__x86_64__)
    if (top.equality_splits) {
        walk_avx512<true>(nodes, feature_bits, top, block, leaves, log, upcoming);
    } else {
        walk_avx512<false>(nodes, feature_bits, top, block, leaves, log, upcoming);
    }
#else
    (void)upcoming;
    (void)nodes;
    (void)feature_bits;
    (void)top;
    (void)block;
    (void)leaves;
    (void)log;
#endif
}

}  // namespace velmoraine
