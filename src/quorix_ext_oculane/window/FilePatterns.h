#pragma once
// The file-name endings that tell OCT, OCTA and segmentation files apart, the open-dialog
// filters built from them and the OCT-to-OCTA pairing, read from settings.ini.

#include <optional>
#include <string>
#include <vector>

#include "OrderedMap.h"

namespace oculane::window {

// A small INI reader: "[section]" headers (matched exactly), "key = value" or "key: value"
// lines (keys lower-cased, both sides trimmed), "#" and ";" comment lines. Values are kept
// as written: no "%" interpolation, no inline comments. A file that cannot be opened reads
// as empty; text it cannot parse (a key outside a section, a line without "=" or ":", a
// section or key given twice) throws std::runtime_error.
class IniFile {
public:
    void read(const std::string& path);
    void readText(const std::string& text);
    // The value, or a std::runtime_error naming the missing section or option.
    const std::string& get(const std::string& section, const std::string& key) const;

private:
    OrderedMap<std::string, OrderedMap<std::string, std::string>> sections_;
};

struct FilePatterns {
    std::vector<std::string> oct_file_extensions{".foct", ".dcm", ".img", ".mat"};
    std::string oct_file_filters = "OCT Files (*.foct  *.oct *.dcm *.img *.mat);;All Files (*)";
    std::vector<std::string> octa_file_extensions{".ssada", ".dcm", ".img", ".mat"};
    std::string octa_file_filters = "OCTA Files (*.ssada  *.octa *.dcm *.img *.mat);;All Files (*)";
    std::vector<std::string> seg_file_extensions{".json"};
    std::string seg_file_filters = "Segmentation Files (*.json *.dcm *.mat);;All Files (*)";
    OrderedMap<std::string, std::string> data_extension_pairs{{".foct", ".ssada"}};
};

// "A,b, c" -> "a", "b", " c": lower-cased, split at every comma, pieces kept untrimmed.
std::vector<std::string> splitEndings(const std::string& value);
// "OCT Files (*.foct *.dcm);;All Files (*)" for the title "OCT Files" and its endings.
std::string filterText(const std::string& title, const std::vector<std::string>& endings);

// Replaces the patterns from section DATA_PAIRS of `path` one after another (OCT list and
// filter, OCTA list and filter, segmentation list and filter, pairing). On a failure it
// stops there, keeping what it replaced, and throws std::runtime_error with the reason.
void readFilePatterns(const std::string& path, FilePatterns& patterns);

}  // namespace oculane::window
