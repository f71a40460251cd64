/*
 * Tests the drop-intake helpers: classifying a dropped path by the settings lists and by its plain
 * extension, choosing a load-button action, walking a folder for listed files, and pulling a path
 * out of drag-and-drop mime data. The expectations show that the lists are tried before the plain
 * extension. They also show that the folder scan uses the lists alone. The folder tests build real
 * temporary trees with symlinks, and one runs the scan in a child process so that a folder with no
 * permission bits can be tested.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>
#include <cstdio>
#include <unistd.h>

#include "ChildProcess.h"
#include "DropIntake.h"
#include "LogCapture.h"

using namespace oculane;
using namespace oculane::window;

namespace {

// Three ending lists that the expectations read as oct, octa and seg, in that order. ".dcm",
// ".img" and ".mat" sit in both of the first two lists, so the earlier oct list claims them.
const FileEndings kDefaults{{".foct", ".dcm", ".img", ".mat"}, {".ssada", ".dcm", ".img", ".mat"}, {".json"}};

// Turns an optional kind into a comparable tag, with "none" for an empty optional, so cases can be
// written as plain string pairs.
QString tag(std::optional<DataKind> kind) { return kind ? kindTag(*kind) : QStringLiteral("none"); }

// Parent folders are made first because names such as "sub/deeper/G.DCM" need them. The file is
// left empty. A failing ASSERT here returns only from touch, not from the calling test.
void touch(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
}

// Lets scan results be compared without regard to order; order is checked separately with indexOf.
QSet<QString> asSet(const QStringList& list) { return QSet<QString>(list.begin(), list.end()); }

}  // namespace

TEST(DropClassification, ByTheSettingsLists) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"/d/SCAN.FOCT", "oct"}, {"/d/a.dcm", "oct"},   {"/d/a.img", "oct"},  {"/d/a.mat", "oct"},
        {"/d/a.ssada", "octa"},  {"/d/a.json", "seg"},  {"/d/a.oct", "none"}, {"/d/a.octa", "none"},
        {"/d/a.foct.bak", "none"},
    };
    // "SCAN.FOCT" matching ".foct" shows that list matching ignores case. "a.foct.bak" gives none
    // because an ending must close the name.
    for (const auto& [path, expected] : cases) EXPECT_EQ(tag(categorizeDroppedFile(path, kDefaults)), expected) << path;

    // Longer endings tell kinds apart; an ending in two lists takes the earlier kind; a
    // blank after a comma stays part of the ending.
    const FileEndings custom{{"_struct.dcm", " .foct"}, {"_angio.dcm", "_struct.dcm"}, {"seg.mat"}};
    // "eye_STRUCT.dcm" ends with "_struct.dcm", which is in both the oct and octa lists, so the
    // earlier oct list wins.
    EXPECT_EQ(tag(categorizeDroppedFile("/d/eye_STRUCT.dcm", custom)), "oct");
    EXPECT_EQ(tag(categorizeDroppedFile("/d/eye_angio.dcm", custom)), "octa");
    EXPECT_EQ(tag(categorizeDroppedFile("/d/eye_seg.mat", custom)), "seg");
    // The leading blank in " .foct" is part of the ending, so "eye.foct" fails and "eye .foct"
    // matches.
    EXPECT_EQ(tag(categorizeDroppedFile("/d/eye.foct", custom)), "none");
    EXPECT_EQ(tag(categorizeDroppedFile("/d/eye .foct", custom)), "oct");
}

// A trailing comma in settings.ini leaves an empty ending: it must not claim every file.
TEST(DropClassification, EmptyEndingsMatchNothing) {
    // Every list carries an empty ending. "a.json" is still found through ".json", and "a.txt"
    // stays unclassified, so an empty ending matches no name.
    const FileEndings trailing{{".foct", ""}, {".ssada", ""}, {".json", ""}};
    EXPECT_EQ(tag(categorizeDroppedFile("/d/a.json", trailing)), "seg");
    EXPECT_EQ(tag(categorizeDroppedFile("/d/a.txt", trailing)), "none");
}

TEST(DropClassification, ByThePlainExtension) {
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"scan.DCM", "oct"},  {"s.foct", "oct"},     {"s.oct", "oct"},   {"s.IOCT", "oct"},
        {"s.ssada", "octa"},  {"s.octa", "octa"},    {"a.b.json", "seg"}, {".json", "none"},
        {"s.mat", "none"},    {"s.img", "none"},     {"noext", "none"},  {"data/x.oct/volume", "none"},
        {"", "none"},
    };
    // genericFileDataType ignores the settings lists. ".mat" and ".img" give none here, a bare
    // ".json" name has no extension, and a dot in a folder name does not count.
    for (const auto& [path, expected] : cases) EXPECT_EQ(tag(genericFileDataType(path)), expected) << path;
    // classifyDroppedFile falls back to the extension only when the lists give nothing. "a.mat" is
    // oct through the lists although its extension alone gives none.
    EXPECT_EQ(tag(classifyDroppedFile("/d/a.oct", kDefaults)), "oct");   // lists give none, extension does
    EXPECT_EQ(tag(classifyDroppedFile("/d/a.mat", kDefaults)), "oct");   // lists first
    EXPECT_EQ(tag(classifyDroppedFile("/d/a.octa", kDefaults)), "octa");
}

TEST(DropClassification, LoadButtonActions) {
    const FileEndings noMat{{".foct"}, {".ssada"}, {".json"}};
    struct Case {
        const char* path;
        const FileEndings& endings;
        LoadButtonAction expected;
    };
    // Classification is tried first. Then an unclassified ".qvz" or ".mat" (any case) opens the
    // group dialog. Everything else asks for the kind, including folders and workspace variable
    // names.
    const std::vector<Case> cases = {
        {"/d/a.mat", kDefaults, LoadButtonAction::LoadOct},  // classified before the container test
        {"/d/a.qvz", kDefaults, LoadButtonAction::OpenGroupDialog},
        {"/d/a.QVZ", kDefaults, LoadButtonAction::OpenGroupDialog},
        {"/d/a.MaT", noMat, LoadButtonAction::OpenGroupDialog},
        {"/d/a.ssada", kDefaults, LoadButtonAction::LoadOcta},
        {"/d/a.octa", noMat, LoadButtonAction::LoadOcta},
        {"/d/a.json", kDefaults, LoadButtonAction::LoadSeg},
        {"/d/folder", kDefaults, LoadButtonAction::AskKind},
        {"ws.oct_data", kDefaults, LoadButtonAction::AskKind},
    };
    for (const Case& c : cases) EXPECT_EQ(loadButtonDropAction(c.path, c.endings), c.expected) << c.path;
}

TEST(FolderScan, CollectsListedEndingsBelowTheFolder) {
    QTemporaryDir tmp;
    const QString root = tmp.path() + "/drop";
    for (const char* name : {"a.foct", "._hidden.dcm", "c.json", "d.txt", "e.oct", "sub/f.ssada", "sub/deeper/G.DCM",
                             "sub/deeper/h.ioct", "other/i.img"})
        touch(root + "/" + name);
    // One symlink points at a folder and one at a file. link.json is listed, but nothing under
    // linked_sub is.
    ASSERT_EQ(symlink((root + "/sub").toUtf8().constData(), (root + "/linked_sub").toUtf8().constData()), 0);
    ASSERT_EQ(symlink((root + "/c.json").toUtf8().constData(), (root + "/link.json").toUtf8().constData()), 0);

    oculane::testing::LogCapture log;
    // "d.txt", "e.oct" and "sub/deeper/h.ioct" are absent from the expected set because the scan
    // uses only the lists, not the plain extension. "._hidden.dcm" is kept.
    const QStringList found = scanDirectoryForFiles(root, kDefaults);
    EXPECT_EQ(asSet(found), (QSet<QString>{root + "/a.foct", root + "/._hidden.dcm", root + "/c.json",
                                           root + "/link.json", root + "/sub/f.ssada", root + "/sub/deeper/G.DCM",
                                           root + "/other/i.img"}));
    // Seven entries: a.foct, ._hidden.dcm, c.json, link.json, f.ssada, G.DCM and i.img. A second
    // walk through linked_sub would add f.ssada and G.DCM again.
    EXPECT_EQ(found.size(), 7);  // the linked folder is not walked a second time
    // A folder's own files come before those of its sub-folders.
    EXPECT_LT(found.indexOf(root + "/c.json"), found.indexOf(root + "/sub/f.ssada"));
    EXPECT_LT(found.indexOf(root + "/sub/f.ssada"), found.indexOf(root + "/sub/deeper/G.DCM"));
    EXPECT_TRUE(log.lines().empty());

    // Paths begin with the folder as given.
    EXPECT_TRUE(scanDirectoryForFiles(root + "/", kDefaults).contains(root + "/a.foct"));
    const QString previous = QDir::currentPath();
    QDir::setCurrent(tmp.path());
    // A relative root yields relative paths. The working directory is restored afterwards so that
    // later tests are not affected.
    EXPECT_TRUE(scanDirectoryForFiles("drop", kDefaults).contains("drop/sub/f.ssada"));
    QDir::setCurrent(previous);
}

TEST(FolderScan, UnlistedKindsMissingPathsAndEmptyEndingsYieldNothing) {
    QTemporaryDir tmp;
    for (const char* name : {"a.oct", "b.ioct", "c.octa", "d.txt"}) touch(tmp.path() + "/" + name);
    oculane::testing::LogCapture log;
    EXPECT_TRUE(scanDirectoryForFiles(tmp.path(), kDefaults).isEmpty());
    // Lists made only of empty endings find nothing. A missing path, a path to a file and an empty
    // path all give an empty result without logging.
    EXPECT_TRUE(scanDirectoryForFiles(tmp.path(), FileEndings{{""}, {""}, {""}}).isEmpty());
    EXPECT_TRUE(scanDirectoryForFiles(tmp.path() + "/missing", kDefaults).isEmpty());
    EXPECT_TRUE(scanDirectoryForFiles(tmp.path() + "/a.oct", kDefaults).isEmpty());
    EXPECT_TRUE(scanDirectoryForFiles("", kDefaults).isEmpty());
    EXPECT_TRUE(log.lines().empty());
}

// The scan runs where the folder's bits bind root too.
TEST(FolderScan, AFolderThatCannotBeListedIsSkipped) {
    QTemporaryDir tmp;
    touch(tmp.path() + "/open/a.json");
    touch(tmp.path() + "/closed/b.json");
    // Clearing every permission bit makes "closed" unlistable.
    QFile::setPermissions(tmp.path() + "/closed", QFileDevice::Permissions());
    oculane::testing::ChildOptions options;
    options.withoutOverrides = true;
    const oculane::testing::ChildResult scan = oculane::testing::runInChild(
        [&] { return std::printf("%s", qPrintable(scanDirectoryForFiles(tmp.path(), kDefaults).join('\n'))) < 0; }, options);
    // Permissions are restored before the checks so that the temporary folder can be removed
    // however the checks turn out.
    QFile::setPermissions(tmp.path() + "/closed", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_EQ(scan.exitCode, 0) << scan.err;
    EXPECT_EQ(scan.out, (tmp.path() + "/open/a.json").toStdString());
}

TEST(ExtractDroppedPath, FirstLocalUrlElseTheText) {
    // URLs are set only when given and text only when present, so the "nothing" case carries
    // neither.
    auto mime = [](QList<QUrl> urls, std::optional<QString> text) {
        auto m = std::make_unique<QMimeData>();
        if (!urls.isEmpty()) m->setUrls(urls);
        if (text) m->setText(*text);
        return m;
    };
    struct Case {
        const char* what;
        // QMimeData is a QObject and cannot be copied, so each case owns it through a unique_ptr
        // and the cases are moved into the vector.
        std::unique_ptr<QMimeData> data;
        QString expected;
    };
    std::vector<Case> cases;
    // The remote URL comes first but is passed over. The space in "/tmp/a b.foct" shows the local
    // path comes back decoded.
    cases.push_back({"first local file", mime({QUrl("https://x.org/a.foct"), QUrl::fromLocalFile("/tmp/a b.foct"),
                                               QUrl::fromLocalFile("/tmp/c.foct")}, {}), "/tmp/a b.foct"});
    cases.push_back({"remote urls and text", mime({QUrl("https://x.org/a.foct")}, QString(" /x/y.dcm \n")), "/x/y.dcm"});
    cases.push_back({"file url text", mime({}, QString("file:///tmp/z.dcm\r\n")), "/tmp/z.dcm"});
    cases.push_back({"other capitals stay", mime({}, QString(" FILE:///tmp/z.dcm ")), "FILE:///tmp/z.dcm"});
    // Line breaks inside the text are removed without a separator, so "/tmp/a" and "/b.json" join.
    cases.push_back({"two lines joined", mime({}, QString("/tmp/a\n/b.json")), "/tmp/a/b.json"});
    cases.push_back({"white space only", mime({}, QString(" \t\n ")), ""});
    cases.push_back({"nothing", mime({}, {}), ""});
    cases.push_back({"workspace variable", mime({}, QString("ws.oct_data")), "ws.oct_data"});
    for (const Case& c : cases) EXPECT_EQ(extractDroppedPath(*c.data), c.expected) << c.what;
}
