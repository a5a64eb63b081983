#include "preprocessing/direct_numeric.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

#include <arrow/api.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "common/parallel.h"
#include "common/simd.h"
#include "preprocessing/numeric_fit.h"
#include "preprocessing/numeric_keys.h"

namespace velmoraine {
namespace {

constexpr std::size_t scan_chunk = std::size_t{1} << 16;

// Notes a present value in a scan.
void note(NumberScan& scan, float value) {
    scan.finite = scan.finite && std::isfinite(value);
    scan.integral = scan.integral && value == std::trunc(value);
    scan.largest_key = std::max(scan.largest_key, level_key(value));
    ++scan.present;
}

// The scan of a run of rows as the coding loop keeps it, in fewer steps a row: the values
// are finite when their keys lie between those of the two infinities, and once a value has
// a fraction the others need no test.
struct RunScan {
    std::size_t present = 0;
    std::uint32_t smallest_key = 0xffffffffu;
    std::uint32_t largest_key = 0;
    bool missing = false;
    bool integral = true;

    // Always inline: it runs for every row coded.
    [[gnu::always_inline]] void note(float value, std::uint32_t key) {
        smallest_key = std::min(smallest_key, key);
        largest_key = std::max(largest_key, key);
        if (integral) {
            integral = value == std::trunc(value);
        }
        ++present;
    }

    [[nodiscard]] NumberScan scan() const {
        constexpr float infinity = std::numeric_limits<float>::infinity();
        // NaN keys lie beyond those of the infinities, on either side.
        const bool finite = present == 0 || (smallest_key > level_key(-infinity) &&
                                             largest_key < level_key(infinity));
        return {present, largest_key, missing, finite, integral};
    }
};

// Adds the scan of later rows to `total`.
void merge(NumberScan& total, const NumberScan& scan) {
    total.present += scan.present;
    total.largest_key = std::max(total.largest_key, scan.largest_key);
    total.missing = total.missing || scan.missing;
    total.finite = total.finite && scan.finite;
    total.integral = total.integral && scan.integral;
}

NumberScan scan_rows(const AnyNumberReader& reader, std::size_t rows) {
    std::vector<NumberScan> chunks((rows + scan_chunk - 1) / scan_chunk);
    parallel_chunks(rows, scan_chunk, [&](std::size_t k, std::size_t begin, std::size_t end) {
        std::visit(
            [&](const auto& read) {
                NumberScan scan;
                for (std::size_t r = begin; r < end; ++r) {
                    const std::optional<float> value = read(static_cast<std::int64_t>(r));
                    if (!value) {
                        scan.missing = true;
                        continue;
                    }
                    note(scan, *value);
                }
                chunks[k] = scan;
            },
            reader);
    });
    NumberScan total;
    for (const NumberScan& scan : chunks) {
        merge(total, scan);
    }
    return total;
}

// The keys of the present rows among bin_sample_rows evenly spaced ones, sorted, and what
// the sample tells of the column.
struct Sample {
    std::vector<std::uint32_t> keys;
    bool missing = false;
    bool finite = true;
};

Sample sample_keys(const AnyNumberReader& reader, std::size_t rows) {
    std::vector<std::uint64_t> sampled;  // key << 32, for the radix sort
    sampled.reserve(bin_sample_rows);
    Sample sample;
    std::visit(
        [&](const auto& read) {
            for (std::size_t i = 0; i < bin_sample_rows; ++i) {
                const auto r = static_cast<std::int64_t>(static_cast<unsigned __int128>(i) * rows /
                                                         bin_sample_rows);
                if (const std::optional<float> value = read(r)) {
                    sample.finite = sample.finite && std::isfinite(*value);
                    sampled.push_back(std::uint64_t{level_key(*value)} << 32);
                } else {
                    sample.missing = true;
                }
            }
        },
        reader);
    radix_sort_by_key(sampled);
    sample.keys.resize(sampled.size());
    std::ranges::transform(sampled, sample.keys.begin(), [](std::uint64_t item) {
        return static_cast<std::uint32_t>(item >> 32);
    });
    return sample;
}

// The present rows per key when every present row's key is one of `keys`; else nothing.
std::optional<std::vector<std::uint64_t>> key_counts(const AnyNumberReader& reader,
                                                     std::size_t rows,
                                                     std::span<const std::uint32_t> keys) {
    const KeyIndex index(keys);
    const std::size_t chunks = (rows + scan_chunk - 1) / scan_chunk;
    std::vector<std::vector<std::uint64_t>> counts(chunks);
    std::atomic<bool> all_in{true};
    parallel_chunks(rows, scan_chunk, [&](std::size_t c, std::size_t begin, std::size_t end) {
        std::vector<std::uint64_t> count(keys.size(), 0);
        std::visit(
            [&](const auto& read) {
                for (std::size_t r = begin; r < end && all_in.load(std::memory_order_relaxed);
                     ++r) {
                    const std::optional<float> value = read(static_cast<std::int64_t>(r));
                    if (!value) {
                        continue;
                    }
                    const std::uint32_t key = level_key(*value);
                    const std::uint32_t k = index.below(key);
                    if (k == keys.size() || keys[k] != key) {
                        all_in.store(false, std::memory_order_relaxed);
                        break;
                    }
                    ++count[k];
                }
            },
            reader);
        counts[c] = std::move(count);
    });
    if (!all_in.load()) {
        return std::nullopt;
    }
    std::vector<std::uint64_t> total(keys.size(), 0);
    for (const std::vector<std::uint64_t>& count : counts) {
        for (std::size_t k = 0; k < count.size(); ++k) {
            total[k] += count[k];
        }
    }
    return total;
}

std::vector<float> levels_of(std::span<const std::uint32_t> keys) {
    std::vector<float> levels(keys.size());
    std::ranges::transform(keys, levels.begin(), from_total_order_key);
    return levels;
}

// Writes feature `kind`'s codes of a block of rows, whose level codes and missing flags are
// given, into the matrix column `out` (rows `stride` apart).
void write_feature(const FeatureKind& kind, std::span<const std::uint32_t> codes,
                   std::span<const std::uint8_t> missing, std::uint32_t* out, std::size_t stride) {
    const std::size_t n = codes.size();
    if (std::holds_alternative<feature::Value>(kind)) {
        for (std::size_t r = 0; r < n; ++r, out += stride) {
            *out = codes[r];
        }
    } else if (const auto* dummy = std::get_if<feature::Dummy>(&kind)) {
        for (std::size_t r = 0; r < n; ++r, out += stride) {
            *out = codes[r] == dummy->level ? 1 : 0;
        }
    } else {
        for (std::size_t r = 0; r < n; ++r, out += stride) {
            *out = missing[r];
        }
    }
}

}  // namespace

std::optional<DirectFit> fit_direct_numeric(std::string name,
                                            const std::shared_ptr<arrow::Array>& array,
                                            const SavedValue& marker, std::uint32_t max_levels,
                                            std::uint64_t max_dummy_cardinality) {
    const std::optional<AnyNumberReader> reader = number_reader(*array, marker);
    if (!reader) {
        return std::nullopt;
    }
    std::optional<DirectFit> fit =
        fit_direct_numbers(std::move(name), *reader, static_cast<std::size_t>(array->length()),
                           max_levels, max_dummy_cardinality);
    if (fit) {
        fit->coder.array = array;
    }
    return fit;
}

std::vector<NumberScan> scan_matrix(const NumberMatrix& matrix,
                                    std::span<const SavedValue> markers) {
    return std::visit(
        [&]<class T>(const MatrixView<T>& view) {
            std::vector<MatrixColumnReader<T>> readers;
            for (std::size_t c = 0; c < view.cols; ++c) {
                readers.emplace_back(view, c, markers[c]);
            }
            constexpr std::size_t chunk = 8192;
            std::vector<std::vector<NumberScan>> chunks((view.rows + chunk - 1) / chunk);
            parallel_chunks(view.rows, chunk,
                            [&](std::size_t k, std::size_t begin, std::size_t end) {
                                std::vector<NumberScan> scans(view.cols);
                                for (std::size_t r = begin; r < end; ++r) {
                                    for (std::size_t c = 0; c < view.cols; ++c) {
                                        if (const std::optional<float> value =
                                                readers[c](static_cast<std::int64_t>(r))) {
                                            note(scans[c], *value);
                                        } else {
                                            scans[c].missing = true;
                                        }
                                    }
                                }
                                chunks[k] = std::move(scans);
                            });
            std::vector<NumberScan> total(view.cols);
            for (const std::vector<NumberScan>& scans : chunks) {
                for (std::size_t c = 0; c < view.cols; ++c) {
                    merge(total[c], scans[c]);
                }
            }
            return total;
        },
        matrix);
}

std::optional<DirectFit> fit_direct_numbers(std::string name, const AnyNumberReader& reader,
                                            std::size_t rows, std::uint32_t max_levels,
                                            std::uint64_t max_dummy_cardinality,
                                            const NumberScan* known, bool scan_while_coding) {
    if (rows > 0xffffffffu || rows <= bin_sample_rows) {
        return std::nullopt;
    }
    const Sample sampled = sample_keys(reader, rows);
    // A value that is not finite fails the fit in memory, with its message.
    if (!sampled.finite) {
        return std::nullopt;
    }
    const std::vector<std::uint32_t>& sample = sampled.keys;
    auto [keys, counts] = distinct_runs(sample);
    // The exact levels need every row's count, which a pass before coding gives, and a
    // sample with missing rows tells that the column has some: those are scanned first.
    const bool unscanned =
        known == nullptr && scan_while_coding && !sampled.missing && keys.size() > max_levels;
    NumberScan scan;
    if (known != nullptr) {
        scan = *known;
    } else if (unscanned) {
        // What the sample supposes; the scan taken while coding settles it.
        scan.present = rows;
        scan.largest_key = sample.back();
    } else {
        scan = scan_rows(reader, rows);
    }
    if (!scan.finite || scan.present <= bin_sample_rows || sample.empty()) {
        return std::nullopt;
    }
    ColumnParts parts;
    parts.name = std::move(name);
    parts.integral = scan.integral;
    std::vector<std::uint32_t> edges;
    if (keys.size() <= max_levels) {
        // The sample's values are the exact levels when every row holds one of them.
        const std::optional<std::vector<std::uint64_t>> present = key_counts(reader, rows, keys);
        if (!present) {
            return std::nullopt;
        }
        std::uint64_t below = 0;
        while (below + (*present)[parts.median_code] <= scan.present / 2) {
            below += (*present)[parts.median_code++];
        }
        parts.values = values::Numeric{levels_of(keys)};
        parts.fill_value = std::get<values::Numeric>(parts.values).levels[parts.median_code];
        edges.assign(keys.begin(), keys.end() - 1);
    } else {
        std::vector<std::uint32_t> tops;
        for (const std::uint32_t end : bin_ends(counts, max_levels)) {
            tops.push_back(keys[end]);
        }
        tops.back() = scan.largest_key;
        edges.assign(tops.begin(), tops.end() - 1);
        const std::uint32_t median_key = sample[sample.size() / 2];
        parts.median_code = KeyIndex(edges).below(median_key);
        parts.fill_value = from_total_order_key(median_key);
        parts.values = values::Numeric{levels_of(tops)};
        parts.binned = true;
    }
    DirectFit fit{.fitted = {},
                  .coder = {nullptr, reader, nullptr, nullptr, parts.median_code, unscanned}};
    fit.fitted = column_features(parts, scan.missing, max_dummy_cardinality);
    auto shared_edges = std::make_shared<const std::vector<std::uint32_t>>(std::move(edges));
    fit.coder.index = std::make_shared<const KeyIndex>(*shared_edges);
    fit.coder.edges = std::move(shared_edges);
    return fit;
}

namespace {

// The codes, missing flags and (for an unscanned coder) checks of rows [begin, end) that
// `read` reads, the edges below a key counted by `Count` over the key's window.
template <class Count, class Read>
void code_run(const Read& read, const DirectCoder& coder, std::size_t begin, std::size_t end,
              std::uint32_t* code_at, std::uint8_t* missing_at, NumberScan& scan) {
    const KeySearch index = coder.index->search();
    const std::uint32_t median_code = coder.median_code;
    if (!coder.unscanned) {
        for (std::size_t r = begin; r < end; ++r) {
            const std::optional<float> value = read(static_cast<std::int64_t>(r));
            missing_at[r - begin] = value ? 0 : 1;
            code_at[r - begin] = value ? Count::below(index, level_key(*value)) : median_code;
        }
        return;
    }
    RunScan run;
    for (std::size_t r = begin; r < end; ++r) {
        const std::optional<float> value = read(static_cast<std::int64_t>(r));
        missing_at[r - begin] = value ? 0 : 1;
        if (!value) {
            run.missing = true;
            code_at[r - begin] = median_code;
            continue;
        }
        const std::uint32_t key = level_key(*value);
        run.note(*value, key);
        code_at[r - begin] = Count::below(index, key);
    }
    merge(scan, run.scan());
}

struct CountOneByOne {
    [[nodiscard, gnu::always_inline]] static std::uint32_t below(const KeySearch& index,
                                                                 std::uint32_t key) {
        return index.below(key);
    }
};

#if defined(__x86_64__)
// The window's sixteen keys compared with the key at once, where the processor has AVX-512:
// the same loop, compiled for it.
VLM_AVX512_BEGIN

// Not always inline: the coding loop, compiled for any processor, cannot take it in; the
// caller below flattens the loop and it together, inside this region.
struct CountAtOnce {
    [[nodiscard]] static std::uint32_t below(const KeySearch& index, std::uint32_t key) {
        static_assert(KeySearch::window == 16);
        const std::uint32_t low = index.window_start(key);
        const __m512i keys = _mm512_loadu_si512(index.keys + low);
        const __mmask16 smaller =
            _mm512_cmplt_epu32_mask(keys, _mm512_set1_epi32(static_cast<int>(key)));
        return low + static_cast<std::uint32_t>(std::popcount(static_cast<unsigned>(smaller)));
    }
};

// Each reader's coding loop with every call inlined, the window's count included, and so
// compiled for AVX-512 as a whole.
void code_rows_at_once(const DirectCoder& coder, std::size_t begin, std::size_t end,
                       std::uint32_t* code_at, std::uint8_t* missing_at, NumberScan& scan) {
    std::visit(
        [&](const auto& read) __attribute__((flatten)) {
            code_run<CountAtOnce>(read, coder, begin, end, code_at, missing_at, scan);
        },
        coder.reader);
}

VLM_AVX512_END
#endif

}  // namespace

void code_rows(const DirectCoder& coder, std::size_t begin, std::size_t end,
               std::span<std::uint32_t> codes, std::span<std::uint8_t> missing, NumberScan& scan) {
#if defined(__x86_64__)
    if (has_avx512()) {
        code_rows_at_once(coder, begin, end, codes.data(), missing.data(), scan);
        return;
    }
#endif
    std::visit(
        [&](const auto& read) {
            code_run<CountOneByOne>(read, coder, begin, end, codes.data(), missing.data(), scan);
        },
        coder.reader);
}

bool settle_unscanned(FittedColumn& fitted, const NumberScan& scan) {
    if (scan.missing || !scan.finite) {
        return false;
    }
    fitted.column.integral = scan.integral;
    // The top bin is closed by the column's largest value, which only the scan knows; no
    // cutoff holds it.
    std::get<values::Numeric>(fitted.column.values).levels.back() =
        from_total_order_key(scan.largest_key);
    return true;
}

std::vector<NumberScan> write_training_matrix(std::span<const FittedColumn> columns,
                                              std::span<const std::optional<DirectCoder>> coders,
                                              std::size_t rows,
                                              std::span<std::uint32_t> out_codes) {
    std::size_t features = 0;
    for (const FittedColumn& column : columns) {
        features += column.features.size();
    }
    // Each task codes a block of rows one column at a time, so that a column's search index
    // stays in cache for the whole block, and writes the column's features into the block of
    // the matrix, which stays in the nearer caches while every column is written into it.
    // 2,048 rows of a row-major matrix of 20 doubles and their codes fit a 1 MiB cache.
    constexpr std::size_t block = 2048;
    const std::size_t coded_rows = features == 0 ? 0 : rows;
    // Per block, then per column: the scans merge in row order, whatever the thread count.
    std::vector<NumberScan> block_scans(((coded_rows + block - 1) / block) * columns.size());
    parallel_chunks(coded_rows, block, [&](std::size_t k, std::size_t begin, std::size_t end) {
        std::vector<std::uint32_t> codes(block);
        std::vector<std::uint8_t> missing(block);
        const std::size_t n = end - begin;
        const std::span<const std::uint32_t> block_codes(codes.data(), n);
        const std::span<const std::uint8_t> block_missing(missing.data(), n);
        std::uint32_t* out = out_codes.data() + begin * features;
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const std::optional<DirectCoder>& coder = coders[c];
            const std::vector<FittedFeature>& fitted = columns[c].features;
            if (coder && !fitted.empty()) {
                code_rows(*coder, begin, end, std::span(codes).first(n),
                          std::span(missing).first(n), block_scans[k * columns.size() + c]);
            }
            // A column fitted in memory holds its level codes and missing flags.
            const std::span<const std::uint32_t> level_codes =
                coder ? block_codes : std::span(columns[c].level_codes).subspan(begin, n);
            const std::span<const std::uint8_t> missing_rows =
                coder || columns[c].missing.empty()
                    ? block_missing
                    : std::span(columns[c].missing).subspan(begin, n);
            for (std::size_t j = 0; j < fitted.size(); ++j, ++out) {
                write_feature(columns[c].column.features[j], level_codes, missing_rows, out,
                              features);
            }
        }
    });
    std::vector<NumberScan> scans(columns.size());
    for (std::size_t k = 0; k < block_scans.size(); ++k) {
        merge(scans[k % columns.size()], block_scans[k]);
    }
    return scans;
}

}  // namespace velmoraine
