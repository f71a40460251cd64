/*
 * Reads the settings INI file into ordered sections and keys, then builds FilePatterns from the
 * DATA_PAIRS section. Each ending list is lower-cased and split on commas, turned into a
 * file-dialog filter, and the OCT and OCTA lists are paired by position into data_extension_pairs.
 * Malformed lines make readText throw, and a missing section or option makes get throw, so
 * readFilePatterns passes those errors to its caller. A file that cannot be opened leaves the
 * sections empty, so the first get fails.
 */
#include "FilePatterns.h"

#include <QFile>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace oculane::window {

namespace {

std::string trimmed(const std::string& text) {
    const auto blank = [](unsigned char ch) { return std::isspace(ch) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), blank);
    // The reverse search stops at `begin`, so all-blank text gives an empty string.
    auto end = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(begin), blank).base();
    return std::string(begin, end);
}

std::string lowered(std::string text) {
    for (auto& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

[[noreturn]] void parseError(int line, const std::string& why) {
    throw std::runtime_error("settings line " + std::to_string(line) + ": " + why);
}

}  // namespace

void IniFile::read(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return;  // like a missing file: nothing to read
    readText(file.readAll().toStdString());
}

void IniFile::readText(const std::string& text) {
    std::string body = text;
    // A leading UTF-8 byte-order mark is dropped so it does not become part of the first line.
    if (body.rfind("\xEF\xBB\xBF", 0) == 0) body.erase(0, 3);
    OrderedMap<std::string, std::string>* section = nullptr;
    std::size_t pos = 0;
    // Using `<=` lets a last line without a newline be read; a final newline yields one extra
    // empty line, which is skipped.
    for (int lineNo = 1; pos <= body.size(); ++lineNo) {
        // A carriage return from CRLF line ends counts as a blank character, so trimming removes
        // it.
        const std::size_t eol = std::min(body.find('\n', pos), body.size());
        const std::string line = trimmed(body.substr(pos, eol - pos));
        pos = eol + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        // Requiring more than two characters means "[]" is not a header; it then fails as a line
        // with no delimiter.
        if (line.front() == '[' && line.back() == ']' && line.size() > 2) {
            const std::string name = line.substr(1, line.size() - 2);
            if (sections_.contains(name)) parseError(lineNo, "section '" + name + "' given twice");
            // Section names keep their case, while option keys are lower-cased.
            section = &sections_[name];
            continue;
        }
        // The first '=' or ':' splits the line, so "a = b:c" gives key "a" and value "b:c".
        const std::size_t delimiter = line.find_first_of("=:");
        if (delimiter == std::string::npos) parseError(lineNo, "no '=' or ':' in '" + line + "'");
        if (!section) parseError(lineNo, "'" + line + "' comes before any section header");
        const std::string key = lowered(trimmed(line.substr(0, delimiter)));
        if (section->contains(key)) parseError(lineNo, "option '" + key + "' given twice");
        section->insert_or_assign(key, trimmed(line.substr(delimiter + 1)));
    }
}

const std::string& IniFile::get(const std::string& section, const std::string& key) const {
    const auto* entries = sections_.get(section);
    if (!entries) throw std::runtime_error("No section: '" + section + "'");
    const std::string* value = entries->get(lowered(key));
    if (!value) throw std::runtime_error("No option '" + lowered(key) + "' in section: '" + section + "'");
    return *value;
}

// Pieces are not trimmed: "a, b" keeps " b", "a,,b" gives an empty middle ending, and an empty
// value gives one empty ending.
std::vector<std::string> splitEndings(const std::string& value) {
    const std::string text = lowered(value);
    std::vector<std::string> endings;
    std::size_t pos = 0;
    while (true) {
        const std::size_t comma = text.find(',', pos);
        endings.push_back(text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (comma == std::string::npos) return endings;
        pos = comma + 1;
    }
}

std::string filterText(const std::string& title, const std::vector<std::string>& endings) {
    std::string text = title + " (";
    // Example: {".oct", ".img"} gives "OCT Files (*.oct *.img);;All Files (*)".
    for (std::size_t i = 0; i < endings.size(); ++i) text += (i ? " *" : "*") + endings[i];
    return text + ");;All Files (*)";
}

void readFilePatterns(const std::string& path, FilePatterns& patterns) {
    IniFile ini;
    ini.read(path);
    const auto endings = [&](const char* key) { return splitEndings(ini.get("DATA_PAIRS", key)); };
    patterns.oct_file_extensions = endings("OCTExtensions");
    patterns.oct_file_filters = filterText("OCT Files", patterns.oct_file_extensions);
    patterns.octa_file_extensions = endings("OCTAExtensions");
    patterns.octa_file_filters = filterText("OCTA Files", patterns.octa_file_extensions);
    patterns.seg_file_extensions = endings("SegExtensions");
    patterns.seg_file_filters = filterText("Segmentation Files", patterns.seg_file_extensions);
    OrderedMap<std::string, std::string> pairs;
    // Endings pair up by position, and the extra entries of the longer list stay unpaired; a
    // repeated OCT ending takes the OCTA ending of its later occurrence.
    const std::size_t n = std::min(patterns.oct_file_extensions.size(), patterns.octa_file_extensions.size());
    for (std::size_t i = 0; i < n; ++i)
        pairs.insert_or_assign(patterns.oct_file_extensions[i], patterns.octa_file_extensions[i]);
    patterns.data_extension_pairs = std::move(pairs);
}

}  // namespace oculane::window
