/*
 * Tests how the file-pattern settings are read: splitting a comma list of endings, building the
 * dialog filter text, and reading the DATA_PAIRS section of settings.ini into a FilePatterns.
 * readFrom writes the given text to a temporary settings.ini and turns a std::runtime_error into
 * its message, so each case can check the failure reason and then compare the fields against a
 * default-built FilePatterns. The last test reads the settings.ini in the source tree.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>

#include "FilePatterns.h"

using oculane::window::FilePatterns;
using oculane::window::filterText;
using oculane::window::readFilePatterns;
using oculane::window::splitEndings;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Copies the pairs into a vector, in the container's own iteration order, so they can be compared
// with a literal list.
Pairs pairsOf(const FilePatterns& p) { return Pairs(p.data_extension_pairs.begin(), p.data_extension_pairs.end()); }

// Reads `text` as settings.ini; returns the failure text, empty when the read succeeded.
std::string readFrom(const char* text, FilePatterns& patterns) {
    // The directory and the file in it are removed when `dir` goes out of scope, which is after
    // the read has returned.
    QTemporaryDir dir;
    const std::string path = dir.filePath("settings.ini").toStdString();
    // With null text no file is written, which is how the "no file" case is made; the temporary
    // stream closes at the end of the statement, before the read.
    if (text) std::ofstream(path) << text;
    try {
        readFilePatterns(path, patterns);
        return {};
    } catch (const std::runtime_error& e) {
        // Only std::runtime_error is turned into a message; any other exception leaves the helper
        // and fails the test.
        return e.what();
    }
}

}  // namespace

TEST(FilePatterns, EndingsAreLowerCasedAndKeptUntrimmed) {
    EXPECT_EQ(splitEndings(".FOCT,.Dcm"), (std::vector<std::string>{".foct", ".dcm"}));
    EXPECT_EQ(splitEndings(".foct, .dcm"), (std::vector<std::string>{".foct", " .dcm"}));
    EXPECT_EQ(splitEndings(".foct,"), (std::vector<std::string>{".foct", ""}));
    EXPECT_EQ(splitEndings(""), (std::vector<std::string>{""}));
    EXPECT_EQ(splitEndings("Structural.DCM,,x"), (std::vector<std::string>{"structural.dcm", "", "x"}));
    EXPECT_EQ(filterText("OCT Files", {".foct", ".dcm"}), "OCT Files (*.foct *.dcm);;All Files (*)");
    // The untrimmed leading space goes into the filter text as "* .dcm", which is why the shipped
    // file is checked for spaces.
    EXPECT_EQ(filterText("OCT Files", {".foct", " .dcm"}), "OCT Files (*.foct * .dcm);;All Files (*)");
    EXPECT_EQ(filterText("Segmentation Files", {""}), "Segmentation Files (*);;All Files (*)");
}

TEST(FilePatterns, AFullFileReplacesEverythingAndPairsSideBySide) {
    FilePatterns p;
    // Keys match whatever their case, ':' works as well as '=', and the trailing spaces after
    // ".json" are dropped; lines before the section and other sections are ignored.
    const std::string error = readFrom(
        "# comment\n[OTHER]\nx = 1\n[DATA_PAIRS]\noctextensions = .FOCT,.Dcm,.img\n"
        "OCTAExtensions: .ssada,_a.dcm\nSegExtensions = seg.mat,.json  \n",
        p);
    ASSERT_EQ(error, "");
    EXPECT_EQ(p.oct_file_extensions, (std::vector<std::string>{".foct", ".dcm", ".img"}));
    EXPECT_EQ(p.oct_file_filters, "OCT Files (*.foct *.dcm *.img);;All Files (*)");
    EXPECT_EQ(p.octa_file_filters, "OCTA Files (*.ssada *_a.dcm);;All Files (*)");
    EXPECT_EQ(p.seg_file_extensions, (std::vector<std::string>{"seg.mat", ".json"}));
    EXPECT_EQ(pairsOf(p), (Pairs{{".foct", ".ssada"}, {".dcm", "_a.dcm"}}));  // the third OCT ending has no pair

    FilePatterns repeated;
    ASSERT_EQ(readFrom("[DATA_PAIRS]\nOCTExtensions=.dcm,.dcm\nOCTAExtensions=_a.dcm,_b.dcm\nSegExtensions=.json\n", repeated), "");
    // ".dcm" is paired twice and the later pair wins, leaving one entry.
    EXPECT_EQ(pairsOf(repeated), (Pairs{{".dcm", "_b.dcm"}}));
}

TEST(FilePatterns, AFailureKeepsWhatWasReadAndTheRestBuiltIn) {
    const FilePatterns builtIn;
    struct Case {
        const char* name;
        const char* text;  // null: no file
        const char* reason;
        int replaced;  // 0 nothing, 1 the OCT list and filter, 2 also the OCTA ones
    } cases[] = {
        {"no file", nullptr, "No section: 'DATA_PAIRS'", 0},
        {"section in another case", "[data_pairs]\nOCTExtensions=.x\n", "No section: 'DATA_PAIRS'", 0},
        {"unparsable", "OCTExtensions=.x\n[DATA_PAIRS]\n", "before any section", 0},
        {"line without delimiter", "[DATA_PAIRS]\nOCTExtensions\n", "no '=' or ':'", 0},
        {"no OCT key", "[DATA_PAIRS]\nOCTAExtensions=.y\n", "No option 'octextensions'", 0},
        {"no OCTA key", "[DATA_PAIRS]\nOCTExtensions=.x\nSegExtensions=.z\n", "No option 'octaextensions'", 1},
        {"no segmentation key", "[DATA_PAIRS]\nOCTExtensions=.x\nOCTAExtensions=.y\n", "No option 'segextensions'", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FilePatterns p;
        // The reason only has to appear somewhere in the message.
        EXPECT_NE(readFrom(c.text, p).find(c.reason), std::string::npos);
        // The OCT key is stored before the missing OCTA key is reported, so a failure keeps the
        // keys already read.
        EXPECT_EQ(p.oct_file_extensions, c.replaced >= 1 ? std::vector<std::string>{".x"} : builtIn.oct_file_extensions);
        EXPECT_EQ(p.oct_file_filters, c.replaced >= 1 ? "OCT Files (*.x);;All Files (*)" : builtIn.oct_file_filters);
        EXPECT_EQ(p.octa_file_extensions, c.replaced >= 2 ? std::vector<std::string>{".y"} : builtIn.octa_file_extensions);
        EXPECT_EQ(p.octa_file_filters, c.replaced >= 2 ? "OCTA Files (*.y);;All Files (*)" : builtIn.octa_file_filters);
        EXPECT_EQ(p.seg_file_extensions, builtIn.seg_file_extensions);
        EXPECT_EQ(p.seg_file_filters, builtIn.seg_file_filters);
        EXPECT_EQ(pairsOf(p), (Pairs{{".foct", ".ssada"}}));  // rebuilt only when all three keys were read
    }
}

TEST(FilePatterns, TheShippedSettingsHaveNoBlanksInTheirLists) {
    FilePatterns p;
    // Called directly rather than through readFrom, so a thrown failure fails the test.
    readFilePatterns(OCULANE_SOURCE_DIR "/src/quorix_ext_oculane/settings.ini", p);
    for (const auto* list : {&p.oct_file_extensions, &p.octa_file_extensions, &p.seg_file_extensions})
        for (const auto& ending : *list) EXPECT_EQ(ending.find(' '), std::string::npos) << ending;
    EXPECT_EQ(p.data_extension_pairs.at(".foct"), ".ssada");
}
