#include "preprocessing/date_detect.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>

#include <arrow/api.h>

#include "common/index_sample.h"
#include "common/number_text.h"
#include "common/parallel.h"
#include "common/quote.h"
#include "preprocessing/date_parse.h"
#include "preprocessing/marker.h"
#include "preprocessing/value_text.h"

namespace velmoraine {
namespace {

constexpr std::size_t candidate_count = 103;

std::vector<std::string> build_candidates() {
    constexpr std::array<const char*, 15> dates{
        "%Y-%m-%d", "%Y/%m/%d", "%m/%d/%Y",  "%d/%m/%Y",  "%m-%d-%Y",
        "%d-%m-%Y", "%m/%d/%y", "%d/%m/%y",  "%m-%d-%y",  "%d-%m-%y",
        "%d-%b-%Y", "%d %b %Y", "%b %d, %Y", "%B %d, %Y", "%d %B %Y",
    };
    constexpr std::array<const char*, 5> times{" %H:%M:%S", " %H:%M:%S%.f", " %H:%M",
                                               " %I:%M:%S %p", " %I:%M %p"};
    std::vector<std::string> formats;
    for (const char* date : dates) {
        for (const char* time : times) {
            formats.push_back(std::string(date) + time);
        }
        formats.emplace_back(date);
    }
    for (std::size_t t = 0; t < 3; ++t) {
        formats.push_back(std::string("%Y-%m-%dT") + (times[t] + 1));
    }
    for (const char* format :
         {"%Y-%m-%dT%H:%M:%S%.f%z", "%Y-%m-%dT%H:%M:%S%z", "%Y%m%d%H%M%S", "%Y%m%d%H%M", "%Y%m%d",
          "%H:%M:%S", "%H:%M:%S%.f", "%H:%M", "%I:%M:%S %p", "%I:%M %p"}) {
        formats.emplace_back(format);
    }
    return formats;
}

const std::vector<DateFormat>& compiled_candidates() {
    static const std::vector<DateFormat> compiled = [] {
        std::vector<DateFormat> formats;
        for (const std::string& format : date_candidate_formats()) {
            formats.push_back(*compile_date_format(format));
        }
        return formats;
    }();
    return compiled;
}

using Candidates = std::bitset<candidate_count>;

// The first remaining candidate of a column over the sampled rows, or nothing; text_of(row)
// gives a row's text, nothing for a null, or a failure.
template <class TextOf>
Result<std::optional<std::size_t>> column_format(TextOf&& text_of, const SavedValue& marker,
                                                 std::span<const std::uint64_t> sample) {
    const std::vector<DateFormat>& formats = compiled_candidates();
    Candidates candidates;
    candidates.set();
    bool examined = false;
    for (const std::uint64_t row : sample) {
        VLM_ASSIGN_OR_RETURN(const std::optional<std::string> text, text_of(row));
        if (!text || text_is_missing(*text, marker)) {
            continue;
        }
        examined = true;
        for (std::size_t c = 0; c < candidate_count; ++c) {
            if (candidates[c] && !parse_date_exact(*text, formats[c])) {
                candidates.reset(c);
            }
        }
        if (candidates.none()) {
            return std::optional<std::size_t>{};
        }
    }
    if (!examined) {
        return std::optional<std::size_t>{};
    }
    std::size_t first = 0;
    while (!candidates[first]) {
        ++first;
    }
    return std::optional<std::size_t>(first);
}

// The text of a row of an array, for column_format.
auto array_text(const arrow::Array& array) {
    return [&array](std::uint64_t row) -> Result<std::optional<std::string>> {
        const auto index = static_cast<std::int64_t>(row);
        if (index >= array.length() || value_is_null(array, index)) {
            return std::optional<std::string>{};
        }
        Result<std::string> text = render_value(array, index);
        if (!text) {
            return fail("could not inspect Arrow date value: " + text.error().message);
        }
        return std::optional(std::move(*text));
    };
}

}  // namespace

const std::vector<std::string>& date_candidate_formats() {
    static const std::vector<std::string> formats = build_candidates();
    return formats;
}

Result<std::vector<DateColumn>> detect_dates(const arrow::RecordBatch& batch,
                                             std::span<const SavedValue> markers,
                                             std::span<const OneHotGroup> groups,
                                             std::optional<std::uint64_t> seed) {
    const auto n_columns = static_cast<std::size_t>(batch.num_columns());
    if (markers.size() != n_columns) {
        return fail("missing_values must have one value per column");
    }
    std::vector<bool> grouped(n_columns, false);
    for (const OneHotGroup& group : groups) {
        for (const std::uint64_t member : group.members) {
            if (member >= n_columns) {
                return fail("one-hot group " + quoted_name(group.name) +
                            " contains an out-of-range column");
            }
            grouped[member] = true;
        }
    }
    const auto rows = static_cast<std::uint64_t>(batch.num_rows());
    const std::vector<std::uint64_t> sample =
        uniform_sample_indices(rows, std::min(rows, date_sample_rows), seed, date_sample_stream);
    VLM_ASSIGN_OR_RETURN(std::vector<std::optional<std::size_t>> found,
                         ordered_map<std::optional<std::size_t>>(
                             n_columns, [&](std::size_t i) -> Result<std::optional<std::size_t>> {
                                 if (grouped[i]) {
                                     return std::optional<std::size_t>{};
                                 }
                                 return column_format(
                                     array_text(*batch.column(static_cast<int>(i))), markers[i],
                                     sample);
                             }));
    std::vector<DateColumn> dates;
    for (std::size_t i = 0; i < n_columns; ++i) {
        if (found[i]) {
            dates.push_back({i, date_candidate_formats()[*found[i]]});
        }
    }
    return dates;
}

Result<std::vector<DateColumn>> detect_matrix_dates(const NumberMatrix& matrix,
                                                    std::span<const SavedValue> markers,
                                                    std::optional<std::uint64_t> seed) {
    const auto [rows, cols] = std::visit(
        [](const auto& view) {
            return std::pair<std::uint64_t, std::size_t>(view.rows, view.cols);
        },
        matrix);
    if (markers.size() != cols) {
        return fail("missing_values must have one value per column");
    }
    const std::vector<std::uint64_t> sample =
        uniform_sample_indices(rows, std::min(rows, date_sample_rows), seed, date_sample_stream);
    VLM_ASSIGN_OR_RETURN(
        std::vector<std::optional<std::size_t>> found,
        ordered_map<std::optional<std::size_t>>(
            cols, [&](std::size_t i) -> Result<std::optional<std::size_t>> {
                // A value renders as the number of a float or double column does; NaN is a
                // null.
                const auto text_of = [&](std::uint64_t row) -> Result<std::optional<std::string>> {
                    const double value = std::visit(
                        [&](const auto& view) { return static_cast<double>(view(row, i)); },
                        matrix);
                    if (std::isnan(value)) {
                        return std::optional<std::string>{};
                    }
                    return std::optional(shortest_fixed(value));
                };
                return column_format(text_of, markers[i], sample);
            }));
    std::vector<DateColumn> dates;
    for (std::size_t i = 0; i < cols; ++i) {
        if (found[i]) {
            dates.push_back({i, date_candidate_formats()[*found[i]]});
        }
    }
    return dates;
}

}  // namespace velmoraine
