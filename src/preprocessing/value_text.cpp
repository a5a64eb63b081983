#include "preprocessing/value_text.h"

#include <charconv>
#include <string_view>

#include <arrow/api.h>

#include "common/number_text.h"
#include "preprocessing/marker.h"

namespace velmoraine {
namespace {

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The remainder that goes with floor_div, in [0, b) for a positive b.
std::int64_t floor_mod(std::int64_t a, std::int64_t b) {
    const std::int64_t r = a % b;
    return r < 0 ? r + b : r;
}

// Appends `value` with at least `width` digits (zeros in front), a "-" before negatives.
void append_padded(std::string& out, std::int64_t value, int width) {
    char buffer[24];
    const bool negative = value < 0;
    const auto magnitude =
        negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, magnitude);
    const auto digits = static_cast<int>(end - buffer);
    if (negative) {
        out.push_back('-');
    }
    out.append(static_cast<std::size_t>(width > digits ? width - digits : 0), '0');
    out.append(buffer, end);
}

std::int64_t units_per_second(arrow::TimeUnit::type unit) {
    switch (unit) {
        case arrow::TimeUnit::SECOND:
            return 1;
        case arrow::TimeUnit::MILLI:
            return 1000;
        case arrow::TimeUnit::MICRO:
            return 1000000;
        case arrow::TimeUnit::NANO:
            return 1000000000;
    }
    return 1;
}

// Minutes east of UTC of a fixed-offset zone ("+02:00", "-0530", "+05"); 0 for UTC and for
// named zones, whose values are then written as the UTC instant with the offset +00:00.
int zone_offset_minutes(std::string_view zone) {
    if (zone.size() < 3 || (zone[0] != '+' && zone[0] != '-')) {
        return 0;
    }
    auto two_digits = [&](std::size_t at, int& out) {
        if (at + 2 > zone.size() || zone[at] < '0' || zone[at] > '9' || zone[at + 1] < '0' ||
            zone[at + 1] > '9') {
            return false;
        }
        out = (zone[at] - '0') * 10 + (zone[at + 1] - '0');
        return true;
    };
    int hours = 0;
    int minutes = 0;
    if (!two_digits(1, hours)) {
        return 0;
    }
    std::size_t at = 3;
    if (at < zone.size() && zone[at] == ':') {
        ++at;
    }
    if (at < zone.size() && (!two_digits(at, minutes) || at + 2 != zone.size())) {
        return 0;
    }
    if (hours > 23 || minutes > 59) {
        return 0;
    }
    const int offset = hours * 60 + minutes;
    return zone[0] == '-' ? -offset : offset;
}

void append_offset(std::string& out, int minutes) {
    out.push_back(minutes < 0 ? '-' : '+');
    const int magnitude = minutes < 0 ? -minutes : minutes;
    append_padded(out, magnitude / 60, 2);
    out.push_back(':');
    append_padded(out, magnitude % 60, 2);
}

struct TimestampFormat {
    std::int64_t per_second = 1;
    bool zoned = false;
    int offset_minutes = 0;
};

void append_timestamp(std::string& out, std::int64_t ticks, const TimestampFormat& format) {
    const std::int64_t seconds = floor_div(ticks, format.per_second);
    const std::int64_t fraction = floor_mod(ticks, format.per_second);
    std::int64_t local = seconds;
    int offset = format.offset_minutes;
    if (__builtin_add_overflow(seconds, std::int64_t{offset} * 60, &local)) {
        local = seconds;  // only at the very ends of the int64 range: show the UTC instant
        offset = 0;
    }
    const std::int64_t days = floor_div(local, 86400);
    append_date(out, days);
    out.push_back('T');
    append_time_of_day(out, (local - days * 86400) * format.per_second + fraction,
                       format.per_second);
    if (format.zoned) {
        append_offset(out, offset);
    }
}

template <class ArrayType>
const ArrayType& as(const arrow::Array& array) {
    return static_cast<const ArrayType&>(array);
}

template <class TypeClass>
const TypeClass& type_of(const arrow::Array& array) {
    return static_cast<const TypeClass&>(*array.type());
}

// Calls f(append) with the renderer of the array's type, chosen once per array;
// append(out, row) writes the text of a non-null row.
template <class F>
decltype(auto) with_renderer(const arrow::Array& array, F&& f) {
    auto number = [&]<class ArrayType>(const ArrayType& typed) {
        return f([&typed](std::string& out, std::int64_t row) -> Status {
            append_shortest_fixed(out, static_cast<double>(typed.Value(row)));
            return {};
        });
    };
    switch (array.type_id()) {
        case arrow::Type::BOOL:
            return f([&](std::string& out, std::int64_t row) -> Status {
                out += as<arrow::BooleanArray>(array).Value(row) ? "true" : "false";
                return {};
            });
        case arrow::Type::INT8:
            return number(as<arrow::Int8Array>(array));
        case arrow::Type::INT16:
            return number(as<arrow::Int16Array>(array));
        case arrow::Type::INT32:
            return number(as<arrow::Int32Array>(array));
        case arrow::Type::INT64:
            return number(as<arrow::Int64Array>(array));
        case arrow::Type::UINT8:
            return number(as<arrow::UInt8Array>(array));
        case arrow::Type::UINT16:
            return number(as<arrow::UInt16Array>(array));
        case arrow::Type::UINT32:
            return number(as<arrow::UInt32Array>(array));
        case arrow::Type::UINT64:
            return number(as<arrow::UInt64Array>(array));
        case arrow::Type::FLOAT:
            return number(as<arrow::FloatArray>(array));
        case arrow::Type::DOUBLE:
            return number(as<arrow::DoubleArray>(array));
        case arrow::Type::STRING:
            return f([&](std::string& out, std::int64_t row) -> Status {
                out += as<arrow::StringArray>(array).GetView(row);
                return {};
            });
        case arrow::Type::LARGE_STRING:
            return f([&](std::string& out, std::int64_t row) -> Status {
                out += as<arrow::LargeStringArray>(array).GetView(row);
                return {};
            });
        case arrow::Type::STRING_VIEW:
            return f([&](std::string& out, std::int64_t row) -> Status {
                out += as<arrow::StringViewArray>(array).GetView(row);
                return {};
            });
        case arrow::Type::DATE32:
            return f([&](std::string& out, std::int64_t row) -> Status {
                append_date(out, as<arrow::Date32Array>(array).Value(row));
                return {};
            });
        case arrow::Type::DATE64:
            return f([&](std::string& out, std::int64_t row) -> Status {
                append_date(out, floor_div(as<arrow::Date64Array>(array).Value(row), 86400000));
                return {};
            });
        case arrow::Type::TIME32: {
            const std::int64_t per_second =
                units_per_second(type_of<arrow::Time32Type>(array).unit());
            return f([&, per_second](std::string& out, std::int64_t row) -> Status {
                append_time_of_day(out, as<arrow::Time32Array>(array).Value(row), per_second);
                return {};
            });
        }
        case arrow::Type::TIME64: {
            const std::int64_t per_second =
                units_per_second(type_of<arrow::Time64Type>(array).unit());
            return f([&, per_second](std::string& out, std::int64_t row) -> Status {
                append_time_of_day(out, as<arrow::Time64Array>(array).Value(row), per_second);
                return {};
            });
        }
        case arrow::Type::TIMESTAMP: {
            const auto& type = type_of<arrow::TimestampType>(array);
            const TimestampFormat format{units_per_second(type.unit()), !type.timezone().empty(),
                                         zone_offset_minutes(type.timezone())};
            return f([&, format](std::string& out, std::int64_t row) -> Status {
                append_timestamp(out, as<arrow::TimestampArray>(array).Value(row), format);
                return {};
            });
        }
        case arrow::Type::DICTIONARY:
            return f([&](std::string& out, std::int64_t row) -> Status {
                const auto& dictionary = as<arrow::DictionaryArray>(array);
                const std::int64_t index = dictionary.GetValueIndex(row);
                if (index < 0 || index >= dictionary.dictionary()->length()) {
                    return fail("dictionary index " + std::to_string(index) + " is out of range");
                }
                if (dictionary.dictionary()->IsNull(index)) {
                    return {};
                }
                VLM_ASSIGN_OR_RETURN(std::string text,
                                     render_value(*dictionary.dictionary(), index));
                out += text;
                return {};
            });
        default:
            return f([&](std::string& out, std::int64_t row) -> Status {
                arrow::Result<std::shared_ptr<arrow::Scalar>> scalar = array.GetScalar(row);
                if (!scalar.ok()) {
                    return fail(scalar.status().message());
                }
                out += (*scalar)->ToString();
                return {};
            });
    }
}

template <class ArrayType>
raw::Text view_strings(const std::shared_ptr<arrow::Array>& array, const SavedValue& marker,
                       KeptTexts kept) {
    const auto& typed = as<ArrayType>(*array);
    raw::Text column;
    column.values.resize(static_cast<std::size_t>(array->length()));
    const bool has_nulls = array->null_count() != 0;
    for (std::int64_t row = 0; row < array->length(); ++row) {
        if (has_nulls && typed.IsNull(row)) {
            continue;
        }
        const std::string_view text = typed.GetView(row);
        if (!text_is_missing(text, marker, kept)) {
            column.values[static_cast<std::size_t>(row)] = text;
        }
    }
    column.owner = array;
    return column;
}

Result<raw::Text> read_dictionary_text(const std::shared_ptr<arrow::Array>& array,
                                       const SavedValue& marker, std::string_view failure,
                                       KeptTexts kept) {
    const auto& dictionary_array = as<arrow::DictionaryArray>(*array);
    Result<raw::Text> dictionary = read_text(dictionary_array.dictionary(), marker, failure, kept);
    if (!dictionary) {
        return dictionary;
    }
    auto shared = std::make_shared<const raw::Text>(std::move(*dictionary));
    raw::Text column;
    column.values.resize(static_cast<std::size_t>(array->length()));
    for (std::int64_t row = 0; row < array->length(); ++row) {
        if (!array->IsNull(row)) {
            const std::int64_t index = dictionary_array.GetValueIndex(row);
            if (index >= 0 && static_cast<std::uint64_t>(index) < shared->values.size()) {
                column.values[static_cast<std::size_t>(row)] =
                    shared->values[static_cast<std::size_t>(index)];
            }
        }
    }
    column.owner = std::move(shared);
    return column;
}

}  // namespace

bool value_is_null(const arrow::Array& array, std::int64_t row) {
    if (array.IsNull(row)) {
        return true;
    }
    if (array.type_id() != arrow::Type::DICTIONARY) {
        return false;
    }
    const auto& dictionary = as<arrow::DictionaryArray>(array);
    const std::int64_t index = dictionary.GetValueIndex(row);
    return index >= 0 && index < dictionary.dictionary()->length() &&
           dictionary.dictionary()->IsNull(index);
}

void append_date(std::string& out, std::int64_t days) {
    // Civil date from a day count (H. Hinnant's algorithm), in 64-bit arithmetic.
    const std::int64_t z = days + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    append_padded(out, year, 4);
    out.push_back('-');
    append_padded(out, month, 2);
    out.push_back('-');
    append_padded(out, day, 2);
}

void append_time_of_day(std::string& out, std::int64_t ticks, std::int64_t per_second) {
    const std::int64_t seconds = floor_div(ticks, per_second);
    const std::int64_t fraction = floor_mod(ticks, per_second);
    append_padded(out, floor_div(seconds, 3600), 2);
    out.push_back(':');
    append_padded(out, floor_div(seconds, 60) - floor_div(seconds, 3600) * 60, 2);
    out.push_back(':');
    append_padded(out, seconds - floor_div(seconds, 60) * 60, 2);
    if (fraction != 0) {
        int places = 0;
        for (std::int64_t p = per_second; p > 1; p /= 10) {
            ++places;
        }
        out.push_back('.');
        append_padded(out, fraction, places);
    }
}

Result<std::string> render_value(const arrow::Array& array, std::int64_t row) {
    return with_renderer(array, [&](auto&& append) -> Result<std::string> {
        std::string text;
        VLM_TRY(append(text, row));
        return text;
    });
}

Result<raw::Text> read_text(const std::shared_ptr<arrow::Array>& array, const SavedValue& marker,
                            std::string_view failure, KeptTexts kept) {
    switch (array->type_id()) {
        case arrow::Type::STRING:
            return view_strings<arrow::StringArray>(array, marker, kept);
        case arrow::Type::LARGE_STRING:
            return view_strings<arrow::LargeStringArray>(array, marker, kept);
        case arrow::Type::STRING_VIEW:
            return view_strings<arrow::StringViewArray>(array, marker, kept);
        case arrow::Type::DICTIONARY:
            return read_dictionary_text(array, marker, failure, kept);
        default:
            break;
    }
    // Rendered texts go into one buffer; the views are made once it stops growing.
    const auto n = static_cast<std::size_t>(array->length());
    auto storage = std::make_shared<std::string>();
    std::vector<std::uint64_t> begins(n + 1, 0);
    std::vector<std::uint8_t> present(n, 0);
    const bool has_nulls = array->null_count() != 0;
    const Status rendered = with_renderer(*array, [&](auto&& append) -> Status {
        for (std::size_t row = 0; row < n; ++row) {
            begins[row] = storage->size();
            if (has_nulls && array->IsNull(static_cast<std::int64_t>(row))) {
                continue;
            }
            if (Status status = append(*storage, static_cast<std::int64_t>(row)); !status) {
                return fail(std::string(failure) + status.error().message);
            }
            const std::string_view text(storage->data() + begins[row],
                                        storage->size() - begins[row]);
            if (text_is_missing(text, marker, kept)) {
                storage->resize(begins[row]);
            } else {
                present[row] = 1;
            }
        }
        begins[n] = storage->size();
        return {};
    });
    if (!rendered) {
        return std::unexpected(rendered.error());
    }
    raw::Text column;
    column.values.resize(n);
    for (std::size_t row = 0; row < n; ++row) {
        if (present[row] != 0) {
            column.values[row] =
                std::string_view(storage->data() + begins[row], begins[row + 1] - begins[row]);
        }
    }
    column.owner = std::move(storage);
    return column;
}

}  // namespace velmoraine
