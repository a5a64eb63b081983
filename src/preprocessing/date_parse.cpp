#include "preprocessing/date_parse.h"

#include <array>
#include <chrono>

namespace velmoraine {
namespace {

using Kind = DateFormat::Kind;

// The numeric directives: digits taken (greedily, at least `min_digits`) and value range.
struct NumberRule {
    char letter;
    Kind kind;
    int min_digits;
    int max_digits;
    int low;
    int high;
};

constexpr std::array<NumberRule, 8> number_rules{{
    {'Y', Kind::year, 1, 4, 0, 9999},
    {'y', Kind::year2, 1, 2, 0, 99},
    {'m', Kind::month, 1, 2, 1, 12},
    {'d', Kind::day, 1, 2, 1, 31},
    {'H', Kind::hour24, 1, 2, 0, 23},
    {'I', Kind::hour12, 1, 2, 1, 12},
    {'M', Kind::minute, 1, 2, 0, 59},
    {'S', Kind::second, 1, 2, 0, 59},
}};

struct WordRule {
    char letter;
    Kind kind;
};

constexpr std::array<WordRule, 4> word_rules{{
    {'b', Kind::month_abbr},
    {'B', Kind::month_name},
    {'p', Kind::am_pm},
    {'z', Kind::offset},
}};

constexpr std::array<std::string_view, 12> month_names{
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december",
};

const NumberRule* number_rule(Kind kind) {
    for (const NumberRule& rule : number_rules) {
        if (rule.kind == kind) {
            return &rule;
        }
    }
    return nullptr;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// True when `text` starts with `word` ignoring ASCII letter case.
bool starts_with_word(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower(text[i]) != word[i]) {
            return false;
        }
    }
    return true;
}

// The fields a text gave; a field given twice must agree.
struct Fields {
    std::optional<int> year, month, day, hour24, hour12, minute, second, pm, offset;

    static bool set(std::optional<int>& field, int value) {
        if (field && *field != value) {
            return false;
        }
        field = value;
        return true;
    }
};

class Scanner {
public:
    explicit Scanner(std::string_view text) : text_(text) {}

    [[nodiscard]] bool done() const { return at_ == text_.size(); }

    std::optional<int> number(int min_digits, int max_digits) {
        int value = 0;
        int digits = 0;
        while (digits < max_digits && at_ < text_.size() && is_digit(text_[at_])) {
            value = value * 10 + (text_[at_++] - '0');
            ++digits;
        }
        if (digits < min_digits) {
            return std::nullopt;
        }
        return value;
    }

    bool literal(std::string_view expected) {
        if (text_.substr(at_).starts_with(expected)) {
            at_ += expected.size();
            return true;
        }
        return false;
    }

    // Month number 1 to 12 of a full name, or of an abbreviation (its first three letters).
    std::optional<int> month(bool full) {
        for (std::size_t m = 0; m < month_names.size(); ++m) {
            const std::string_view word = full ? month_names[m] : month_names[m].substr(0, 3);
            if (starts_with_word(text_.substr(at_), word)) {
                at_ += word.size();
                return static_cast<int>(m) + 1;
            }
        }
        return std::nullopt;
    }

    std::optional<int> am_pm() {
        if (starts_with_word(text_.substr(at_), "am")) {
            at_ += 2;
            return 0;
        }
        if (starts_with_word(text_.substr(at_), "pm")) {
            at_ += 2;
            return 1;
        }
        return std::nullopt;
    }

    // Nothing, or a dot and at least one digit.
    bool fraction() {
        if (at_ >= text_.size() || text_[at_] != '.') {
            return true;
        }
        ++at_;
        const std::size_t start = at_;
        while (at_ < text_.size() && is_digit(text_[at_])) {
            ++at_;
        }
        return at_ > start;
    }

    // Minutes east of UTC of a sign, two hour digits, an optional colon and two minute digits.
    std::optional<int> offset() {
        if (at_ >= text_.size() || (text_[at_] != '+' && text_[at_] != '-')) {
            return std::nullopt;
        }
        const bool negative = text_[at_++] == '-';
        const std::optional<int> hours = number(2, 2);
        if (!hours || *hours > 23) {
            return std::nullopt;
        }
        literal(":");
        const std::optional<int> minutes = number(2, 2);
        if (!minutes || *minutes > 59) {
            return std::nullopt;
        }
        const int total = *hours * 60 + *minutes;
        return negative ? -total : total;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

bool scan_item(Scanner& scanner, const DateFormat::Item& item, Fields& fields) {
    switch (item.kind) {
        case Kind::literal: return scanner.literal(item.literal);
        case Kind::fraction: return scanner.fraction();
        case Kind::month_abbr:
        case Kind::month_name: {
            const std::optional<int> month = scanner.month(item.kind == Kind::month_name);
            return month && Fields::set(fields.month, *month);
        }
        case Kind::am_pm: {
            const std::optional<int> pm = scanner.am_pm();
            return pm && Fields::set(fields.pm, *pm);
        }
        case Kind::offset: {
            const std::optional<int> offset = scanner.offset();
            return offset && Fields::set(fields.offset, *offset);
        }
        default: break;
    }
    const NumberRule& rule = *number_rule(item.kind);
    const std::optional<int> value = scanner.number(rule.min_digits, rule.max_digits);
    if (!value || *value < rule.low || *value > rule.high) {
        return false;
    }
    switch (item.kind) {
        case Kind::year: return Fields::set(fields.year, *value);
        case Kind::year2: return Fields::set(fields.year, *value < 70 ? 2000 + *value : 1900 + *value);
        case Kind::month: return Fields::set(fields.month, *value);
        case Kind::day: return Fields::set(fields.day, *value);
        case Kind::hour24: return Fields::set(fields.hour24, *value);
        case Kind::hour12: return Fields::set(fields.hour12, *value);
        case Kind::minute: return Fields::set(fields.minute, *value);
        default: return Fields::set(fields.second, *value);
    }
}

std::optional<std::int32_t> date_of(const Fields& fields) {
    if (!fields.year || !fields.month || !fields.day) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year{*fields.year},
                                           std::chrono::month{static_cast<unsigned>(*fields.month)},
                                           std::chrono::day{static_cast<unsigned>(*fields.day)}};
    if (!date.ok()) {
        return std::nullopt;
    }
    return days_from_civil(*fields.year, static_cast<unsigned>(*fields.month),
                           static_cast<unsigned>(*fields.day));
}

// Seconds since midnight when the fields give at least an hour and a minute; an error when
// a 24-hour hour contradicts AM/PM.
struct TimeOfDay {
    bool contradiction = false;
    std::optional<std::int32_t> seconds;
};

TimeOfDay time_of(const Fields& fields) {
    std::optional<int> hour;
    if (fields.hour24) {
        if (fields.pm && (*fields.hour24 >= 12 ? 1 : 0) != *fields.pm) {
            return {true, std::nullopt};
        }
        hour = fields.hour24;
    } else if (fields.hour12 && fields.pm) {
        hour = *fields.hour12 % 12 + 12 * *fields.pm;
    }
    if (!hour || !fields.minute) {
        return {};
    }
    return {false, *hour * 3600 + *fields.minute * 60 + fields.second.value_or(0)};
}

int year_of(std::int32_t days) {
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
    return static_cast<int>(date.year());
}

std::optional<DateTime> resolve(const Fields& fields, const DateFormat& format) {
    const TimeOfDay time = time_of(fields);
    if (time.contradiction) {
        return std::nullopt;
    }
    const std::optional<std::int32_t> date = date_of(fields);
    std::optional<DateTime> result;
    if (date && time.seconds && fields.offset) {
        const std::int64_t utc = std::int64_t{*date} * 86400 + *time.seconds -
                                 std::int64_t{*fields.offset} * 60;
        const std::int64_t days = utc >= 0 ? utc / 86400 : -((-utc + 86399) / 86400);
        result = DateTime{static_cast<std::int32_t>(days),
                          static_cast<std::int32_t>(utc - days * 86400)};
    } else if (date) {
        result = DateTime{*date, time.seconds.value_or(0)};
    } else if (time.seconds && !format.has_date) {
        result = DateTime{days_from_civil(1900, 1, 1), *time.seconds};
    }
    if (result && format.has_year) {
        const int year = year_of(result->days);
        if (year < 1900 || year > 2100) {
            return std::nullopt;
        }
    }
    return result;
}

}  // namespace

std::int32_t days_from_civil(int year, unsigned month, unsigned day) {
    const std::chrono::sys_days days{std::chrono::year{year} / std::chrono::month{month} /
                                     std::chrono::day{day}};
    return static_cast<std::int32_t>(days.time_since_epoch().count());
}

std::optional<DateFormat> compile_date_format(std::string_view format) {
    DateFormat compiled;
    auto add_literal = [&](char c) {
        if (compiled.items.empty() || compiled.items.back().kind != Kind::literal) {
            compiled.items.push_back({Kind::literal, {}});
        }
        compiled.items.back().literal.push_back(c);
    };
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            add_literal(format[i]);
            continue;
        }
        if (++i == format.size()) {
            return std::nullopt;
        }
        const char letter = format[i];
        if (letter == '%') {
            add_literal('%');
            continue;
        }
        if (letter == '.') {
            if (i + 1 == format.size() || format[i + 1] != 'f') {
                return std::nullopt;
            }
            ++i;
            compiled.items.push_back({Kind::fraction, {}});
            continue;
        }
        std::optional<Kind> kind;
        for (const NumberRule& rule : number_rules) {
            kind = rule.letter == letter ? std::optional(rule.kind) : kind;
        }
        for (const WordRule& rule : word_rules) {
            kind = rule.letter == letter ? std::optional(rule.kind) : kind;
        }
        if (!kind) {
            return std::nullopt;
        }
        compiled.has_year = compiled.has_year || *kind == Kind::year || *kind == Kind::year2;
        compiled.has_date = compiled.has_date || compiled.has_year || *kind == Kind::month ||
                            *kind == Kind::month_abbr || *kind == Kind::month_name ||
                            *kind == Kind::day;
        compiled.items.push_back({*kind, {}});
    }
    return compiled;
}

std::optional<DateTime> parse_date(std::string_view text, const DateFormat& format) {
    Scanner scanner(text);
    Fields fields;
    for (const DateFormat::Item& item : format.items) {
        if (!scan_item(scanner, item, fields)) {
            return std::nullopt;
        }
    }
    if (!scanner.done()) {
        return std::nullopt;
    }
    return resolve(fields, format);
}

std::optional<DateTime> parse_date(std::string_view text, std::string_view format) {
    const std::optional<DateFormat> compiled = compile_date_format(format);
    if (!compiled) {
        return std::nullopt;
    }
    return parse_date(text, *compiled);
}

}  // namespace velmoraine
