// The text of a predicted f32 in output files: its shortest round-trip digits d1...dn with
// |value| = 0.d1...dn x 10^e, laid out as
//   whole numbers with e <= 13:   digits, e - n zeros, ".0"    100 -> "100.0"
//   1 <= e <= 13:                 d1..de "." the rest          12.34
//   -5 <= e <= 0:                 "0." -e zeros, digits        0.001234
//   otherwise:                    d1 ["." d2..dn] "e" (e - 1)  1.5e-7, 1e13, 3.4028235e38
// zero is "0.0" ("-0.0"), NaN "NaN", the infinities "inf" and "-inf".
#pragma once

#include <cstddef>
#include <string>

namespace velmoraine {

// Enough room for the longest text: "-0.00000" and nine digits.
inline constexpr std::size_t max_float_text = 24;

// Writes the text of `value` at `out` (room for max_float_text) and returns its end.
char* write_float_text(char* out, float value);

// The text write_float_text writes.
[[nodiscard]] std::string float_text(float value);

}  // namespace velmoraine
