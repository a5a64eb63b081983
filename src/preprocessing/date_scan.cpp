#include "preprocessing/date_scan.h"

#include <array>

namespace velmoraine {
namespace {

constexpr std::array<std::string_view, 12> month_names{
    "january", "february", "march",     "april",   "may",      "june",
    "july",    "august",   "september", "october", "november", "december",
};

constexpr std::array<std::string_view, 7> weekday_names{
    "monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday",
};

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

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

}  // namespace

std::optional<int> DateScanner::number(int min_digits, int max_digits) {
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

std::optional<long long> DateScanner::signed_number(int max_digits) {
    const bool negative = skip('-');
    long long value = 0;
    int digits = 0;
    while (digits < max_digits && at_ < text_.size() && is_digit(text_[at_])) {
        value = value * 10 + (text_[at_++] - '0');
        ++digits;
    }
    if (digits == 0) {
        return std::nullopt;
    }
    return negative ? -value : value;
}

bool DateScanner::literal(std::string_view expected) {
    if (text_.substr(at_).starts_with(expected)) {
        at_ += expected.size();
        return true;
    }
    return false;
}

bool DateScanner::skip(char c) {
    if (at_ < text_.size() && text_[at_] == c) {
        ++at_;
        return true;
    }
    return false;
}

std::optional<std::size_t> DateScanner::word(const std::string_view* words, std::size_t count,
                                             bool full) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::string_view name = full ? words[i] : words[i].substr(0, 3);
        if (starts_with_word(text_.substr(at_), name)) {
            at_ += name.size();
            return i;
        }
    }
    return std::nullopt;
}

std::optional<int> DateScanner::month(bool full) {
    const std::optional<std::size_t> m = word(month_names.data(), month_names.size(), full);
    return m ? std::optional(static_cast<int>(*m) + 1) : std::nullopt;
}

std::optional<int> DateScanner::weekday(bool full) {
    const std::optional<std::size_t> d = word(weekday_names.data(), weekday_names.size(), full);
    return d ? std::optional(static_cast<int>(*d)) : std::nullopt;
}

std::optional<int> DateScanner::am_pm() {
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

bool DateScanner::fraction() {
    if (!skip('.')) {
        return true;
    }
    const std::size_t start = at_;
    while (at_ < text_.size() && is_digit(text_[at_])) {
        ++at_;
    }
    return at_ > start;
}

std::optional<int> DateScanner::offset() {
    if (skip('Z') || skip('z')) {
        return 0;
    }
    if (at_ >= text_.size() || (text_[at_] != '+' && text_[at_] != '-')) {
        return std::nullopt;
    }
    const bool negative = text_[at_++] == '-';
    const std::optional<int> hours = number(2, 2);
    if (!hours || *hours > 23) {
        return std::nullopt;
    }
    skip(':');
    const std::optional<int> minutes = number(2, 2);
    if (!minutes || *minutes > 59) {
        return std::nullopt;
    }
    const int total = *hours * 60 + *minutes;
    return negative ? -total : total;
}

}  // namespace velmoraine
