// quorix-host --open ... --grab on the sample set: the load runs as a user's would, and the
// saved picture shows the boundary colours on the B-frames.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "BoundaryCatalogue.h"

namespace {

const QString kBuild = QStringLiteral(OCULANE_BUILD_DIR);

struct HostRun {
    int exitCode = -1;
    QString stderrText;
};

HostRun runHost(const QStringList& arguments) {
    QProcess host;
    host.start(kBuild + "/host/bin/quorix-host",
               QStringList{"--package", kBuild + "/package/quorix_ext_oculane"} + arguments);
    HostRun run;
    if (!host.waitForFinished(120000)) {
        host.kill();
        host.waitForFinished();
        return run;
    }
    run.exitCode = host.exitStatus() == QProcess::NormalExit ? host.exitCode() : -1;
    run.stderrText = QString::fromUtf8(host.readAllStandardError());
    return run;
}

// Pixels of exactly this colour in the middle band of the window, where the B-frames lie
// (the side panel with its colour buttons is on the left, en-face and 3-D on the right).
int pixelsOfColour(const QImage& image, QRgb colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = image.width() / 5; x < image.width() * 11 / 20; ++x)
            if ((image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF)) ++n;
    return n;
}

}  // namespace

TEST(HostGrab, TheSampleSetIsShownWithItsBoundaries) {
    QTemporaryDir dir;
    const QString picture = dir.filePath("window.png");
    const HostRun run = runHost({"--open", kBuild + "/samples/sample.foct", "--grab", picture});
    ASSERT_EQ(run.exitCode, 0) << run.stderrText.toStdString();
    const QImage image(picture);
    ASSERT_FALSE(image.isNull());
    for (const char* key : {"ILM", "RPEBM"}) {
        const auto& b = oculane::boundaryCatalogue()[*oculane::boundaryIndex(key)];
        EXPECT_GT(pixelsOfColour(image, qRgb(b.red, b.green, b.blue)), 200) << key;
    }
}

TEST(HostGrab, ALoadThatLeavesSomethingOutExitsWithTheReason) {
    QTemporaryDir dir;
    const HostRun run = runHost({"--open", kBuild + "/samples/sample.foct", "--seg", dir.filePath("none.json"), "--grab",
                                 dir.filePath("window.png")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.stderrText.contains("none.json could not be read")) << run.stderrText.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("window.png")));
}

// A record file the reader cannot parse: the reader's reason reaches the exit message, not
// only the log.
TEST(HostGrab, AnUnreadableRecordExitsWithTheReadersReason) {
    QTemporaryDir dir;
    const QString broken = dir.filePath("broken.json");
    QFile out(broken);
    out.open(QIODevice::WriteOnly);
    out.write("{\"curves\": {\"ILM\": [[1.0, ");
    out.close();
    const HostRun run = runHost({"--open", kBuild + "/samples/sample.foct", "--seg", broken, "--grab", dir.filePath("window.png")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.stderrText.contains("broken.json could not be read (")) << run.stderrText.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("window.png")));
}

namespace {

// The sample's record with `key` added (all depths at row 200), or with only that key.
QString sampleRecordWith(const QTemporaryDir& dir, const QString& key, bool only) {
    QFile in(kBuild + "/samples/sample.json");
    in.open(QIODevice::ReadOnly);
    QString text = QString::fromUtf8(in.readAll());
    QStringList frames;
    for (int f = 0; f < 48; ++f) frames << "[" + QStringList(320, "200.0").join(", ") + "]";
    const QString entry = "\"" + key + "\": [" + frames.join(", ") + "]";
    const int curves = text.indexOf("\"curves\": {") + int(qstrlen("\"curves\": {"));
    if (only) text = "{\"curves\": {" + entry + "}, " + text.mid(text.indexOf("\"volume_size\""));
    else text.insert(curves, entry + ", ");
    const QString path = dir.filePath("record.json");
    QFile out(path);
    out.open(QIODevice::WriteOnly);
    out.write(text.toUtf8());
    return path;
}

}  // namespace

TEST(HostGrab, ARecordWithAKeyOutsideTheCatalogueIsShownWithItsBoundaries) {
    QTemporaryDir dir;
    const QString picture = dir.filePath("window.png");
    const HostRun run = runHost({"--open", kBuild + "/samples/sample.foct", "--seg", sampleRecordWith(dir, "EXTRA", false),
                                 "--grab", picture});
    ASSERT_EQ(run.exitCode, 0) << run.stderrText.toStdString();
    const QImage image(picture);
    const auto& ilm = oculane::boundaryCatalogue()[*oculane::boundaryIndex("ILM")];
    EXPECT_GT(pixelsOfColour(image, qRgb(ilm.red, ilm.green, ilm.blue)), 200);
}

// A record the view cannot show (no boundary of the catalogue): it is left out, and the host
// says why and exits 1 instead of saving a window without it.
TEST(HostGrab, ARecordTheViewCannotShowExitsWithTheReason) {
    QTemporaryDir dir;
    const HostRun run = runHost({"--open", kBuild + "/samples/sample.foct", "--seg", sampleRecordWith(dir, "EXTRA", true),
                                 "--grab", dir.filePath("window.png")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.stderrText.contains("which the en-face image shows: not loaded")) << run.stderrText.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath("window.png")));
}

// The picture is written as every result is: a link another user planted in a shared folder is
// not followed, the file it leads to stays as it was, and the host says why.
TEST(HostGrab, APictureOntoAnotherUsersLinkInASharedFolderIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "another user's link needs root";
    constexpr uid_t kNobody = 65534;
    QTemporaryDir dir;
    ::chmod(dir.path().toUtf8().constData(), 01777);
    const QString victim = dir.filePath("victim.png"), link = dir.filePath("g.png");
    QFile file(victim);
    file.open(QIODevice::WriteOnly);
    file.write("old");
    file.close();
    QFile::link(victim, link);
    ASSERT_EQ(::lchown(link.toUtf8().constData(), kNobody, kNobody), 0);
    const HostRun run = runHost({"--open", kBuild + "/samples/sample.foct", "--grab", link});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.stderrText.contains("the symbolic link " + link + " in the shared folder " + dir.path() +
                                        " belongs to another user"))
        << run.stderrText.toStdString();
    file.open(QIODevice::ReadOnly);
    EXPECT_EQ(file.readAll().toStdString(), "old");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
}

// An empty picture name is refused before anything loads, with the reason every writer gives:
// taken as no --grab, the host would load and never end.
TEST(HostGrab, AnEmptyPictureNameEndsTheHostAtOnceWithTheReason) {
    const HostRun run = runHost({"--open", kBuild + "/samples/sample.foct", "--grab", ""});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.stderrText.contains("cannot write a file without a name: the path is empty")) << run.stderrText.toStdString();
}
