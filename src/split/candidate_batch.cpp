#include "split/candidate_batch.h"

#include "common/simd.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velmoraine {

void CandidateBatch::reset(std::size_t capacity) {
    size = 0;
    if (sum.size() < capacity) {
        for (auto* column : {&left_count, &right_count, &sum, &sum_sq, &score}) {
            column->resize(capacity);
        }
        left_rows.resize(capacity);
        feature.resize(capacity);
        code.resize(capacity);
        kind.resize(capacity);
    }
}

namespace {

// One side's deviation, the same operations as shrunk_deviation with m given as a float.
template <bool Shrink>
float side_deviation(float m, float s, float q, float parent_mean, float prior) {
    float variance = (q - s * s / m) / (m - 1.0f);
    variance = variance > 0.0f ? variance : 0.0f;
    variance = m == 1.0f ? 0.0f : variance;
    if constexpr (Shrink) {
        const float shrink = prior / (prior + m);
        const float distance = s / m - parent_mean;
        variance = variance + shrink * shrink * (distance * distance);
    }
    return std::sqrt(variance);
}

#if defined(__SSE2__)
template <bool Shrink>
__m128 side_deviation4(__m128 m, __m128 s, __m128 q, __m128 parent_mean, __m128 prior) {
    const __m128 zero = _mm_setzero_ps();
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 variance =
        _mm_div_ps(_mm_sub_ps(q, _mm_div_ps(_mm_mul_ps(s, s), m)), _mm_sub_ps(m, one));
    // variance > 0 ? variance : 0, NaN becoming 0 as in the scalar form.
    variance = _mm_and_ps(_mm_cmpgt_ps(variance, zero), variance);
    variance = _mm_andnot_ps(_mm_cmpeq_ps(m, one), variance);
    if constexpr (Shrink) {
        const __m128 shrink = _mm_div_ps(prior, _mm_add_ps(prior, m));
        const __m128 distance = _mm_sub_ps(_mm_div_ps(s, m), parent_mean);
        variance = _mm_add_ps(
            variance, _mm_mul_ps(_mm_mul_ps(shrink, shrink), _mm_mul_ps(distance, distance)));
    }
    return _mm_sqrt_ps(variance);
}
#endif

#if defined(__x86_64__)
// Sixteen candidates at a time where the processor has AVX-512; the same operations in the
// same order as the scalar form, so every lane rounds exactly as it would. Only the functions
// between push and pop are compiled for AVX-512, and they run only after the processor check.
VLM_AVX512_BEGIN

template <bool Shrink>
__m512 side_deviation16(__m512 m, __m512 s, __m512 q, __m512 parent_mean, __m512 prior) {
    const __m512 zero = _mm512_setzero_ps();
    const __m512 one = _mm512_set1_ps(1.0f);
    __m512 variance = _mm512_div_ps(_mm512_sub_ps(q, _mm512_div_ps(_mm512_mul_ps(s, s), m)),
                                    _mm512_sub_ps(m, one));
    // variance > 0 ? variance : 0 (NaN becoming 0), then 0 for one row.
    const __mmask16 keep = _mm512_cmp_ps_mask(variance, zero, _CMP_GT_OQ) &
                           static_cast<__mmask16>(~_mm512_cmp_ps_mask(m, one, _CMP_EQ_OQ));
    variance = _mm512_maskz_mov_ps(keep, variance);
    if constexpr (Shrink) {
        const __m512 shrink = _mm512_div_ps(prior, _mm512_add_ps(prior, m));
        const __m512 distance = _mm512_sub_ps(_mm512_div_ps(s, m), parent_mean);
        variance = _mm512_add_ps(variance, _mm512_mul_ps(_mm512_mul_ps(shrink, shrink),
                                                         _mm512_mul_ps(distance, distance)));
    }
    // The masked form only because the unmasked one trips a false uninitialised warning in
    // GCC 12's header; all lanes are computed.
    return _mm512_maskz_sqrt_ps(static_cast<__mmask16>(0xFFFF), variance);
}

// Scores all candidates; the last partial group of sixteen is read and written under a mask.
template <bool Shrink>
float score_range16(CandidateBatch& batch, const SplitStats& totals, float parent_mean,
                    float prior) {
    const __m512 n = _mm512_set1_ps(static_cast<float>(totals.count));
    const __m512 total_sum = _mm512_set1_ps(totals.sum);
    const __m512 total_sq = _mm512_set1_ps(totals.sum_sq);
    const __m512 mean = _mm512_set1_ps(parent_mean);
    const __m512 prior16 = _mm512_set1_ps(prior);
    const __m512i window = _mm512_set1_epi32(static_cast<int>(totals.count));
    const __m512i sign = _mm512_set1_epi32(static_cast<int>(0x80000000u));
    const __m512 lowest = _mm512_set1_ps(-std::numeric_limits<float>::infinity());
    __m512 greatest = lowest;
    for (std::size_t i = 0; i < batch.size; i += 16) {
        const std::size_t lanes = std::min<std::size_t>(16, batch.size - i);
        const auto mask = static_cast<__mmask16>((1u << lanes) - 1u);
        // Unsigned conversions round as the scalar conversions of the same counts do (masked
        // forms, as the unmasked ones trip GCC 12's false uninitialised warning).
        const __m512i rows = _mm512_maskz_loadu_epi32(mask, batch.left_rows.data() + i);
        const __m512 ml = _mm512_maskz_cvtepu32_ps(mask, rows);
        const __m512 mr = _mm512_maskz_cvtepu32_ps(mask, _mm512_sub_epi32(window, rows));
        const __m512 sl = _mm512_maskz_loadu_ps(mask, batch.sum.data() + i);
        const __m512 ql = _mm512_maskz_loadu_ps(mask, batch.sum_sq.data() + i);
        const __m512 dl = side_deviation16<Shrink>(ml, sl, ql, mean, prior16);
        const __m512 dr = side_deviation16<Shrink>(mr, _mm512_sub_ps(total_sum, sl),
                                                   _mm512_sub_ps(total_sq, ql), mean, prior16);
        const __m512 weighted = _mm512_add_ps(_mm512_mul_ps(ml, dl), _mm512_mul_ps(mr, dr));
        const __m512 negated =
            _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(weighted), sign));
        const __m512 score = _mm512_div_ps(negated, n);
        _mm512_mask_storeu_ps(batch.score.data() + i, mask, score);
        // max_ps returns its second operand when either is NaN, so NaN scores drop out.
        greatest = _mm512_mask_max_ps(greatest, mask, score, greatest);
    }
    // Folded through memory: GCC 12's reduction intrinsic trips a false uninitialised warning.
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, greatest);
    float folded = lanes[0];
    for (const float lane : lanes) {
        folded = lane > folded ? lane : folded;
    }
    return folded;
}

VLM_AVX512_END

#endif

template <bool Shrink>
float score_range(CandidateBatch& batch, const SplitStats& totals, float parent_mean, float prior) {
#if defined(__x86_64__)
    if (has_avx512()) {
        return score_range16<Shrink>(batch, totals, parent_mean, prior);
    }
#endif
    for (std::size_t k = 0; k < batch.size; ++k) {
        batch.left_count[k] = static_cast<float>(batch.left_rows[k]);
        batch.right_count[k] = static_cast<float>(totals.count - batch.left_rows[k]);
    }
    const float n = static_cast<float>(totals.count);
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128 n4 = _mm_set1_ps(n);
    const __m128 total_sum = _mm_set1_ps(totals.sum);
    const __m128 total_sq = _mm_set1_ps(totals.sum_sq);
    const __m128 mean4 = _mm_set1_ps(parent_mean);
    const __m128 prior4 = _mm_set1_ps(prior);
    const __m128 sign = _mm_set1_ps(-0.0f);
    for (; i + 4 <= batch.size; i += 4) {
        const __m128 ml = _mm_loadu_ps(batch.left_count.data() + i);
        const __m128 mr = _mm_loadu_ps(batch.right_count.data() + i);
        const __m128 sl = _mm_loadu_ps(batch.sum.data() + i);
        const __m128 ql = _mm_loadu_ps(batch.sum_sq.data() + i);
        const __m128 dl = side_deviation4<Shrink>(ml, sl, ql, mean4, prior4);
        const __m128 dr = side_deviation4<Shrink>(mr, _mm_sub_ps(total_sum, sl),
                                                  _mm_sub_ps(total_sq, ql), mean4, prior4);
        const __m128 weighted = _mm_add_ps(_mm_mul_ps(ml, dl), _mm_mul_ps(mr, dr));
        _mm_storeu_ps(batch.score.data() + i, _mm_div_ps(_mm_xor_ps(weighted, sign), n4));
    }
#endif
    for (; i < batch.size; ++i) {
        const float ml = batch.left_count[i];
        const float mr = batch.right_count[i];
        const float sl = batch.sum[i];
        const float ql = batch.sum_sq[i];
        const float dl = side_deviation<Shrink>(ml, sl, ql, parent_mean, prior);
        const float dr =
            side_deviation<Shrink>(mr, totals.sum - sl, totals.sum_sq - ql, parent_mean, prior);
        batch.score[i] = -(ml * dl + mr * dr) / n;
    }
    float greatest = -std::numeric_limits<float>::infinity();
    for (i = 0; i < batch.size; ++i) {
        greatest = batch.score[i] > greatest ? batch.score[i] : greatest;
    }
    return greatest;
}

}  // namespace

float CandidateBatch::score_all(const SplitStats& totals, float parent_mean, float prior) {
    if (prior == 0.0f) {
        return score_range<false>(*this, totals, parent_mean, prior);
    }
    return score_range<true>(*this, totals, parent_mean, prior);
}

}  // namespace velmoraine
