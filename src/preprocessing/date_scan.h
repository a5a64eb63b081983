// The text side of date parsing: a cursor over one text that takes numbers, literals,
// English month and weekday names, AM/PM, fractions of a second and UTC offsets.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace velmoraine {

class DateScanner {
public:
    explicit DateScanner(std::string_view text) : text_(text) {}

    [[nodiscard]] bool done() const { return at_ == text_.size(); }

    // Between `min_digits` and `max_digits` digits, as many as there are.
    std::optional<int> number(int min_digits, int max_digits);

    // An optional minus sign, then 1 to `max_digits` digits.
    std::optional<long long> signed_number(int max_digits);

    bool literal(std::string_view expected);

    // True (and skipped) when the next character is `c`.
    bool skip(char c);

    // Month 1 to 12 of a full English name, or of its first three letters; any letter case.
    std::optional<int> month(bool full);

    // Days since Monday (0 to 6) of a full English weekday name, or of its first three letters.
    std::optional<int> weekday(bool full);

    // 0 for AM, 1 for PM, any letter case.
    std::optional<int> am_pm();

    // Nothing, or a dot and at least one digit.
    bool fraction();

    // Minutes east of UTC: Z or z, or a sign, two hour digits, an optional colon and two minute
    // digits.
    std::optional<int> offset();

private:
    std::optional<std::size_t> word(const std::string_view* words, std::size_t count, bool full);

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace velmoraine
