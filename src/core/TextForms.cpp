#include "TextForms.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace oculane {

std::string numberText(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Shortest round-trip digits first, then lay them out as fixed or scientific.
    char digits[40];
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(digits, sizeof digits, "%.*e", precision - 1, value);
        if (std::strtod(digits, nullptr) == value) break;
    }
    std::string text(digits);
    const auto ePos = text.find('e');
    const int exponent = std::atoi(text.c_str() + ePos + 1);
    std::string mantissa = text.substr(0, ePos);
    const bool negative = mantissa[0] == '-';
    if (negative) mantissa.erase(0, 1);
    std::string significant;
    for (char c : mantissa)
        if (c != '.') significant += c;
    while (significant.size() > 1 && significant.back() == '0') significant.pop_back();

    std::string out;
    if (exponent < -4 || exponent >= 16) {
        out = significant.substr(0, 1);
        if (significant.size() > 1) out.append(".").append(significant, 1);
        char exp[16];
        std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += exp;
    } else if (exponent < 0) {
        out = "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + significant;
    } else {
        const std::size_t intDigits = static_cast<std::size_t>(exponent) + 1;
        if (significant.size() <= intDigits)
            out = significant + std::string(intDigits - significant.size(), '0') + ".0";
        else
            out = significant.substr(0, intDigits) + "." + significant.substr(intDigits);
    }
    if (negative) out.insert(out.begin(), '-');
    return out;
}

double roundHalfEven(double value, int ndigits) {
    if (!std::isfinite(value)) return value;
    if (ndigits > 1100) return value;  // past any fraction digit a double has
    if (ndigits >= 0) {
        // to_chars writes the exact binary value rounded half to even; reading the digits back
        // gives the nearest double, so 0.00015 (just below the tie) goes down to 0.0001. Both
        // ignore the C locale.
        std::string text(330 + static_cast<std::size_t>(ndigits), '\0');
        const auto written = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, ndigits);
        double rounded = value;
        std::from_chars(text.data(), written.ptr, rounded);
        return rounded;
    }
    const double scale = std::pow(10.0, ndigits);
    const double scaled = value * scale;
    if (!std::isfinite(scaled)) return value;
    // nearbyint rounds half to even in the default rounding mode.
    return std::nearbyint(scaled) / scale;
}

std::pair<std::string, std::string> splitExtension(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const auto dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < nameStart) return {path, ""};
    // Only dots preceded by something other than dots in the name start an extension.
    const auto firstNonDot = path.find_first_not_of('.', nameStart);
    if (firstNonDot == std::string::npos || dot < firstNonDot) return {path, ""};
    return {path.substr(0, dot), path.substr(dot)};
}

}  // namespace oculane
