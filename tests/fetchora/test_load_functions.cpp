/*
 * Tests load_functions, which turns a library file or a folder of libraries into a table of module
 * name to function name to callable, against both an example library and the test loader builds.
 * Each callable is invoked with a path and returns a HostValue that holds an array, a curve record
 * or nothing. Every failure, whether in the library, in the file or in the loader's own behaviour,
 * must come back as a FileFormatError whose message names the function and the path, never as a
 * crash. The last test checks that a function keeps its library mapped after its table is gone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "FileIO.h"
#include "LoaderFixtures.h"

using namespace loaderfixtures;
using oculane::DType;
using oculane::HostValue;
using oculane::LoaderFunction;
using quorix::FileIO::FileFormatError;
using quorix::FileIO::load_functions;

namespace {

// Keys come back in the table's own order, and the tests compare them against ordered vectors, so
// order is part of what they check.
std::vector<std::string> modules(const oculane::LoaderTable& table) { return table.keys(); }

std::vector<std::string> functions(const oculane::LoaderTable& table, const std::string& module) {
    return table.at(module).keys();
}

// A QRAW file as the example loader reads it: text header, then little-endian data.
std::string qraw(const std::string& header, const std::string& data) { return "QRAW 1\n" + header + "end\n" + data; }

// Element i is written low byte first, so it reads back as the little-endian value i; for example
// i = 299 gives the bytes 0x2B and 0x01.
std::string uint16Data(int count) {
    std::string data;
    for (int i = 0; i < count; ++i) data += {char(i & 0xff), char(i >> 8)};
    return data;
}

// Passes only if the call throws FileFormatError and its message contains every part. If nothing
// is thrown, the failure names the first part, and any other exception type escapes and fails the
// test.
void expectRefused(const std::function<void()>& call, const std::vector<std::string>& parts) {
    try {
        call();
        ADD_FAILURE() << "no error; expected one mentioning " << parts.front();
    } catch (const FileFormatError& e) {
        for (const auto& part : parts) EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << e.what();
    }
}

}  // namespace

// The example library has exactly one module with one function. The volume is 2x3x300 uint16
// values holding 0 to 1799, so the last element {1,2,299} is 1799 and {0,0,1} is 1.
TEST(LoadFunctions, ExampleLibraryReadsRawVolumes) {
    const auto table = load_functions(EXAMPLE_LOADER);
    ASSERT_EQ(modules(*table), std::vector<std::string>{"raw_volume"});
    ASSERT_EQ(functions(*table, "raw_volume"), std::vector<std::string>{"read_volume"});

    QTemporaryDir dir;
    const std::string file = dir.filePath("scan.qraw").toStdString();
    writeText(file, qraw("dtype uint16\nshape 2 3 300\n", uint16Data(2 * 3 * 300)));
    const HostValue value = table->at("raw_volume").at("read_volume")(file);
    ASSERT_TRUE(value.isArray());
    const auto& volume = value.array();
    EXPECT_EQ(volume.shape(), (oculane::Shape{2, 3, 300}));
    EXPECT_EQ(volume.dtype(), DType::UInt16);
    EXPECT_EQ(volume.value({0, 0, 1}), 1);
    EXPECT_EQ(volume.value({1, 2, 299}), 2 * 3 * 300 - 1);
}

TEST(LoadFunctions, ExampleLibraryRefusesDamagedFilesWithTheFileNamed) {
    const LoaderFunction read = load_functions(EXAMPLE_LOADER)->at("raw_volume").at("read_volume");
    QTemporaryDir dir;
    const std::string good = uint16Data(24);
    // Each case overwrites the same bad.qraw, and the error must name both raw_volume.read_volume
    // and the full file path.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"one byte short", qraw("dtype uint16\nshape 2 3 4\n", good.substr(1))},
        {"one byte over", qraw("dtype uint16\nshape 2 3 4\n", good + "x")},
        {"cut in the header", "QRAW 1\ndtype uint16\nsha"},
        {"empty", ""},
        {"other magic", "QRAW 2\ndtype uint16\nshape 2 3 4\nend\n" + good},
        {"unknown dtype", qraw("dtype complex64\nshape 2 3 4\n", good)},
        {"overflowing shape", qraw("dtype float64\nshape 4294967296 4294967296 4294967296\n", good)},
        {"negative shape", qraw("dtype uint8\nshape -1 3 4\n", good)},
        {"no shape", qraw("dtype uint8\n", good)},
        {"endless header line", "QRAW 1\n" + std::string(5000, 'a')},
    };
    // SCOPED_TRACE prefixes each failure with its case name, because all cases share one file
    // name.
    for (const auto& [what, content] : cases) {
        SCOPED_TRACE(what);
        const std::string file = dir.filePath("bad.qraw").toStdString();
        writeText(file, content);
        expectRefused([&] { read(file); }, {"raw_volume.read_volume", file});
    }
    // For a missing file only the file name has to appear in the message.
    expectRefused([&] { read(dir.filePath("missing.qraw").toStdString()); }, {"missing.qraw"});
}

TEST(LoadFunctions, CurveRecordsComeThroughTheSink) {
    // Module A's read_curves ignores its path. Curves keep the order they were sent in, ILM then
    // RPE. ILM at {1,2} is the sixth depth, 15, and RPE at {0,1} is the NaN gap.
    const HostValue value = load_functions(testLoader("module_a"))->at("A").at("read_curves")("any.seg");
    ASSERT_TRUE(value.isRecord());
    const auto& record = *value.record();
    EXPECT_EQ(record.curves.keys(), (std::vector<std::string>{"ILM", "RPE"}));
    EXPECT_EQ(record.curves.at("ILM").shape(), (oculane::Shape{2, 3}));
    EXPECT_EQ(record.curves.at("ILM").value({1, 2}), 15);
    EXPECT_TRUE(std::isnan(record.curves.at("RPE").value({0, 1})));
    EXPECT_EQ(record.volume_size, (std::vector<std::int64_t>{2, 64, 3}));
    EXPECT_EQ(record.permute, "0,2,1");
    EXPECT_EQ(record.flip, "Up-Down");
}

TEST(LoadFunctions, AnEmptyPathNeverReachesTheLibrary) {
    const LoaderFunction requirePath = load_functions(testLoader("module_a"))->at("A").at("require_path");
    // The empty path is answered with None before the library is called, so require_path's own
    // fail is never reached. "ab" gives shape {1,2,2} with the path in the second row, so {0,1,1}
    // is 'b'.
    EXPECT_TRUE(requirePath("").isNone());  // the library itself would fail on it
    const HostValue read = requirePath("ab");
    ASSERT_TRUE(read.isArray());
    EXPECT_EQ(read.array().value({0, 1, 1}), 'b');
}

// Each of module B's functions must end in an error that names "B.<function>", the path and the
// reason; read_nothing, which returns 0 and sends nothing, gives None.
TEST(LoadFunctions, MisbehavingLoadersEndInErrorsNotCrashes) {
    const auto table = load_functions(testLoader("module_b"));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"fail_with_reason", "the scanner's export is damaged"},
        {"volume_twice", "twice"},
        {"huge_volume", "too large"},
        {"volume_and_curve", "both"},
    };
    for (const auto& [function, reason] : cases)
        expectRefused([&, f = function] { table->at("B").at(f)("scan.x"); }, {"B." + function, "scan.x", reason});
    EXPECT_TRUE(load_functions(testLoader("module_a"))->at("A").at("read_nothing")("scan.x").isNone());
}

// Modules are ordered by library file name, so A from 1_first.so comes before B from 2_second.so.
// The library without a table and the text file are skipped without an error.
TEST(LoadFunctions, AFolderLoadsEveryLoaderLibraryInFileNameOrder) {
    QTemporaryDir dir;
    copyInto(dir, testLoader("module_b"), "2_second.so");
    copyInto(dir, testLoader("module_a"), "1_first.so");
    copyInto(dir, testLoader("no_table"), "0_plain.so");  // a library, but no loader: passed over
    writeText(dir.filePath("notes.txt").toStdString(), "not a library");
    const auto table = load_functions(dir.path().toStdString());
    EXPECT_EQ(modules(*table), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(functions(*table, "B"),
              (std::vector<std::string>{"fail_with_reason", "volume_twice", "huge_volume", "volume_and_curve"}));
}

TEST(LoadFunctions, RefusesWhatIsNoLoaderWithThePathNamed) {
    QTemporaryDir dir;
    const std::string text = dir.filePath("loader.so").toStdString();
    writeText(text, "not an ELF file");
    QTemporaryDir empty, twice;
    copyInto(twice, testLoader("module_a"), "a1.so");
    copyInto(twice, testLoader("module_a"), "a2.so");
    // Each message must contain both the path and the reason; two copies of module A in one folder
    // are refused as a duplicate module rather than merged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {dir.filePath("missing.so").toStdString(), "no such file or folder"},
        {text, "loader.so"},
        {testLoader("no_table"), "not a loader library"},
        {testLoader("future_abi"), "version"},
        {empty.path().toStdString(), "no loader library"},
        {twice.path().toStdString(), "module A is given by two libraries"},
    };
    for (const auto& [path, reason] : cases) expectRefused([&, p = path] { load_functions(p); }, {path, reason});
    // An empty path is refused before any file lookup.
    expectRefused([] { load_functions(""); }, {"no file or folder"});
}

// The function alone keeps the library mapped after its table is destroyed, and clearing that last
// function unmaps it.
TEST(LoadFunctions, ALibraryStaysLoadedWhileAnyOfItsFunctionsLives) {
    QTemporaryDir dir;
    const std::string copy = copyInto(dir, testLoader("module_a"), "kept.so");
    LoaderFunction kept;
    {
        const auto table = load_functions(copy);
        kept = table->at("A").at("read_curves");
    }
    EXPECT_TRUE(isMapped(copy));
    EXPECT_TRUE(kept("x").isRecord());
    kept = nullptr;
    EXPECT_FALSE(isMapped(copy));
}
