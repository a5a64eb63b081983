#include "preprocessing/marker.h"

#include <charconv>
#include <cmath>

#include "common/number_text.h"

namespace velmoraine {
namespace {

// An integer text by its canonical form; any other number by its value, so that a marker
// -999 declared for a float column matches the "-999.0" that its CSV file holds.
bool integer_marker_matches(std::string_view text, std::string_view marker_text) {
    const std::optional<std::int64_t> value = parse_int64(text);
    if (!value) {
        const std::optional<double> number = parse_float64(text);
        const std::optional<std::int64_t> marker = parse_int64(marker_text);
        if (!number || !marker || std::fabs(*number) >= 0x1p63) {
            return false;
        }
        // Only a marker that a double holds exactly: -999, not 2^53 + 1.
        return *number == static_cast<double>(*marker) &&
               static_cast<std::int64_t>(*number) == *marker;
    }
    char buffer[24];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, *value);
    return ec == std::errc{} &&
           std::string_view(buffer, static_cast<std::size_t>(end - buffer)) == marker_text;
}

bool float_marker_matches(std::string_view text, std::string_view marker_text) {
    const std::optional<double> value = parse_float64(text);
    const std::optional<double> marker = parse_float64(marker_text);
    if (!value && !marker) {
        return true;
    }
    return value && marker && *value == *marker;
}

}  // namespace

std::optional<std::size_t> missing_text_index(std::string_view text) {
    static_assert(missing_texts[0].empty());
    if (text.empty()) {
        return 0;
    }
    // Every other missing text is short and starts with one of a few characters; a number
    // starting with "-" or "1" goes on with a digit or a point other than "1.#": most texts
    // are ruled out here, once per value read.
    if (text.size() > 8) {
        return std::nullopt;
    }
    switch (text.front()) {
        case '#':
        case '<':
        case 'N':
        case 'n':
            break;
        case '-':
        case '1':
            if (text.size() < 3 || (text[1] != '1' && text[1] != 'N' && text[1] != 'n' &&
                                    !(text[1] == '.' && text[2] == '#'))) {
                return std::nullopt;
            }
            break;
        default:
            return std::nullopt;
    }
    for (std::size_t i = 1; i < missing_texts.size(); ++i) {
        if (missing_texts[i] == text) {
            return i;
        }
    }
    return std::nullopt;
}

bool text_is_missing(std::string_view text, const SavedValue& marker, KeptTexts kept) {
    if (const std::optional<std::size_t> index = missing_text_index(text)) {
        if ((kept >> *index & 1U) == 0 && (text.empty() || marker.kind != 0)) {
            return true;
        }
    }
    return marker_matches(text, marker);
}

bool marker_matches(std::string_view text, const SavedValue& marker) {
    switch (marker.kind) {
        case 0:
            return text.empty();
        case 1: {
            const std::optional<double> value = parse_float64(text);
            return value && std::isnan(*value);
        }
        case 2: {
            const std::optional<bool> truth = parse_truth(text);
            return truth && *truth == (marker.text == "1");
        }
        case 3:
            return integer_marker_matches(text, marker.text);
        case 4:
            return float_marker_matches(text, marker.text);
        case 5:
            return text == marker.text;
        default:
            return false;
    }
}

// A rendered number is never empty, never a Boolean text, always parses as a float and
// reads back to the number itself; so a match needs the number to be NaN (kinds 1, 5 "NaN")
// or to equal the marker's number (kinds 3, 4, 5).
NumberMarker number_marker(const SavedValue& marker) {
    NumberMarker result{&marker, NumberMarker::Test::never, 0.0};
    const std::optional<double> number = parse_float64(marker.text);
    switch (marker.kind) {
        case 1:
            result.test = NumberMarker::Test::nan;
            break;
        case 3:
            if (const std::optional<std::int64_t> integer = parse_int64(marker.text)) {
                result.test = NumberMarker::Test::equal;
                result.value = static_cast<double>(*integer);
            }
            break;
        case 4:
            // NaN equals nothing; a marker that is no number matches only texts that are none.
            if (number && !std::isnan(*number)) {
                result.test = NumberMarker::Test::equal;
                result.value = *number;
            }
            break;
        case 5:
            if (number && std::isnan(*number)) {
                result.test = NumberMarker::Test::nan;
            } else if (number) {
                result.test = NumberMarker::Test::equal;
                result.value = *number;
            }
            break;
        default:
            break;
    }
    return result;
}

bool NumberMarker::matches(double number) const {
    switch (test) {
        case Test::never:
            return false;
        case Test::nan:
            if (!std::isnan(number)) {
                return false;
            }
            break;
        case Test::equal:
            if (number != value) {
                return false;
            }
            break;
    }
    if (marker->kind == 1 || marker->kind == 4) {
        return true;  // the test is the whole rule for these kinds
    }
    return marker_matches(shortest_fixed(number), *marker);
}

}  // namespace velmoraine
