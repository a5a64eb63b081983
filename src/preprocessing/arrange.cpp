#include "preprocessing/arrange.h"

#include <map>
#include <optional>

#include "common/parallel.h"
#include "preprocessing/date_parts.h"
#include "preprocessing/dates.h"
#include "preprocessing/one_hot.h"

namespace velmoraine {
namespace {

// Hands input column i over: copied while a later logical column still needs it, moved at
// its last use, so that an encoder listing one input twice sees the data both times.
class InputTaker {
public:
    InputTaker(std::vector<RawColumn>& columns, std::span<const InputColumn> inputs)
        : columns_(columns), uses_(columns.size(), 0) {
        for (const InputColumn& input : inputs) {
            if (const auto* direct = std::get_if<input::Direct>(&input)) {
                count(direct->input);
            } else if (const auto* group = std::get_if<input::OneHot>(&input)) {
                for (const std::uint64_t member : group->members) {
                    count(member);
                }
            }
        }
    }

    Result<RawColumn> take(std::uint64_t i) {
        if (i >= columns_.size()) {
            return fail("input column " + std::to_string(i) + " is out of range");
        }
        if (--uses_[i] > 0) {
            return columns_[i];
        }
        return std::move(columns_[i]);
    }

private:
    void count(std::uint64_t i) {
        if (i < uses_.size()) {
            ++uses_[i];
        }
    }

    std::vector<RawColumn>& columns_;
    std::vector<std::size_t> uses_;
};

using Dates = std::vector<std::optional<DateTime>>;

// The parsed dates of every date input column, one parse per input column with the format
// of its first part, checked as `checks` say; messages name the input column, or without
// input names that part's logical column.
Result<std::map<std::uint64_t, Dates>> parse_date_inputs(const std::vector<RawColumn>& columns,
                                                         std::span<const InputColumn> inputs,
                                                         std::span<const std::string> names,
                                                         const DateChecks& checks,
                                                         RowNumbers row_numbers) {
    std::map<std::uint64_t, Dates> parsed;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto* part = std::get_if<input::DatePart>(&inputs[i]);
        if (part == nullptr || parsed.contains(part->input)) {
            continue;
        }
        if (part->input >= columns.size()) {
            return fail("input column " + std::to_string(part->input) + " is out of range");
        }
        const std::string_view name = part->input < checks.input_names.size()
                                          ? std::string_view(checks.input_names[part->input])
                                          : std::string_view(names[i]);
        VLM_ASSIGN_OR_RETURN(Dates dates, parse_dates(columns[part->input], part->format, name));
        VLM_TRY(check_dates(columns[part->input], dates, part->format, name, checks.of(part->input),
                            row_numbers));
        parsed.emplace(part->input, std::move(dates));
    }
    return parsed;
}

raw::Numeric part_column(const Dates& dates, std::size_t part) {
    raw::Numeric column;
    column.values.resize(dates.size());
    parallel_for(dates.size(), 8192, [&](std::size_t begin, std::size_t end) {
        for (std::size_t row = begin; row < end; ++row) {
            if (dates[row]) {
                column.values[row] = date_value(*dates[row], part);
            }
        }
    });
    return column;
}

}  // namespace

Result<std::vector<RawColumn>> arrange_columns(std::vector<RawColumn> input_columns,
                                               std::span<const InputColumn> inputs,
                                               std::span<const std::string> logical_names,
                                               RowNumbers row_numbers,
                                               const DateChecks& date_checks) {
    Result<std::map<std::uint64_t, Dates>> dates =
        parse_date_inputs(input_columns, inputs, logical_names, date_checks, row_numbers);
    if (!dates) {
        return std::unexpected(std::move(dates).error());
    }
    std::vector<RawColumn> logical;
    logical.reserve(inputs.size());
    InputTaker taker(input_columns, inputs);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const InputColumn& input = inputs[i];
        if (const auto* direct = std::get_if<input::Direct>(&input)) {
            VLM_ASSIGN_OR_RETURN(RawColumn column, taker.take(direct->input));
            logical.push_back(std::move(column));
        } else if (const auto* group = std::get_if<input::OneHot>(&input)) {
            std::vector<RawColumn> members;
            members.reserve(group->members.size());
            for (const std::uint64_t member : group->members) {
                VLM_ASSIGN_OR_RETURN(RawColumn column, taker.take(member));
                members.push_back(std::move(column));
            }
            VLM_ASSIGN_OR_RETURN(raw::Dictionary collapsed,
                                 collapse_one_hot(logical_names[i], std::move(members),
                                                  group->member_names, row_numbers));
            logical.emplace_back(std::move(collapsed));
        } else {
            const auto& part = std::get<input::DatePart>(input);
            logical.emplace_back(part_column(dates->at(part.input), part.part));
        }
    }
    return logical;
}

}  // namespace velmoraine
