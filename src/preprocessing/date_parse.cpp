#include "preprocessing/date_parse.h"

#include <array>
#include <chrono>

#include "preprocessing/date_scan.h"

namespace velmoraine {
namespace {

using Kind = DateFormat::Kind;
using Item = DateFormat::Item;

// The numeric directives: digits taken (greedily, at least `min_digits`) and value range.
struct NumberRule {
    char letter;
    Kind kind;
    int min_digits;
    int max_digits;
    int low;
    int high;
};

constexpr std::array<NumberRule, 10> number_rules{{
    {'Y', Kind::year, 1, 4, 0, 9999},
    {'y', Kind::year2, 1, 2, 0, 99},
    {'m', Kind::month, 1, 2, 1, 12},
    {'d', Kind::day, 1, 2, 1, 31},
    {'e', Kind::day_padded, 1, 2, 1, 31},
    {'j', Kind::day_of_year, 1, 3, 1, 366},
    {'H', Kind::hour24, 1, 2, 0, 23},
    {'I', Kind::hour12, 1, 2, 1, 12},
    {'M', Kind::minute, 1, 2, 0, 59},
    {'S', Kind::second, 1, 2, 0, 59},
}};

struct WordRule {
    char letter;
    Kind kind;
};

constexpr std::array<WordRule, 7> word_rules{{
    {'b', Kind::month_abbr},
    {'B', Kind::month_name},
    {'a', Kind::weekday_abbr},
    {'A', Kind::weekday_name},
    {'p', Kind::am_pm},
    {'z', Kind::offset},
    {'s', Kind::unix_time},
}};

// Directives that stand for a run of others.
struct Shorthand {
    char letter;
    std::string_view expansion;
};

constexpr std::array<Shorthand, 5> shorthands{{
    {'F', "%Y-%m-%d"},
    {'T', "%H:%M:%S"},
    {'D', "%m/%d/%y"},
    {'R', "%H:%M"},
    {'h', "%b"},
}};

// The digits a Unix time may have: enough for any date of years 0 to 9999.
constexpr int unix_time_digits = 12;

const NumberRule* number_rule(Kind kind) {
    for (const NumberRule& rule : number_rules) {
        if (rule.kind == kind) {
            return &rule;
        }
    }
    return nullptr;
}

// The fields a text gave; a field given twice must agree.
struct Fields {
    std::optional<int> year, month, day, day_of_year, weekday, hour24, hour12, minute, second, pm,
        offset;
    std::optional<long long> unix_time;

    template <class T>
    static bool set(std::optional<T>& field, T value) {
        if (field && *field != value) {
            return false;
        }
        field = value;
        return true;
    }
};

bool scan_word(DateScanner& scanner, const Item& item, Fields& fields) {
    std::optional<int> value;
    std::optional<int>* field = nullptr;
    switch (item.kind) {
        case Kind::month_abbr:
        case Kind::month_name:
            value = scanner.month(item.kind == Kind::month_name);
            field = &fields.month;
            break;
        case Kind::weekday_abbr:
        case Kind::weekday_name:
            value = scanner.weekday(item.kind == Kind::weekday_name);
            field = &fields.weekday;
            break;
        case Kind::am_pm:
            value = scanner.am_pm();
            field = &fields.pm;
            break;
        default:
            value = scanner.offset();
            field = &fields.offset;
            break;
    }
    return value && Fields::set(*field, *value);
}

bool scan_number(DateScanner& scanner, Kind kind, Fields& fields) {
    if (kind == Kind::day_padded) {
        scanner.skip(' ');
    }
    const NumberRule& rule = *number_rule(kind);
    const std::optional<int> value = scanner.number(rule.min_digits, rule.max_digits);
    if (!value || *value < rule.low || *value > rule.high) {
        return false;
    }
    switch (kind) {
        case Kind::year:
            return Fields::set(fields.year, *value);
        case Kind::year2:
            return Fields::set(fields.year, *value < 70 ? 2000 + *value : 1900 + *value);
        case Kind::month:
            return Fields::set(fields.month, *value);
        case Kind::day:
        case Kind::day_padded:
            return Fields::set(fields.day, *value);
        case Kind::day_of_year:
            return Fields::set(fields.day_of_year, *value);
        case Kind::hour24:
            return Fields::set(fields.hour24, *value);
        case Kind::hour12:
            return Fields::set(fields.hour12, *value);
        case Kind::minute:
            return Fields::set(fields.minute, *value);
        default:
            return Fields::set(fields.second, *value);
    }
}

bool scan_item(DateScanner& scanner, const Item& item, Fields& fields) {
    switch (item.kind) {
        case Kind::literal:
            return scanner.literal(item.literal);
        case Kind::fraction:
            return scanner.fraction();
        case Kind::unix_time: {
            const std::optional<long long> seconds = scanner.signed_number(unix_time_digits);
            return seconds && Fields::set(fields.unix_time, *seconds);
        }
        case Kind::month_abbr:
        case Kind::month_name:
        case Kind::weekday_abbr:
        case Kind::weekday_name:
        case Kind::am_pm:
        case Kind::offset:
            return scan_word(scanner, item, fields);
        default:
            return scan_number(scanner, item.kind, fields);
    }
}

// The ISO 8601 spellings: a date, then optionally a separator and hours:minutes, optional
// seconds with an optional fraction, and an optional offset.
bool scan_iso(DateScanner& scanner, Fields& fields) {
    if (!scan_number(scanner, Kind::year, fields) || !scanner.skip('-') ||
        !scan_number(scanner, Kind::month, fields) || !scanner.skip('-') ||
        !scan_number(scanner, Kind::day, fields)) {
        return false;
    }
    if (scanner.done()) {
        return true;
    }
    if (!scanner.skip('T') && !scanner.skip('t') && !scanner.skip(' ')) {
        return false;
    }
    if (!scan_number(scanner, Kind::hour24, fields) || !scanner.skip(':') ||
        !scan_number(scanner, Kind::minute, fields)) {
        return false;
    }
    if (scanner.skip(':') && (!scan_number(scanner, Kind::second, fields) || !scanner.fraction())) {
        return false;
    }
    if (!scanner.done() && !scan_word(scanner, Item{Kind::offset, {}}, fields)) {
        return false;
    }
    return scanner.done();
}

bool is_leap(int year) {
    return std::chrono::year{year}.is_leap();
}

// Days since Monday of the day `days` after 1970-01-01, a Thursday.
int weekday_of(std::int32_t days) {
    return static_cast<int>(((days + 3) % 7 + 7) % 7);
}

std::optional<std::int32_t> date_of(const Fields& fields) {
    if (!fields.year) {
        return std::nullopt;
    }
    std::int32_t days = 0;
    if (fields.day_of_year) {
        if (*fields.day_of_year > (is_leap(*fields.year) ? 366 : 365)) {
            return std::nullopt;
        }
        days = days_from_civil(*fields.year, 1, 1) + *fields.day_of_year - 1;
        const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
        if ((fields.month && *fields.month != static_cast<int>(unsigned(date.month()))) ||
            (fields.day && *fields.day != static_cast<int>(unsigned(date.day())))) {
            return std::nullopt;
        }
    } else {
        if (!fields.month || !fields.day) {
            return std::nullopt;
        }
        const std::chrono::year_month_day date{
            std::chrono::year{*fields.year},
            std::chrono::month{static_cast<unsigned>(*fields.month)},
            std::chrono::day{static_cast<unsigned>(*fields.day)}};
        if (!date.ok()) {
            return std::nullopt;
        }
        days = days_from_civil(*fields.year, static_cast<unsigned>(*fields.month),
                               static_cast<unsigned>(*fields.day));
    }
    if (fields.weekday && *fields.weekday != weekday_of(days)) {
        return std::nullopt;
    }
    return days;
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

DateTime from_seconds(std::int64_t seconds) {
    const std::int64_t days = seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
    return DateTime{static_cast<std::int32_t>(days),
                    static_cast<std::int32_t>(seconds - days * 86400)};
}

DateRead resolve(const Fields& fields, const DateFormat& format) {
    if (fields.unix_time) {
        return {DateMatch::date, from_seconds(*fields.unix_time)};
    }
    const TimeOfDay time = time_of(fields);
    if (time.contradiction) {
        return {};
    }
    const std::optional<std::int32_t> date = date_of(fields);
    std::optional<DateTime> result;
    if (date && time.seconds && fields.offset) {
        result = from_seconds(std::int64_t{*date} * 86400 + *time.seconds -
                              std::int64_t{*fields.offset} * 60);
    } else if (date) {
        result = DateTime{*date, time.seconds.value_or(0)};
    } else if (time.seconds && !format.has_date) {
        result = DateTime{days_from_civil(1900, 1, 1), *time.seconds};
    }
    if (!result) {
        return {};
    }
    if (format.has_year) {
        const int year = year_of(result->days);
        if (year < 1900 || year > 2100) {
            return {DateMatch::outside_years, {}};
        }
    }
    return {DateMatch::date, *result};
}

DateRead read_exact(std::string_view text, const DateFormat& format) {
    DateScanner scanner(text);
    Fields fields;
    for (const Item& item : format.items) {
        if (!scan_item(scanner, item, fields)) {
            return {};
        }
    }
    if (!scanner.done()) {
        return {};
    }
    return resolve(fields, format);
}

// `format` with its shorthands written out; a "%%" stays as it is.
std::string expand_shorthands(std::string_view format) {
    std::string expanded;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            expanded += format[i];
            continue;
        }
        const char letter = format[++i];
        const Shorthand* found = nullptr;
        for (const Shorthand& shorthand : shorthands) {
            found = shorthand.letter == letter ? &shorthand : found;
        }
        if (found != nullptr) {
            expanded += found->expansion;
        } else {
            expanded += '%';
            expanded += letter;
        }
    }
    return expanded;
}

// The directive starting at the "%" at `at`, as written, for messages: a flag such as "-"
// or ":" is shown with the letter after it.
std::string directive_at(std::string_view format, std::size_t at) {
    std::size_t length = std::min<std::size_t>(2, format.size() - at);
    if (length == 2 && std::string_view("-_0^#:.").find(format[at + 1]) != std::string_view::npos &&
        at + 2 < format.size()) {
        length = 3;
    }
    return std::string(format.substr(at, length));
}

std::optional<Kind> directive_kind(char letter) {
    for (const NumberRule& rule : number_rules) {
        if (rule.letter == letter) {
            return rule.kind;
        }
    }
    for (const WordRule& rule : word_rules) {
        if (rule.letter == letter) {
            return rule.kind;
        }
    }
    return std::nullopt;
}

bool kind_is(const Item& item, Kind kind) {
    return item.kind == kind;
}

bool literal_is(const Item& item, std::string_view text) {
    return item.kind == Kind::literal && item.literal == text;
}

// True for "%Y-%m-%d", then optionally [T or blank]%H:%M, [:%S, [%.f]], [%z].
bool is_iso_format(const std::vector<Item>& items) {
    std::size_t at = 0;
    auto next = [&](auto&& test) {
        if (at < items.size() && test(items[at])) {
            ++at;
            return true;
        }
        return false;
    };
    auto kind = [](Kind k) { return [k](const Item& item) { return kind_is(item, k); }; };
    auto text = [](std::string_view t) {
        return [t](const Item& item) { return literal_is(item, t); };
    };
    if (!next(kind(Kind::year)) || !next(text("-")) || !next(kind(Kind::month)) ||
        !next(text("-")) || !next(kind(Kind::day))) {
        return false;
    }
    if (at == items.size()) {
        return true;
    }
    if (!(next(text("T")) || next(text(" "))) || !next(kind(Kind::hour24)) || !next(text(":")) ||
        !next(kind(Kind::minute))) {
        return false;
    }
    if (next(text(":"))) {
        if (!next(kind(Kind::second))) {
            return false;
        }
        next(kind(Kind::fraction));
    }
    next(kind(Kind::offset));
    return at == items.size();
}

Status check_combinations(const std::vector<Item>& items) {
    bool hour12 = false;
    bool am_pm = false;
    bool unix_time = false;
    bool other = false;
    for (const Item& item : items) {
        hour12 = hour12 || item.kind == Kind::hour12;
        am_pm = am_pm || item.kind == Kind::am_pm;
        unix_time = unix_time || item.kind == Kind::unix_time;
        other = other || (item.kind != Kind::literal && item.kind != Kind::fraction &&
                          item.kind != Kind::unix_time);
    }
    if (hour12 && !am_pm) {
        return fail("\"%I\" without \"%p\"");
    }
    if (unix_time && other) {
        return fail("\"%s\" with other date or time directives");
    }
    return {};
}

}  // namespace

std::int32_t days_from_civil(int year, unsigned month, unsigned day) {
    const std::chrono::sys_days days{std::chrono::year{year} / std::chrono::month{month} /
                                     std::chrono::day{day}};
    return static_cast<std::int32_t>(days.time_since_epoch().count());
}

Result<DateFormat> compile_date_format(std::string_view written) {
    const std::string format = expand_shorthands(written);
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
        const std::string directive = directive_at(format, i);
        std::optional<Kind> kind;
        if (directive == "%.f" || directive == "%:z") {
            kind = directive == "%.f" ? Kind::fraction : Kind::offset;
            i += 2;
        } else if (directive == "%%") {
            add_literal('%');
            ++i;
            continue;
        } else if (directive.size() == 2) {
            kind = directive_kind(format[++i]);
        }
        if (!kind) {
            return fail("an unsupported directive \"" + directive + "\"");
        }
        compiled.has_year = compiled.has_year || *kind == Kind::year || *kind == Kind::year2;
        compiled.has_date = compiled.has_date || compiled.has_year || *kind == Kind::month ||
                            *kind == Kind::month_abbr || *kind == Kind::month_name ||
                            *kind == Kind::day || *kind == Kind::day_padded ||
                            *kind == Kind::day_of_year;
        compiled.items.push_back({*kind, {}});
    }
    VLM_TRY(check_combinations(compiled.items));
    compiled.any_iso_spelling = is_iso_format(compiled.items);
    return compiled;
}

DateRead read_date(std::string_view text, const DateFormat& format) {
    if (!format.any_iso_spelling) {
        return read_exact(text, format);
    }
    DateScanner scanner(text);
    Fields fields;
    if (!scan_iso(scanner, fields)) {
        return {};
    }
    return resolve(fields, format);
}

std::optional<DateTime> parse_date(std::string_view text, const DateFormat& format) {
    const DateRead read = read_date(text, format);
    return read.match == DateMatch::date ? std::optional(read.date) : std::nullopt;
}

std::optional<DateTime> parse_date(std::string_view text, std::string_view format) {
    const Result<DateFormat> compiled = compile_date_format(format);
    if (!compiled) {
        return std::nullopt;
    }
    return parse_date(text, *compiled);
}

std::optional<DateTime> parse_date_exact(std::string_view text, const DateFormat& format) {
    const DateRead read = read_exact(text, format);
    return read.match == DateMatch::date ? std::optional(read.date) : std::nullopt;
}

}  // namespace velmoraine
