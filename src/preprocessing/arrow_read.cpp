#include "preprocessing/arrow_read.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <arrow/api.h>

#include "common/parallel.h"
#include "preprocessing/marker.h"
#include "preprocessing/number_reader.h"
#include "preprocessing/value_text.h"

namespace velmoraine {
namespace {

template <class IndexArray>
std::vector<std::int32_t> read_keys(const arrow::Array& indices) {
    const auto& typed = static_cast<const IndexArray&>(indices);
    const auto* keys = typed.raw_values();
    std::vector<std::int32_t> codes(static_cast<std::size_t>(indices.length()), -1);
    for (std::int64_t row = 0; row < indices.length(); ++row) {
        if (typed.IsNull(row)) {
            continue;
        }
        const auto key = keys[row];
        // A key beyond the signed 32-bit range lies past any dictionary: it reads as missing.
        if (std::in_range<std::int32_t>(key)) {
            codes[static_cast<std::size_t>(row)] = static_cast<std::int32_t>(key);
        }
    }
    return codes;
}

Result<RawColumn> read_dictionary(const arrow::Array& array, const SavedValue& marker,
                                  KeptTexts kept) {
    const auto& dictionary_array = static_cast<const arrow::DictionaryArray&>(array);
    const auto& type = static_cast<const arrow::DictionaryType&>(*array.type());
    const arrow::Array& indices = *dictionary_array.indices();
    std::vector<std::int32_t> codes;
    switch (type.index_type()->id()) {
        case arrow::Type::INT8:
            codes = read_keys<arrow::Int8Array>(indices);
            break;
        case arrow::Type::INT16:
            codes = read_keys<arrow::Int16Array>(indices);
            break;
        case arrow::Type::INT32:
            codes = read_keys<arrow::Int32Array>(indices);
            break;
        case arrow::Type::INT64:
            codes = read_keys<arrow::Int64Array>(indices);
            break;
        case arrow::Type::UINT8:
            codes = read_keys<arrow::UInt8Array>(indices);
            break;
        case arrow::Type::UINT16:
            codes = read_keys<arrow::UInt16Array>(indices);
            break;
        case arrow::Type::UINT32:
            codes = read_keys<arrow::UInt32Array>(indices);
            break;
        case arrow::Type::UINT64:
            codes = read_keys<arrow::UInt64Array>(indices);
            break;
        default:
            return fail("unsupported Arrow dictionary key type " + type.index_type()->ToString());
    }
    // Only the entries up to the largest key in use are read: the others name no row, and a
    // dictionary of a type without storage (struct<>, null) may declare any length at all.
    std::int64_t used = 0;
    for (const std::int32_t code : codes) {
        used = std::max<std::int64_t>(used, std::int64_t{code} + 1);
    }
    const std::shared_ptr<arrow::Array>& dictionary = dictionary_array.dictionary();
    VLM_ASSIGN_OR_RETURN(
        raw::Text entries,
        read_text(used < dictionary->length() ? dictionary->Slice(0, used) : dictionary, marker,
                  "could not read Arrow category: ", kept));
    return raw::Dictionary{std::move(codes), std::make_shared<const raw::Text>(std::move(entries))};
}

}  // namespace

Result<RawColumn> arrow_column(const std::shared_ptr<arrow::Array>& array, const SavedValue& marker,
                               KeptTexts kept) {
    if (const std::optional<AnyNumberReader> reader = number_reader(*array, marker)) {
        return RawColumn(read_numbers(*reader, static_cast<std::size_t>(array->length())));
    }
    switch (array->type_id()) {
        case arrow::Type::TIMESTAMP:
        case arrow::Type::DATE32:
        case arrow::Type::DATE64:
        case arrow::Type::TIME32:
        case arrow::Type::TIME64:
        case arrow::Type::STRING:
        case arrow::Type::LARGE_STRING:
        case arrow::Type::STRING_VIEW: {
            VLM_ASSIGN_OR_RETURN(raw::Text text,
                                 read_text(array, marker, "could not read Arrow value: ", kept));
            return RawColumn(std::move(text));
        }
        case arrow::Type::DICTIONARY:
            return read_dictionary(*array, marker, kept);
        default:
            return fail("unsupported Arrow column type " + array->type()->ToString());
    }
}

Result<std::vector<RawColumn>> arrow_columns(std::span<const std::shared_ptr<arrow::Array>> arrays,
                                             std::span<const SavedValue> markers,
                                             std::span<const std::uint64_t> text_columns,
                                             std::span<const KeptTexts> kept) {
    if (markers.size() != arrays.size()) {
        return fail("missing_values must have one value per column");
    }
    std::vector<bool> as_text(arrays.size(), false);
    for (const std::uint64_t index : text_columns) {
        if (index < arrays.size()) {
            as_text[index] = true;
        }
    }
    return ordered_map<RawColumn>(arrays.size(), [&](std::size_t i) -> Result<RawColumn> {
        const KeptTexts column_kept = i < kept.size() ? kept[i] : 0;
        if (!as_text[i]) {
            return arrow_column(arrays[i], markers[i], column_kept);
        }
        VLM_ASSIGN_OR_RETURN(
            raw::Text text,
            read_text(arrays[i], markers[i], "could not read Arrow value: ", column_kept));
        return RawColumn(std::move(text));
    });
}

}  // namespace velmoraine
