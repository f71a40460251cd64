#pragma once
// Text and number forms that the system's messages, keys and file names follow.

#include <string>
#include <utility>

namespace oculane {

// Shortest text that reads back as the same double, in the host's display form:
// "640.0", "0.1", "1e-05", "1.5e+16", "nan", "inf", "-inf".
std::string numberText(double value);

// Round half to even, to `ndigits` decimal places (0: a whole number): the exact binary value
// is rounded, so a double just below a decimal tie rounds down.
double roundHalfEven(double value, int ndigits = 0);

// Splits a file name into (root, extension), the extension starting at the last dot of the
// last path component. Leading dots of that component do not start an extension:
// ".bashrc" -> (".bashrc", ""), "a/b.tar.gz" -> ("a/b.tar", ".gz").
std::pair<std::string, std::string> splitExtension(const std::string& path);

}  // namespace oculane
