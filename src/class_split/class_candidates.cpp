#include "class_split/class_candidates.h"

#include "common/simd.h"

#include <algorithm>
#include <bit>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace velmoraine {

void ClassCandidateBatch::reset(std::size_t capacity) {
    size = 0;
    if (left_weight.size() < capacity) {
        left_weight.resize(capacity);
        table_sum.resize(capacity);
        left_rows.resize(capacity);
        code.resize(capacity);
        kind.resize(capacity);
        bound.resize(capacity);
    }
    const std::size_t bytes = (capacity + 7) / 8;
    if (kept.size() < bytes) {
        kept.resize(bytes);
    }
}

namespace {

std::size_t screen_one_by_one(ClassCandidateBatch& batch, double window_weight, double threshold) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < batch.size; i += 8) {
        const std::size_t lanes = std::min<std::size_t>(8, batch.size - i);
        unsigned bits = 0;
        for (std::size_t k = 0; k < lanes; ++k) {
            const double bound = class_candidate_bound(batch.left_weight[i + k],
                                                       batch.table_sum[i + k], window_weight);
            batch.bound[i + k] = bound;
            if (!(bound < threshold)) {
                bits |= 1u << k;
            }
        }
        batch.kept[i / 8] = static_cast<std::uint8_t>(bits);
        kept += static_cast<std::size_t>(std::popcount(bits));
    }
    return kept;
}

#if defined(__x86_64__)
// Only the functions between push and pop are compiled for AVX-512, and they run only after
// the processor check.
VLM_AVX512_BEGIN

// x_log_x_lower_bound of eight positive normal values, operation for operation.
__m512d x_log_x_lower_bound8(__m512d x) {
    const __m512i bits = _mm512_castpd_si512(x);
    const __m512i exponent = _mm512_sub_epi64(_mm512_srli_epi64(bits, 52), _mm512_set1_epi64(1023));
    const __m512i k = _mm512_and_si512(_mm512_srli_epi64(bits, 44), _mm512_set1_epi64(0xFF));
    const __m512d a = _mm512_castsi512_pd(_mm512_and_si512(
        bits, _mm512_set1_epi64(static_cast<long long>(~((std::uint64_t{1} << 44) - 1)))));
    const __m512d table = _mm512_i64gather_pd(k, mantissa_logs.data(), 8);
    const __m512d log_a = _mm512_add_pd(
        _mm512_mul_pd(_mm512_cvtepi64_pd(exponent), _mm512_set1_pd(0.69314718055994530942)), table);
    return _mm512_sub_pd(_mm512_mul_pd(x, _mm512_add_pd(_mm512_set1_pd(1.0), log_a)), a);
}

// Lanes of positive normal values (isnormal and, for the right weight, above zero).
__mmask8 positive_normal8(__m512d x) {
    const __m512i field =
        _mm512_and_si512(_mm512_srli_epi64(_mm512_castpd_si512(x), 52), _mm512_set1_epi64(0xFFF));
    // Sign clear and the exponent neither 0 nor all ones.
    return _mm512_cmpneq_epi64_mask(field, _mm512_setzero_si512()) &
           _mm512_cmplt_epu64_mask(field, _mm512_set1_epi64(0x7FF));
}

std::size_t screen_eight_at_a_time(ClassCandidateBatch& batch, double window_weight,
                                   double threshold) {
    const __m512d m = _mm512_set1_pd(window_weight);
    const __m512d limit = _mm512_set1_pd(threshold);
    const __m512d tiny = _mm512_set1_pd(1e-12);
    const __m512d infinity = _mm512_set1_pd(std::numeric_limits<double>::infinity());
    const __m512i magnitude = _mm512_set1_epi64(0x7FFFFFFFFFFFFFFFll);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < batch.size; i += 8) {
        const std::size_t lanes = std::min<std::size_t>(8, batch.size - i);
        const auto mask = static_cast<__mmask8>((1u << lanes) - 1u);
        // Lanes past the end hold 1.0, a harmless positive normal value.
        const __m512d one = _mm512_set1_pd(1.0);
        const __m512d left = _mm512_mask_loadu_pd(one, mask, batch.left_weight.data() + i);
        const __m512d sum = _mm512_mask_loadu_pd(one, mask, batch.table_sum.data() + i);
        const __m512d right = _mm512_sub_pd(m, left);
        // The right weight must be a positive normal; the left one a normal of either sign.
        const __m512d left_magnitude =
            _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(left), magnitude));
        const __mmask8 bounded = positive_normal8(left_magnitude) & positive_normal8(right);
        const __m512d low_left = x_log_x_lower_bound8(left);
        const __m512d low_right = x_log_x_lower_bound8(right);
        const __m512d bound = _mm512_sub_pd(_mm512_sub_pd(sum, low_left), low_right);
        const auto abs = [&](__m512d v) {
            return _mm512_castsi512_pd(_mm512_and_si512(_mm512_castpd_si512(v), magnitude));
        };
        const __m512d spread =
            _mm512_add_pd(_mm512_add_pd(_mm512_add_pd(abs(sum), abs(low_left)), abs(low_right)), m);
        const __m512d margin = _mm512_mul_pd(tiny, spread);
        const __m512d bounds = _mm512_mask_mov_pd(infinity, bounded, _mm512_add_pd(bound, margin));
        _mm512_mask_storeu_pd(batch.bound.data() + i, mask, bounds);
        const __mmask8 below = _mm512_cmp_pd_mask(bounds, limit, _CMP_LT_OQ);
        const unsigned bits = static_cast<unsigned>(~below & mask) & 0xFFu;
        batch.kept[i / 8] = static_cast<std::uint8_t>(bits);
        kept += static_cast<std::size_t>(std::popcount(bits));
    }
    return kept;
}

VLM_AVX512_END

#endif

}  // namespace

std::size_t ClassCandidateBatch::screen(double window_weight, double threshold) {
#if defined(__x86_64__)
    if (has_avx512()) {
        return screen_eight_at_a_time(*this, window_weight, threshold);
    }
#endif
    return screen_one_by_one(*this, window_weight, threshold);
}

}  // namespace velmoraine
