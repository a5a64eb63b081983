// Walking one tree for a block of rows.
//
// The AVX-512 walk keeps 16 rows in flight per lane group, several groups at once. Each step
// gathers the current node's feature word, threshold and left child for every lane, then the
// row's value of that feature, and moves each lane to left or left + 1 (the rule of
// next_node, in vector form). A lane whose node is a leaf stores the leaf for its row and
// takes the next row not yet started, beginning at the root in the same step; no lane waits
// for the deepest row of its group. Rows finish in any order, but each writes only its own
// slot, so the result is the same as walking the rows one by one.
//
// Example: 40 rows, one group: lanes start on rows 0-15; when lane 3 reaches a leaf after 2
// steps, it writes leaves[3] and starts row 16 at the root.
#include "prediction/tree_walk.h"

#include <bit>
#include <cstdint>
#include <limits>

#include "common/simd.h"
#include "prediction/lane_mask.h"
#include "prediction/traversal.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velmoraine {
namespace {

constexpr std::size_t portable_lanes = 8;
constexpr std::size_t min_vector_rows = 32;

template <class Rows>
void walk_rows(const TreeNode* nodes, const Rows& rows, std::size_t n, std::uint32_t* leaves) {
    std::size_t r = 0;
    for (; r + portable_lanes <= n; r += portable_lanes) {
        decltype(rows.row(0)) lane_rows[portable_lanes];
        for (std::size_t lane = 0; lane < portable_lanes; ++lane) {
            lane_rows[lane] = rows.row(r + lane);
        }
        leaf_indices<portable_lanes>(nodes, lane_rows, leaves + r);
    }
    for (; r < n; ++r) {
        leaves[r] = leaf_index(nodes, rows.row(r));
    }
}

#if defined(__x86_64__)

VLM_AVX512_BEGIN

// One group of 16 lanes: each lane's node, row and the offset of the row's first value.
struct LaneGroup {
    __m512i node;
    __m512i row;
    __m512i row_offset;
    __mmask16 live;
};

struct WalkSetup {
    const int* words;  // the node array as 32-bit words, 4 per node
    const float* base;
    std::uint32_t* leaves;
    __m512i row_stride;
    __m512i col_stride;
    __m512i root_word;
    int rows;
};

// One step of one group; `next_row` is the first row not yet started.
template <bool UnitColumns>
inline __attribute__((always_inline)) void step(LaneGroup& g, const WalkSetup& s, int& next_row) {
    const __m512i leaf_word = _mm512_set1_epi32(-1);
    const __m512i node_words = _mm512_slli_epi32(g.node, 2);
    __m512i word = _mm512_mask_i32gather_epi32(
        leaf_word, g.live, _mm512_add_epi32(node_words, _mm512_set1_epi32(3)), s.words, 4);
    __m512 threshold = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), g.live, node_words,
                                                reinterpret_cast<const float*>(s.words), 4);
    __m512i left =
        _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), g.live,
                                    _mm512_add_epi32(node_words, _mm512_set1_epi32(2)), s.words, 4);
    const __mmask16 at_leaf = _mm512_cmpeq_epi32_mask(word, leaf_word);
    const __mmask16 finished = at_leaf & g.live;
    if (finished != 0) {
        // Scalar stores: a scatter is slow on some processors that have AVX-512.
        alignas(64) std::uint32_t rows[16];
        alignas(64) std::uint32_t reached[16];
        _mm512_store_si512(rows, g.row);
        _mm512_store_si512(reached, g.node);
        for (unsigned m = finished; m != 0; m &= m - 1) {
            const int lane = std::countr_zero(m);
            s.leaves[rows[lane]] = reached[lane];
        }
    }
    g.live &= static_cast<__mmask16>(~finished);
    if (next_row < s.rows) {
        __mmask16 fill = at_leaf;
        const int free = std::popcount(static_cast<unsigned>(fill));
        if (free > s.rows - next_row) {
            fill = lowest_bits(fill, s.rows - next_row);
        }
        if (fill != 0) {
            const __m512i starts = _mm512_add_epi32(
                _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                _mm512_set1_epi32(next_row));
            g.row = _mm512_mask_expand_epi32(g.row, fill, starts);
            g.row_offset = _mm512_mask_mullo_epi32(g.row_offset, fill, g.row, s.row_stride);
            g.node = _mm512_mask_mov_epi32(g.node, fill, _mm512_setzero_si512());
            word = _mm512_mask_mov_epi32(word, fill, s.root_word);
            threshold = _mm512_mask_mov_ps(
                threshold, fill, _mm512_set1_ps(reinterpret_cast<const float*>(s.words)[0]));
            left = _mm512_mask_mov_epi32(left, fill, _mm512_set1_epi32(s.words[2]));
            g.live |= fill;
            next_row += std::popcount(static_cast<unsigned>(fill));
        }
    }
    const __mmask16 moving = g.live & _mm512_cmpneq_epi32_mask(word, leaf_word);
    const __m512i feature = _mm512_and_si512(word, _mm512_set1_epi32(0x7FFFFFFF));
    const __m512i column = UnitColumns ? feature : _mm512_mullo_epi32(feature, s.col_stride);
    const __m512 value = _mm512_mask_i32gather_ps(
        _mm512_setzero_ps(), moving, _mm512_add_epi32(g.row_offset, column), s.base, 4);
    const __mmask16 not_above = _mm512_mask_cmp_ps_mask(moving, value, threshold, _CMP_LE_OQ);
    const __mmask16 not_below = _mm512_mask_cmp_ps_mask(moving, value, threshold, _CMP_GE_OQ);
    const __mmask16 equality = _mm512_test_epi32_mask(word, _mm512_set1_epi32(INT32_MIN));
    const __mmask16 go_left = not_above & static_cast<__mmask16>(~equality | not_below);
    const __m512i next = _mm512_mask_add_epi32(left, static_cast<__mmask16>(moving & ~go_left),
                                               left, _mm512_set1_epi32(1));
    g.node = _mm512_mask_mov_epi32(g.node, moving, next);
}

template <bool UnitColumns>
void walk_avx512(const TreeNode* nodes, const RowBlock& block, std::uint32_t* leaves) {
    constexpr int groups = 2;
    const WalkSetup setup{reinterpret_cast<const int*>(nodes),
                          block.base,
                          leaves,
                          _mm512_set1_epi32(static_cast<int>(block.row_stride)),
                          _mm512_set1_epi32(static_cast<int>(block.col_stride)),
                          _mm512_set1_epi32(static_cast<int>(nodes[0].feature_word)),
                          static_cast<int>(block.rows)};
    LaneGroup lanes[groups];
    for (LaneGroup& g : lanes) {
        g = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(), 0};
    }
    int next_row = 0;
    for (;;) {
        for (LaneGroup& g : lanes) {
            step<UnitColumns>(g, setup, next_row);
        }
        bool any = false;
        for (const LaneGroup& g : lanes) {
            any |= g.live != 0;
        }
        if (!any) {
            return;
        }
    }
}

VLM_AVX512_END

// True when every value of the block is within 32-bit element offsets of its base.
bool fits_gather_offsets(const RowBlock& block, std::size_t n_features) {
    constexpr auto limit = static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    const auto magnitude = [](std::ptrdiff_t v) {
        return static_cast<std::uint64_t>(v < 0 ? -v : v);
    };
    const std::uint64_t rows = block.rows;
    const std::uint64_t features = n_features;
    if (rows > limit || features > limit / 2) {
        return false;
    }
    const std::uint64_t row_span = rows * magnitude(block.row_stride);
    const std::uint64_t col_span = features * magnitude(block.col_stride);
    return magnitude(block.row_stride) <= limit && magnitude(block.col_stride) <= limit &&
           row_span <= limit / 2 && col_span <= limit / 2;
}

#endif

}  // namespace

void walk_block_portable(const TreeNode* nodes, const RowBlock& block, std::uint32_t* leaves) {
    if (block.col_stride == 1) {
        walk_rows(nodes, ContiguousRows{block.base, block.row_stride}, block.rows, leaves);
    } else {
        walk_rows(nodes, StridedRows{block.base, block.row_stride, block.col_stride}, block.rows,
                  leaves);
    }
}

bool walks_in_vector_lanes(std::size_t node_count, const RowBlock& block, std::size_t n_features) {
#if defined(__x86_64__)
    // A few rows finish sooner one at a time than through the vector walk's longer steps.
    return block.rows >= min_vector_rows && node_count <= vector_walk_nodes && has_avx512() &&
           fits_gather_offsets(block, n_features);
#else
    return false;
#endif
}

void walk_block(const TreeNode* nodes, std::size_t node_count, const RowBlock& block,
                std::size_t n_features, std::uint32_t* leaves) {
#if defined(__x86_64__)
    if (walks_in_vector_lanes(node_count, block, n_features)) {
        if (block.col_stride == 1) {
            walk_avx512<true>(nodes, block, leaves);
        } else {
            walk_avx512<false>(nodes, block, leaves);
        }
        return;
    }
#endif
    walk_block_portable(nodes, block, leaves);
}

}  // namespace velmoraine
