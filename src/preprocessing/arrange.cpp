#include "preprocessing/arrange.h"

#include "common/quote.h"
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

}  // namespace

Result<std::vector<RawColumn>> arrange_columns(std::vector<RawColumn> input_columns,
                                               std::span<const InputColumn> inputs,
                                               std::span<const std::string> logical_names) {
    std::vector<RawColumn> logical;
    logical.reserve(inputs.size());
    InputTaker taker(input_columns, inputs);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const InputColumn& input = inputs[i];
        if (const auto* direct = std::get_if<input::Direct>(&input)) {
            Result<RawColumn> column = taker.take(direct->input);
            if (!column) {
                return std::unexpected(std::move(column).error());
            }
            logical.push_back(std::move(*column));
        } else if (const auto* group = std::get_if<input::OneHot>(&input)) {
            std::vector<RawColumn> members;
            members.reserve(group->members.size());
            for (const std::uint64_t member : group->members) {
                Result<RawColumn> column = taker.take(member);
                if (!column) {
                    return std::unexpected(std::move(column).error());
                }
                members.push_back(std::move(*column));
            }
            Result<raw::Dictionary> collapsed =
                collapse_one_hot(logical_names[i], std::move(members), group->member_names);
            if (!collapsed) {
                return std::unexpected(std::move(collapsed).error());
            }
            logical.emplace_back(std::move(*collapsed));
        } else {
            // Date parsing comes with the date parser; until then a date column ends the work.
            return fail("date column " + quoted_name(logical_names[i]) +
                        " cannot be expanded: date parsing is not available yet");
        }
    }
    return logical;
}

}  // namespace velmoraine
