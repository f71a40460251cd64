#pragma once
// The resolution dialog's arithmetic and number forms, free of widgets.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace oculane {

// A number as the main window keeps it: an integer until a real number replaces it. The two
// show differently: 1 against 6.0.
using Number = std::variant<std::int64_t, double>;

double numberValue(const Number& n);
// "1" for an integer; the shortest round-trip text of a real ("6.0", "0.0117", "1e-05").
std::string numberDisplay(const Number& n);

// A decimal real in the C locale: optional sign, point as decimal separator, optional exponent,
// surrounding blanks ignored (also "inf" and "nan", as the host's number reader takes them).
// Nothing for any other text, the empty text, a lone sign or an unfinished exponent included.
std::optional<double> parseReal(std::string_view text);

// Millimetres per pixel over `pixels` pixels, the exact quotient rounded half to even to four
// decimals. Nothing when there are no pixels to divide by.
std::optional<double> lateralResolution(double sizeMm, double pixels);

}  // namespace oculane
