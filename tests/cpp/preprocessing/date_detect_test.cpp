#include "preprocessing/date_detect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include <arrow/api.h>

#include "../support/arrow_arrays.h"
#include "preprocessing/date_parse.h"

namespace velmoraine {
namespace {

using testing::batch;
using testing::doubles;
using testing::strings;
using Texts = std::vector<std::optional<std::string>>;

// The format proposed for one text column, or nothing.
std::optional<std::string> detected(const Texts& texts, SavedValue marker = {}) {
    const auto b = batch({"when"}, {strings(texts)});
    const std::vector<SavedValue> markers{marker};
    Result<std::vector<DateColumn>> dates = detect_dates(*b, markers, {}, std::nullopt);
    EXPECT_TRUE(dates) << dates.error().message;
    if (!dates || dates->empty()) {
        return std::nullopt;
    }
    return dates->front().format;
}

TEST(DetectDates, ProposesTheFirstFormatEveryTextParsesWith) {
    struct Case {
        Texts texts;
        std::optional<std::string> format;
    };
    const Case cases[] = {
        {{"2021-03-04", "2021-12-31"}, "%Y-%m-%d"},
        {{"03/04/2021", "04/05/2021"}, "%m/%d/%Y"},
        {{"03/04/2021", "04/05/2021", "25/12/2021"}, "%d/%m/%Y"},
        {{"2021-03-04 10:30:00"}, "%Y-%m-%d %H:%M:%S"},
        {{"2021-03-04 10:30:00", "2021-03-04 10:30:00.5"}, "%Y-%m-%d %H:%M:%S%.f"},
        {{"2021-03-04T10:30:00"}, "%Y-%m-%dT%H:%M:%S"},
        // The fraction is optional, so the earlier candidate with it wins.
        {{"2021-03-04T10:30:00+02:00"}, "%Y-%m-%dT%H:%M:%S%.f%z"},
        {{"2013-01-01T05:00:00Z", "2013-01-01T06:00:00z"}, "%Y-%m-%dT%H:%M:%S%.f%z"},
        // Detection reads exact spellings: a date-time is no date alone.
        {{"2021-03-04", "2021-03-04 10:30:00"}, std::nullopt},
        {{"10:30:00"}, "%H:%M:%S"},
        {{"04 Mar 2021", "12 Dec 2020"}, "%d %b %Y"},
        {{"March 4, 2021"}, "%B %d, %Y"},
        {{"3:04 PM"}, "%I:%M %p"},
        {{"20210304"}, "%Y%m%d"},
        {{"1850-01-01"}, std::nullopt},
        {{"2021-03-04", "hello"}, std::nullopt},
        {{"2021-03-04", "03/04/2021"}, std::nullopt},
        {{std::nullopt, std::nullopt}, std::nullopt},
        {{std::nullopt, "2021-03-04", std::nullopt}, "%Y-%m-%d"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(detected(c.texts), c.format) << c.texts.back().value_or("null");
    }
}

TEST(DetectDates, SkipsMarkedValuesAndNeverProposesGroupMembers) {
    EXPECT_EQ(detected({"NA", "2021-03-04"}, {5, "NA"}), "%Y-%m-%d");
    EXPECT_EQ(detected({"NA", "NA"}, {5, "NA"}), std::nullopt);

    // The column's type plays no part: numbers and timestamps are tested by their text.
    const auto b = batch({"n", "ts", "g1", "g2"},
                         {testing::int64s({20210304, 20211231}),
                          testing::make_array<arrow::TimestampBuilder, std::int64_t>(
                              arrow::timestamp(arrow::TimeUnit::SECOND), {0, 86400}),
                          strings({"2021-03-04", "2021-03-05"}), strings({"2021-03-04", "x"})});
    const std::vector<SavedValue> markers(4);
    const std::vector<OneHotGroup> groups{{"g", {2, 3}}};
    Result<std::vector<DateColumn>> dates = detect_dates(*b, markers, groups, 7);
    ASSERT_TRUE(dates) << dates.error().message;
    EXPECT_EQ(*dates, (std::vector<DateColumn>{{0, "%Y%m%d"}, {1, "%Y-%m-%dT%H:%M:%S"}}));
}

TEST(DetectDates, RefusesBadMarkersAndGroups) {
    const auto b = batch({"a", "b"}, {strings({"x"}), strings({"y"})});
    const std::vector<SavedValue> one(1);
    const std::vector<SavedValue> two(2);
    const std::vector<OneHotGroup> groups{{"g", {0, 2}}};
    EXPECT_EQ(detect_dates(*b, one, {}, 1).error().message,
              "missing_values must have one value per column");
    EXPECT_EQ(detect_dates(*b, two, groups, 1).error().message,
              "one-hot group \"g\" contains an out-of-range column");
}

// Past 200 rows a seeded sample decides: the same seed, the same answer; only sampled
// rows are looked at, so a lone bad row in 10000 is usually not seen.
TEST(DetectDates, ExaminesASeededSampleOfLargeBatches) {
    Texts texts(10000, "2021-03-04");
    texts[1234] = "hello";
    const auto b = batch({"when"}, {strings(texts)});
    const std::vector<SavedValue> markers(1);
    int proposed = 0;
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        const auto first = detect_dates(*b, markers, {}, seed);
        ASSERT_EQ(*first, *detect_dates(*b, markers, {}, seed));
        proposed += first->size() == 1 ? 1 : 0;
    }
    EXPECT_GE(proposed, 15);  // each sample misses the bad row with probability 0.98
    EXPECT_TRUE(detect_dates(*b->Slice(0, 0), markers, {}, std::nullopt)->empty());
}

TEST(DetectDates, FindsInAMatrixWhatItsRecordBatchHolds) {
    // Column 0: days as numbers, NaN in places; 1: no dates; 2: days but for a few rows.
    const std::size_t rows = 1000;
    std::vector<double> values(rows * 3);
    std::vector<std::optional<double>> days(rows);
    std::vector<std::optional<double>> other(rows);
    std::vector<std::optional<double>> mostly(rows);
    for (std::size_t r = 0; r < rows; ++r) {
        const double day = 20210101.0 + static_cast<double>(r % 28);
        values[r * 3] = r % 11 == 0 ? std::nan("") : day;
        values[r * 3 + 1] = 0.5 + static_cast<double>(r);
        values[r * 3 + 2] = r % 331 == 7 ? 7.5 : day;
        days[r] = r % 11 == 0 ? std::nullopt : std::optional(day);
        other[r] = values[r * 3 + 1];
        mostly[r] = values[r * 3 + 2];
    }
    const MatrixView<double> view{values.data(), rows, 3, 3, 1};
    const auto b = batch({"a", "b", "c"}, {doubles(days), doubles(other), doubles(mostly)});
    const std::vector<SavedValue> markers(3);
    std::set<std::size_t> found;
    for (std::uint64_t seed = 0; seed < 20; ++seed) {
        const Result<std::vector<DateColumn>> read = detect_matrix_dates(view, markers, seed);
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, *detect_dates(*b, markers, {}, seed));
        found.insert(read->size());
    }
    EXPECT_EQ(found, (std::set<std::size_t>{1, 2}));  // some samples miss the rows of 7.5
    EXPECT_EQ(detect_matrix_dates(view, std::vector<SavedValue>(2), 0).error().message,
              "missing_values must have one value per column");
}

TEST(DateCandidateFormats, AreTheHundredAndThreeFormatsInOrder) {
    const std::vector<std::string>& formats = date_candidate_formats();
    ASSERT_EQ(formats.size(), 103u);
    EXPECT_EQ(formats[0], "%Y-%m-%d %H:%M:%S");
    EXPECT_EQ(formats[4], "%Y-%m-%d %I:%M %p");
    EXPECT_EQ(formats[5], "%Y-%m-%d");
    EXPECT_EQ(formats[89], "%d %B %Y");
    EXPECT_EQ(formats[90], "%Y-%m-%dT%H:%M:%S");
    EXPECT_EQ(formats[93], "%Y-%m-%dT%H:%M:%S%.f%z");
    EXPECT_EQ(formats[102], "%I:%M %p");
    EXPECT_EQ(std::set<std::string>(formats.begin(), formats.end()).size(), 103u);
    for (const std::string& format : formats) {
        EXPECT_TRUE(compile_date_format(format)) << format;
    }
}

}  // namespace
}  // namespace velmoraine
