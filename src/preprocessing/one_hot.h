// Declared one-hot groups: several 0/1 indicator columns that together name one category.
// A group color with the members red, green, blue and the rows (1, 0, 0), (0, 0, 1)
// collapses into one dictionary column with the codes 0, 2 into red, green, blue.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "preprocessing/raw_column.h"

namespace velmoraine {

// A group as declared: its name and its member input indices, in order.
struct OneHotGroup {
    std::string name;
    std::vector<std::uint64_t> members;
};

// Checks the groups in order (at least two members, members in range, no member in two
// groups or twice in one) and returns the grouped flag of every input column.
[[nodiscard]] Result<std::vector<bool>> check_one_hot_groups(
    std::span<const OneHotGroup> groups, std::size_t n_inputs,
    std::span<const std::string> input_names);

// Collapses the members' raw columns (in group order) into one dictionary column whose
// entries are `member_names`; each row must have exactly one member at 1, the others at 0.
// `row_numbers` numbers the rows in messages.
[[nodiscard]] Result<raw::Dictionary> collapse_one_hot(std::string_view group_name,
                                                       std::vector<RawColumn> members,
                                                       std::span<const std::string> member_names,
                                                       RowNumbers row_numbers = {});

}  // namespace velmoraine
