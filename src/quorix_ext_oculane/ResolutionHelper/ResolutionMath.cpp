#include "ResolutionMath.h"

#include <charconv>
#include <cmath>

#include "TextForms.h"

namespace oculane {

double numberValue(const Number& n) {
    return std::visit([](auto v) { return static_cast<double>(v); }, n);
}

std::string numberDisplay(const Number& n) {
    if (const auto* i = std::get_if<std::int64_t>(&n)) return std::to_string(*i);
    return numberText(std::get<double>(n));
}

std::optional<double> parseReal(std::string_view text) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return std::nullopt;
    text = text.substr(first, text.find_last_not_of(blanks) - first + 1);
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // from_chars reads no sign of its own here and never looks at the locale.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    // Read wide so that a value beyond double's range becomes infinity or zero, as the host's
    // number reader gives it, rather than a refusal.
    long double wide = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), wide);
    if (error == std::errc::invalid_argument || end != text.data() + text.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        const auto e = text.find_first_of("eE");
        wide = e != std::string_view::npos && text.substr(e + 1, 1) == "-" ? 0.0L : HUGE_VALL;
    }
    const double value = static_cast<double>(wide);
    return negative ? -value : value;
}

std::optional<double> lateralResolution(double sizeMm, double pixels) {
    if (pixels == 0) return std::nullopt;
    return roundHalfEven(sizeMm / pixels, 4);
}

}  // namespace oculane
