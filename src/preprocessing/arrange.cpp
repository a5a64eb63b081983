#include "preprocessing/arrange.h"

#include "common/quote.h"
#include "preprocessing/one_hot.h"

namespace velmoraine {
namespace {

// Hands input column i over: moved the first time, copied after that, so that an encoder
// listing one input twice still sees the column's data both times.
class InputTaker {
public:
    explicit InputTaker(std::vector<RawColumn>& columns)
        : columns_(columns), taken_(columns.size(), false) {}

    Result<RawColumn> take(std::uint64_t i) {
        if (i >= columns_.size()) {
            return fail("input column " + std::to_string(i) + " is out of range");
        }
        if (taken_[i]) {
            return columns_[i];
        }
        taken_[i] = true;
        return std::move(columns_[i]);
    }

private:
    std::vector<RawColumn>& columns_;
    std::vector<bool> taken_;
};

}  // namespace

Result<std::vector<RawColumn>> arrange_columns(std::vector<RawColumn> input_columns,
                                               std::span<const InputColumn> inputs,
                                               std::span<const std::string> logical_names) {
    std::vector<RawColumn> logical;
    logical.reserve(inputs.size());
    InputTaker taker(input_columns);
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
