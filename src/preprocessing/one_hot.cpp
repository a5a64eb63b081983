#include "preprocessing/one_hot.h"

#include <memory>
#include <variant>

#include "common/number_text.h"
#include "common/parallel.h"
#include "common/quote.h"

namespace velmoraine {
namespace {

// A member column as numbers (Booleans written as text read as 1 and 0, as they do in a
// column fitted from numbers), or the failure that rules it out as an indicator column.
Result<raw::Numeric> member_numbers(std::string_view group_name, std::string_view member_name,
                                    RawColumn member, RowNumbers row_numbers) {
    member = into_simple(std::move(member));
    if (auto* numbers = std::get_if<raw::Numeric>(&member)) {
        return std::move(*numbers);
    }
    const auto& text = std::get<raw::Text>(member);
    VLM_ASSIGN_OR_RETURN(std::optional<raw::Numeric> parsed,
                         parse_numeric(text, group_name, Truths::as_numbers, row_numbers));
    if (!parsed) {
        const std::optional<TextAt> bad = first_non_number(text, Truths::as_numbers);
        return fail("one-hot group " + quoted_name(group_name) +
                    " must contain only numeric indicator columns" +
                    (bad ? ", but in column " + quoted_name(member_name) + " " +
                               row_holds(row_numbers[bad->row], bad->text)
                         : ""));
    }
    return std::move(*parsed);
}

}  // namespace

Result<std::vector<bool>> check_one_hot_groups(std::span<const OneHotGroup> groups,
                                               std::size_t n_inputs,
                                               std::span<const std::string> input_names) {
    std::vector<bool> grouped(n_inputs, false);
    for (const OneHotGroup& group : groups) {
        if (group.members.size() < 2) {
            return fail("one-hot group " + quoted_name(group.name) +
                        " must contain at least two columns");
        }
        for (const std::uint64_t member : group.members) {
            if (member >= n_inputs) {
                return fail("one-hot group " + quoted_name(group.name) +
                            " contains an out-of-range column");
            }
            if (grouped[member]) {
                return fail("column " + quoted_name(input_names[member]) +
                            " belongs to more than one one-hot group");
            }
            grouped[member] = true;
        }
    }
    return grouped;
}

Result<raw::Dictionary> collapse_one_hot(std::string_view group_name,
                                         std::vector<RawColumn> members,
                                         std::span<const std::string> member_names,
                                         RowNumbers row_numbers) {
    std::vector<raw::Numeric> numbers;
    numbers.reserve(members.size());
    for (std::size_t m = 0; m < members.size(); ++m) {
        const std::string_view member_name =
            m < member_names.size() ? std::string_view(member_names[m]) : std::string_view();
        VLM_ASSIGN_OR_RETURN(
            raw::Numeric column,
            member_numbers(group_name, member_name, std::move(members[m]), row_numbers));
        numbers.push_back(std::move(column));
    }
    const std::size_t rows = numbers.empty() ? 0 : numbers.front().values.size();
    for (const raw::Numeric& column : numbers) {
        if (column.values.size() != rows) {
            return fail("X columns must have the same number of rows");
        }
    }
    raw::Dictionary collapsed;
    collapsed.codes.assign(rows, -1);
    const std::string prefix = "one-hot group " + quoted_name(group_name);
    const auto in_member = [&](std::size_t m) {
        return m < member_names.size() ? " in column " + quoted_name(member_names[m])
                                       : std::string();
    };
    constexpr std::size_t chunk = 8192;
    const std::size_t chunks = rows == 0 ? 0 : (rows - 1) / chunk + 1;
    VLM_ASSIGN_OR_RETURN(
        std::vector<std::monostate> checked,
        ordered_map<std::monostate>(chunks, [&](std::size_t c) -> Result<std::monostate> {
            const std::size_t end = std::min(rows, (c + 1) * chunk);
            for (std::size_t r = c * chunk; r < end; ++r) {
                std::int32_t active = -1;
                for (std::size_t m = 0; m < numbers.size(); ++m) {
                    const std::optional<float>& value = numbers[m].values[r];
                    if (!value) {
                        return fail(prefix + " has a missing value at row " +
                                    std::to_string(row_numbers[r]) + in_member(m));
                    }
                    if (*value != 0.0f && *value != 1.0f) {
                        return fail(prefix + " has a value other than 0 or 1 at row " +
                                    std::to_string(row_numbers[r]) + in_member(m) + ": " +
                                    shortest_fixed(*value));
                    }
                    if (*value == 1.0f) {
                        if (active >= 0) {
                            return fail(prefix + " has multiple active categories at row " +
                                        std::to_string(row_numbers[r]));
                        }
                        active = static_cast<std::int32_t>(m);
                    }
                }
                if (active < 0) {
                    return fail(prefix + " has no active category at row " +
                                std::to_string(row_numbers[r]));
                }
                collapsed.codes[r] = active;
            }
            return std::monostate{};
        }));
    auto names =
        std::make_shared<std::vector<std::string>>(member_names.begin(), member_names.end());
    auto dictionary = std::make_shared<raw::Text>();
    dictionary->values.assign(names->begin(), names->end());
    dictionary->owner = std::move(names);
    collapsed.dictionary = std::move(dictionary);
    return collapsed;
}

}  // namespace velmoraine
