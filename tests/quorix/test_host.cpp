/*
 * Runs the built quorix-host executable as a child process against package directories and checks
 * what it prints. A package copied to a temporary location must still load and report its
 * extension name, version and category. A missing directory, an empty one, or one whose
 * libPortalis.so is not a loadable library must make the host exit with code 2 and give a reason
 * on standard error. runHost is the only path to the process, and each test inspects the HostRun
 * it returns.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <filesystem>

namespace {

QString buildDir() { return QStringLiteral(OCULANE_BUILD_DIR); }
QString hostProgram() { return buildDir() + "/host/bin/quorix-host"; }

struct HostRun {
    // Stays -1 when the host had to be terminated, so an exit-code check only means something for
    // a host that exited by itself.
    int exitCode = -1;
    QString out;
    QString err;
};

// Starts the host on a package and waits until it has printed the extension's metadata
// (the package is then loaded) or has exited; a host still running is then stopped.
HostRun runHost(const QString& packageDir) {
    QProcess host;
    host.start(hostProgram(), {"--package", packageDir});
    EXPECT_TRUE(host.waitForStarted(10000));
    HostRun run;
    // Polls in 200 ms slices until "Category:" appears, since that is the last metadata line the
    // tests look for, or until the host exits.
    while (host.state() != QProcess::NotRunning && !run.out.contains("Category:")) {
        host.waitForReadyRead(200);
        run.out += QString::fromUtf8(host.readAllStandardOutput());
    }
    if (host.state() != QProcess::NotRunning) {
        host.terminate();
        host.waitForFinished(10000);
    } else {
        run.exitCode = host.exitCode();
    }
    // Read once more after the loop to catch output that arrived between the last poll and the
    // exit or termination; stderr is read only here, so it holds everything the host wrote.
    run.out += QString::fromUtf8(host.readAllStandardOutput());
    run.err = QString::fromUtf8(host.readAllStandardError());
    return run;
}

}  // namespace

TEST(QuorixHost, LoadsAPackageCopiedElsewhere) {
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    const std::filesystem::path source = (buildDir() + "/package/quorix_ext_oculane").toStdString();
    // The copy lands under a different parent directory, "moved", so the host must load the
    // package from where it now is, not from the build tree.
    const std::filesystem::path target = (elsewhere.path() + "/moved/quorix_ext_oculane").toStdString();
    std::filesystem::create_directories(target.parent_path());
    std::filesystem::copy(source, target, std::filesystem::copy_options::recursive);

    const HostRun run = runHost(QString::fromStdString(target.string()));
    EXPECT_TRUE(run.out.contains("Extension: Oculane")) << run.out.toStdString() << run.err.toStdString();
    EXPECT_TRUE(run.out.contains("Version: 1.0.0"));
    EXPECT_TRUE(run.out.contains("Category: Medical Imaging"));
}

TEST(QuorixHost, BadPackagePathsExitWithCode2AndSayWhy) {
    QTemporaryDir empty;
    // Each case pairs a package path with text that the host's stderr must contain.
    const std::vector<std::pair<QString, QString>> cases = {
        {"/nonexistent/package", "package directory not found"},
        {empty.path(), "no libPortalis.so"},
    };
    for (const auto& [path, message] : cases) {
        const HostRun run = runHost(path);
        EXPECT_EQ(run.exitCode, 2) << path.toStdString();
        EXPECT_TRUE(run.err.contains(message)) << run.err.toStdString();
    }
}

TEST(QuorixHost, AnEntryLibraryThatIsNoLibraryIsRefused) {
    QTemporaryDir dir;
    QFile fake(dir.filePath("libPortalis.so"));
    ASSERT_TRUE(fake.open(QIODevice::WriteOnly));
    fake.write("not a shared library");
    fake.close();
    const HostRun run = runHost(dir.path());
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.contains("cannot load")) << run.err.toStdString();
}
