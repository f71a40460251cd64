/*
 * Tests withoutDoubleQuotes and findCompanionFiles, the lookup that takes an OCT file path and
 * finds its OCTA companion through extension pairs and a segmentation file through a list of
 * endings. Each test builds empty files in its own temporary folder and gives them modification
 * times counted back from one fixed moment, so which file is newest is decided by the test and not
 * by the clock. The tests trace the rules case by case: pair order, case sensitivity, ties, regex
 * endings with literal replacements, empty endings, invalid patterns and self-matches.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <filesystem>

#include "CompanionFiles.h"
#include "LogCapture.h"

using namespace oculane;
using namespace oculane::window;

namespace {

// A fresh fixture, with its own temporary folder and base moment, is made for every test, so files
// from one test never reach another.
class CompanionFilesTest : public ::testing::Test {
protected:
    // Creates the file with its modification time `age` seconds before a fixed moment, so
    // "newest" never depends on how fast the test runs.
    QString touch(const QString& name, int age = 100) {
        // Opening with WriteOnly creates the file or empties an existing one, so touching the same
        // name again only moves its time. With age 50 against age 10, the second file is 40
        // seconds newer.
        const QString path = dir_.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.close();
        // QFile::encodeName gives the file system's byte form of the path, which std::filesystem
        // accepts.
        std::filesystem::last_write_time(QFile::encodeName(path).toStdString(),
                                         base_ - std::chrono::seconds(age));
        return path;
    }
    QString path(const QString& name) const { return dir_.filePath(name); }

    const ExtensionPairs builtIn_{{".foct", ".ssada"}};
    const QStringList json_{".json"};

private:
    QTemporaryDir dir_;
    // This is read once per fixture, so every touch in a test counts back from the same moment.
    const std::filesystem::file_time_type base_ = std::filesystem::file_time_type::clock::now();
};

}  // namespace

TEST(WithoutDoubleQuotes, RemovesEveryQuoteAndKeepsBlanks) {
    EXPECT_EQ(withoutDoubleQuotes("\"/d/scan.foct\""), "/d/scan.foct");
    EXPECT_EQ(withoutDoubleQuotes(" /d/my\"scan.foct "), " /d/myscan.foct ");
}

TEST_F(CompanionFilesTest, NothingForAPathThatIsNotAFile) {
    // An empty path, a missing file and a folder all give no result at all, not a result holding
    // empty names.
    EXPECT_FALSE(findCompanionFiles("", builtIn_, json_));
    EXPECT_FALSE(findCompanionFiles(path("missing.foct"), builtIn_, json_));
    QDir().mkpath(path("folder.foct"));
    EXPECT_FALSE(findCompanionFiles(path("folder.foct"), builtIn_, json_));
}

TEST_F(CompanionFilesTest, BuiltInPairFindsTheOctaFileAndTheSegmentation) {
    const QString oct = touch("scan.foct");
    auto found = findCompanionFiles(oct, builtIn_, json_);
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->octaFile);
    EXPECT_EQ(found->segFile, "");

    touch("scan.ssada");
    touch("scan.json");
    found = findCompanionFiles(oct, builtIn_, json_);
    EXPECT_EQ(found->octaFile, path("scan.ssada"));
    EXPECT_EQ(found->segFile, path("scan.json"));
}

// "scan.dcm" matches no pair ending, so ".json" is appended to the whole name. "SCAN.FOCT" misses
// ".foct" by case, so "SCAN.ssada" is never formed.
TEST_F(CompanionFilesTest, WithoutAKeyTheSegmentationEndingIsAppendedCaseSensitively) {
    touch("scan.dcm.json");
    touch("SCAN.FOCT.json");
    touch("SCAN.ssada");
    auto found = findCompanionFiles(touch("scan.dcm"), builtIn_, json_);
    EXPECT_FALSE(found->octaFile);
    EXPECT_EQ(found->segFile, path("scan.dcm.json"));
    found = findCompanionFiles(touch("SCAN.FOCT"), builtIn_, json_);
    EXPECT_FALSE(found->octaFile);
    EXPECT_EQ(found->segFile, path("SCAN.FOCT.json"));
}

TEST_F(CompanionFilesTest, NewestSegmentationFileWinsAndTiesKeepTheListOrder) {
    const QString oct = touch("scan.foct");
    const QStringList endings{".json", "_seg.mat"};
    // Ages 50 and 10 favour the .mat file. Re-touching the .json at age 5 makes it newest. At
    // equal ages of 5, the .json wins as the first listed ending.
    touch("scan.json", 50);
    touch("scan_seg.mat", 10);
    EXPECT_EQ(findCompanionFiles(oct, builtIn_, endings)->segFile, path("scan_seg.mat"));
    touch("scan.json", 5);
    EXPECT_EQ(findCompanionFiles(oct, builtIn_, endings)->segFile, path("scan.json"));
    touch("scan_seg.mat", 5);
    EXPECT_EQ(findCompanionFiles(oct, builtIn_, endings)->segFile, path("scan.json"));
}

// The longest ending in the name is chosen first, but the first pair with an existing
// OCTA file decides the companion and, with it, the segmentation name.
TEST_F(CompanionFilesTest, PairOrderNotLengthDecidesTheCompanion) {
    const ExtensionPairs pairs{{".dcm", "_angio.dcm"}, {"_oct.dcm", "_octa.dcm"}};
    const QString oct = touch("eye_oct.dcm");
    touch("eye_oct.json");
    touch("eye.json");

    // With no OCTA file yet, the segmentation name comes from "eye", what is left after stripping
    // "_oct.dcm". Once "eye_oct_angio.dcm" exists, the first pair (".dcm") succeeds, so its stem
    // "eye_oct" names the segmentation.
    auto found = findCompanionFiles(oct, pairs, json_);
    EXPECT_FALSE(found->octaFile);
    EXPECT_EQ(found->segFile, path("eye.json"));

    touch("eye_octa.dcm");
    found = findCompanionFiles(oct, pairs, json_);
    EXPECT_EQ(found->octaFile, path("eye_octa.dcm"));
    EXPECT_EQ(found->segFile, path("eye.json"));

    touch("eye_oct_angio.dcm");
    found = findCompanionFiles(oct, pairs, json_);
    EXPECT_EQ(found->octaFile, path("eye_oct_angio.dcm"));
    EXPECT_EQ(found->segFile, path("eye_oct.json"));
}

TEST_F(CompanionFilesTest, EndingsArePatternsAndReplacementsAreLiteral) {
    touch("scan.ssada");
    // As a regex, ".foct" matches "_foct", so "scan" plus ".ssada" is found.
    auto found = findCompanionFiles(touch("scan_foct"), builtIn_, json_);  // "." matches "_"
    EXPECT_EQ(found->octaFile, path("scan.ssada"));

    touch("x\\1.json");
    // "\1" in an ending is not a backreference: the file is found under that literal name.
    found = findCompanionFiles(touch("x.foct"), builtIn_, {"\\1.json"});
    EXPECT_EQ(found->segFile, path("x\\1.json"));
}

// Settings whose OCT and OCTA lists share an ending must not make the OCT file its own
// companion, nor its own segmentation file.
TEST_F(CompanionFilesTest, TheOctFileIsNeverItsOwnCompanion) {
    const QString oct = touch("eye.dcm");
    const auto found = findCompanionFiles(oct, {{".dcm", ".dcm"}}, {".dcm"});
    EXPECT_FALSE(found->octaFile);
    EXPECT_EQ(found->segFile, "");
}

// A trailing comma leaves an empty ending: it keeps its place but matches nothing, so it
// neither strips nor appends anything.
TEST_F(CompanionFilesTest, EmptyEndingsMatchNothing) {
    const QString oct = touch("scan.foct");
    touch("scan.foct.ssada");
    touch("scan");
    // The empty first ending would yield "scan.foct.ssada", and the empty second replacement would
    // yield "scan". Both files exist, yet neither is chosen.
    const ExtensionPairs pairs{{"", ".ssada"}, {".foct", ""}};
    const auto found = findCompanionFiles(oct, pairs, {"", ".json"});
    EXPECT_FALSE(found->octaFile);
    EXPECT_EQ(found->segFile, "");
}

TEST_F(CompanionFilesTest, AnInvalidPatternMatchesNothingAndIsLogged) {
    const QString oct = touch("scan(.foct");
    touch("scan(.ssada");
    touch("scan.ssada");
    oculane::testing::LogCapture log;
    // The first pattern does not compile. The second strips ".foct" from "scan(.foct", leaving
    // "scan(", so "scan.ssada" is not the match.
    const auto found = findCompanionFiles(oct, {{"(.foct", ".ssada"}, {".foct", ".ssada"}}, json_);
    EXPECT_EQ(found->octaFile, path("scan(.ssada"));  // through the second, valid pair
    const auto lines = log.messages("quorix_ext_oculane.Oculane");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("(.foct"), std::string::npos);
    EXPECT_EQ(log.lines()[0].type, QtWarningMsg);
}
