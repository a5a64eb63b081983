#include "split/candidate_batch.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmoraine {

void CandidateBatch::reset(std::size_t capacity) {
    size = 0;
    if (left_count.size() < capacity) {
        for (auto* column : {&left_count, &right_count, &sum, &sum_sq, &score}) {
            column->resize(capacity);
        }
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
    __m128 variance = _mm_div_ps(_mm_sub_ps(q, _mm_div_ps(_mm_mul_ps(s, s), m)), _mm_sub_ps(m, one));
    // variance > 0 ? variance : 0, NaN becoming 0 as in the scalar form.
    variance = _mm_and_ps(_mm_cmpgt_ps(variance, zero), variance);
    variance = _mm_andnot_ps(_mm_cmpeq_ps(m, one), variance);
    if constexpr (Shrink) {
        const __m128 shrink = _mm_div_ps(prior, _mm_add_ps(prior, m));
        const __m128 distance = _mm_sub_ps(_mm_div_ps(s, m), parent_mean);
        variance = _mm_add_ps(variance, _mm_mul_ps(_mm_mul_ps(shrink, shrink),
                                                   _mm_mul_ps(distance, distance)));
    }
    return _mm_sqrt_ps(variance);
}
#endif

template <bool Shrink>
void score_range(CandidateBatch& batch, const SplitStats& totals, float parent_mean, float prior) {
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
}

}  // namespace

void CandidateBatch::score_all(const SplitStats& totals, float parent_mean, float prior) {
    if (prior == 0.0f) {
        score_range<false>(*this, totals, parent_mean, prior);
    } else {
        score_range<true>(*this, totals, parent_mean, prior);
    }
}

}  // namespace velmoraine
