#include "preprocessing/marker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/number_text.h"

namespace velmoraine {
namespace {

TEST(MarkerMatches, ComparesRenderedTextsByKind) {
    struct Case {
        const char* text;
        SavedValue marker;
        bool matches;
    };
    const Case cases[] = {
        {"", {0, ""}, true},
        {"NA", {0, ""}, false},
        {"NaN", {1, ""}, true},
        {"nan", {1, "ignored"}, true},
        {"1", {1, ""}, false},
        {"x", {1, ""}, false},
        {"true", {2, "1"}, true},
        {"false", {2, "1"}, false},
        {"false", {2, "0"}, true},
        {"false", {2, "anything"}, true},
        {"true", {2, "0"}, false},
        {"TRUE", {2, "1"}, true},
        {"True", {2, "1"}, true},
        {"FALSE", {2, "0"}, true},
        {"tRUE", {2, "1"}, false},
        {"TRUE", {2, "0"}, false},
        {"0", {3, "0"}, true},
        {"-0", {3, "0"}, true},
        {"+42", {3, "42"}, true},
        {"0042", {3, "42"}, true},
        {"42", {3, "+42"}, false},
        {"42.0", {3, "42"}, true},  // a float column's integer, as a CSV file writes it
        {"-9.99e2", {3, "-999"}, true},
        {"42.5", {3, "42"}, false},
        {"9007199254740992.0", {3, "9007199254740993"}, false},
        {"9223372036854775808.0", {3, "9223372036854775807"}, false},
        {"9223372036854775808", {3, "9223372036854775808"}, false},
        {"0", {4, "0.0"}, true},
        {"-0", {4, "0"}, true},
        {"0.10000000149011612", {4, "0.1"}, false},
        {"NaN", {4, "NaN"}, false},
        {"inf", {4, "Infinity"}, true},
        {"abc", {4, "xyz"}, true},
        {"abc", {4, "1"}, false},
        {"NA", {5, "NA"}, true},
        {"0", {5, "0.0"}, false},
        {"", {5, ""}, true},
        {"x", {6, "x"}, false},
        {"", {255, ""}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(marker_matches(c.text, c.marker), c.matches)
            << "text " << c.text << " kind " << int(c.marker.kind) << " marker " << c.marker.text;
    }
}

TEST(TextIsMissing, TheMissingTextsAndTheMarkerBoth) {
    constexpr KeptTexts keep_na = KeptTexts{1} << 12;  // missing_texts[12] is "NA"
    constexpr KeptTexts keep_empty = 1;
    struct Case {
        const char* text;
        SavedValue marker;
        KeptTexts kept;
        bool missing;
    };
    const Case cases[] = {
        {"", {5, ""}, 0, true},
        {"", {3, "-999"}, 0, true},  // a marker adds to the empty text, never replaces it
        {"", {0, ""}, 0, true},
        {"-999", {3, "-999"}, 0, true},
        {"NA", {3, "-999"}, 0, true},
        {"NA", {5, ""}, 0, true},
        {"NA", {0, ""}, 0, false},  // kind 0 keeps all but the empty text as texts
        {"NA", {5, ""}, keep_na, false},
        {"NA", {5, "NA"}, keep_na, true},  // kept, but the marker names it
        {"", {3, "-999"}, keep_empty, false},
        {"", {0, ""}, keep_empty, true},
        {"N/A", {5, ""}, 0, true},
        {"null", {5, ""}, 0, true},
        {"None", {5, ""}, 0, true},
        {"nan", {5, ""}, 0, true},
        {"-NaN", {5, ""}, 0, true},
        {"#N/A", {5, ""}, 0, true},
        {"<NA>", {5, ""}, 0, true},
        {"na", {5, ""}, 0, false},
        {" NA", {5, ""}, 0, false},
        {"NA ", {5, ""}, 0, false},
        {"NAN", {5, ""}, 0, false},
        {"0", {5, ""}, 0, false},
        {"Namibia", {5, ""}, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text_is_missing(c.text, c.marker, c.kept), c.missing)
            << "text \"" << c.text << "\" kind " << int(c.marker.kind) << " kept " << c.kept;
    }
}

TEST(MissingTextIndex, FindsEveryMissingTextAndNothingElse) {
    for (std::size_t i = 0; i < missing_texts.size(); ++i) {
        EXPECT_EQ(missing_text_index(missing_texts[i]), i) << missing_texts[i];
    }
    for (const char* text : {"x", "N", "NAN", "nil", "1.#INF", "#N/A N/A ", "none", "-1", "-1.5",
                             "1.5", "-n", "1.#", "-0.5", "10"}) {
        EXPECT_EQ(missing_text_index(text), std::nullopt) << text;
    }
}

// The shortcut for numbers must agree with rendering every number and comparing texts.
TEST(NumberMarker, AgreesWithMatchingTheRenderedText) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<double> numbers = {0.0,
                                         -0.0,
                                         1.0,
                                         -1.0,
                                         42.0,
                                         2.5,
                                         0.1,
                                         static_cast<double>(0.1f),
                                         1e20,
                                         9007199254740992.0,
                                         9007199254740994.0,
                                         9223372036854775808.0,
                                         nan,
                                         inf,
                                         -inf};
    const std::vector<SavedValue> markers = {
        {0, ""},
        {1, ""},
        {2, "1"},
        {2, "0"},
        {3, "0"},
        {3, "-1"},
        {3, "42"},
        {3, "+42"},
        {3, "9007199254740993"},
        {3, "9223372036854775807"},
        {4, "0"},
        {4, "-0.0"},
        {4, "0.1"},
        {4, "1e20"},
        {4, "NaN"},
        {4, "inf"},
        {4, "x"},
        {5, ""},
        {5, "0"},
        {5, "-0"},
        {5, "2.5"},
        {5, "2.50"},
        {5, "NaN"},
        {5, "nan"},
        {5, "inf"},
        {5, "-inf"},
        {5, "100000000000000000000"},
        {5, "1e20"},
        {5, "0.10000000149011612"},
        {7, "1"},
    };
    for (const SavedValue& marker : markers) {
        const NumberMarker shortcut = number_marker(marker);
        for (const double number : numbers) {
            EXPECT_EQ(shortcut.matches(number), marker_matches(shortest_fixed(number), marker))
                << "number " << shortest_fixed(number) << " kind " << int(marker.kind) << " marker "
                << marker.text;
        }
    }
}

}  // namespace
}  // namespace velmoraine
