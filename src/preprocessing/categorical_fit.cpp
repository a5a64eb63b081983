#include "preprocessing/categorical_fit.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace velmoraine {
namespace {

// Distinct texts in order of first appearance, found through an open-addressing table of
// ids: one hash and usually one comparison per row, four bytes per slot.
class TextIds {
public:
    static constexpr std::uint32_t none = 0xffffffffu;

    std::uint32_t id(std::string_view text) {
        if ((texts_.size() + 1) * 2 > slots_.size()) {
            grow();
        }
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t slot = hash(text) & mask;; slot = (slot + 1) & mask) {
            const std::uint32_t id = slots_[slot];
            if (id == none) {
                slots_[slot] = static_cast<std::uint32_t>(texts_.size());
                texts_.push_back(text);
                return slots_[slot];
            }
            if (texts_[id] == text) {
                return id;
            }
        }
    }

    [[nodiscard]] const std::vector<std::string_view>& texts() const { return texts_; }

private:
    static std::size_t hash(std::string_view text) { return std::hash<std::string_view>{}(text); }

    void grow() {
        slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), none);
        const std::size_t mask = slots_.size() - 1;
        for (std::uint32_t id = 0; id < texts_.size(); ++id) {
            std::size_t slot = hash(texts_[id]) & mask;
            while (slots_[slot] != none) {
                slot = (slot + 1) & mask;
            }
            slots_[slot] = id;
        }
    }

    std::vector<std::uint32_t> slots_;
    std::vector<std::string_view> texts_;
};

// Per-row ids of the distinct texts, the texts, and the missing flags.
struct RowIds {
    std::vector<std::uint32_t> ids;
    std::vector<std::uint8_t> missing;
    std::vector<std::string_view> texts;
};

RowIds text_ids(const raw::Text& column) {
    RowIds rows{std::vector<std::uint32_t>(column.values.size(), 0),
                std::vector<std::uint8_t>(column.values.size(), 0),
                {}};
    TextIds ids;
    for (std::size_t r = 0; r < column.values.size(); ++r) {
        if (column.values[r]) {
            rows.ids[r] = ids.id(*column.values[r]);
        } else {
            rows.missing[r] = 1;
        }
    }
    rows.texts = ids.texts();
    return rows;
}

// Dictionary entries are named once; rows only look their entry's id up.
RowIds dictionary_ids(const raw::Dictionary& column) {
    const std::size_t rows = column.codes.size();
    const std::size_t entries = column.dictionary ? column.dictionary->values.size() : 0;
    std::vector<std::uint8_t> used(entries, 0);
    for (const std::int32_t code : column.codes) {
        if (code >= 0 && static_cast<std::size_t>(code) < entries) {
            used[static_cast<std::size_t>(code)] = 1;
        }
    }
    TextIds ids;
    std::vector<std::uint32_t> entry_ids(entries, TextIds::none);
    for (std::size_t e = 0; e < entries; ++e) {
        const std::optional<std::string_view>& text = column.dictionary->values[e];
        if (used[e] != 0 && text) {
            entry_ids[e] = ids.id(*text);
        }
    }
    RowIds result{std::vector<std::uint32_t>(rows, 0), std::vector<std::uint8_t>(rows, 0), {}};
    for (std::size_t r = 0; r < rows; ++r) {
        const std::int32_t code = column.codes[r];
        const std::uint32_t id = code >= 0 && static_cast<std::size_t>(code) < entries
                                     ? entry_ids[static_cast<std::size_t>(code)]
                                     : TextIds::none;
        if (id == TextIds::none) {
            result.missing[r] = 1;
        } else {
            result.ids[r] = id;
        }
    }
    result.texts = ids.texts();
    return result;
}

}  // namespace

ColumnParts categorical_parts(std::string_view name, const RawColumn& column) {
    RowIds rows;
    if (const auto* text = std::get_if<raw::Text>(&column)) {
        rows = text_ids(*text);
    } else if (const auto* dictionary = std::get_if<raw::Dictionary>(&column)) {
        rows = dictionary_ids(*dictionary);
    }
    // Category order: the distinct texts sorted byte-wise; rank[id] is the category index.
    const std::size_t n = rows.texts.size();
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0u);
    std::ranges::sort(
        order, [&](std::uint32_t a, std::uint32_t b) { return rows.texts[a] < rows.texts[b]; });
    std::vector<std::uint32_t> rank(n);
    values::Categories categories;
    categories.levels.reserve(n);
    for (std::uint32_t k = 0; k < n; ++k) {
        rank[order[k]] = k;
        categories.levels.emplace_back(rows.texts[order[k]]);
    }
    // Codes, and the rows per category for the median: the category that covers present
    // row number p / 2 when the present rows are listed in category order.
    std::vector<std::uint64_t> counts(n, 0);
    std::uint64_t present = 0;
    for (std::size_t r = 0; r < rows.ids.size(); ++r) {
        if (rows.missing[r] == 0) {
            rows.ids[r] = rank[rows.ids[r]];
            ++counts[rows.ids[r]];
            ++present;
        }
    }
    std::uint32_t median = 0;
    for (std::uint64_t covered = 0; median < n; ++median) {
        covered += counts[median];
        if (covered > present / 2) {
            break;
        }
    }
    ColumnParts parts;
    parts.name = std::string(name);
    parts.codes = std::move(rows.ids);
    parts.missing = std::move(rows.missing);
    if (median < n) {
        parts.fill_category = categories.levels[median];
        parts.median_code = median;
    }
    parts.values = std::move(categories);
    parts.integral = false;
    return parts;
}

}  // namespace velmoraine
