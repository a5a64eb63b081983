#include "preprocessing/encoder.h"

#include <algorithm>

namespace velmoraine {

std::vector<DateColumn> Encoder::date_columns(std::span<const InputColumn> inputs) {
    std::vector<DateColumn> dates;
    for (const InputColumn& input : inputs) {
        const auto* part = std::get_if<input::DatePart>(&input);
        if (part != nullptr && std::ranges::none_of(dates, [&](const DateColumn& date) {
                return date.input == part->input;
            })) {
            dates.push_back({part->input, part->format});
        }
    }
    return dates;
}

std::vector<DateLayout> date_layout(const Encoder& encoder) {
    std::vector<DateLayout> layout;
    const std::size_t n = std::min(encoder.inputs.size(), encoder.columns.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto* part = std::get_if<input::DatePart>(&encoder.inputs[i]);
        if (part == nullptr) {
            continue;
        }
        auto entry = std::ranges::find(layout, part->input, &DateLayout::input);
        if (entry == layout.end()) {
            layout.push_back({part->input, part->format, {}});
            entry = layout.end() - 1;
        }
        entry->names.push_back(encoder.columns[i].name);
    }
    return layout;
}

}  // namespace velmoraine
