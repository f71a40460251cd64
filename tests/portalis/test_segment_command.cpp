// quorix-host --segment, run as the host runs: a separate process without a display.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "FileIO.h"
#include "OutputKinds.h"

namespace {

struct HostRun {
    int exitCode = -1;
    std::string err;
};

// The model cache goes to `cacheDir`, never into the home of whoever runs the tests.
HostRun segment(const QStringList& args, const QString& cacheDir, const QString& modelUrl = {}) {
    QProcess host;
    auto env = QProcessEnvironment::systemEnvironment();
    // Without DISPLAY and QT_QPA_PLATFORM the child cannot reach a graphical platform, so any part
    // of --segment that needed one would fail here.
    env.remove("DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    env.insert("QUORIX_EXT_MODEL_CACHE_DIR", cacheDir);
    // An empty modelUrl leaves the inherited environment alone, so only a test that passes an
    // address changes where the full model is fetched from.
    if (!modelUrl.isEmpty()) env.insert("QUORIX_EXT_MODEL_URL", modelUrl);
    host.setProcessEnvironment(env);
    host.start(QStringLiteral(OCULANE_BUILD_DIR) + "/host/bin/quorix-host", QStringList{"--segment"} + args);
    // Two minutes bound a hung child; on timeout the test records a failure but still returns
    // whatever exit code and output Qt holds.
    EXPECT_TRUE(host.waitForFinished(120000));
    return {host.exitCode(), QString::fromUtf8(host.readAllStandardError()).toStdString()};
}

// Gives each test its own temporary directory: file() resolves a name inside it, and volumeFile()
// writes an all-zero uint8 volume of the given shape to volume.npy, overwriting any earlier one
// and returning the same path each time.
class SegmentCommand : public ::testing::Test {
protected:
    QString file(const QString& name) const { return dir_.filePath(name); }
    QString volumeFile(const oculane::Shape& shape) const {
        const QString path = file("volume.npy");
        quorix::FileIO::write_npy(path.toStdString(), oculane::NdArray::zeros(oculane::DType::UInt8, shape));
        return path;
    }
    QTemporaryDir dir_;
};

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string contentOf(const QString& file) {
    std::ifstream in(file.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const std::string kHost = OCULANE_BUILD_DIR "/host/bin/quorix-host";

// quorix-host --segment in a child bounded in time (and, outside sanitizer builds, in address
// space), held to permission bits as any user is when `withoutOverrides` and the tests run as root.
oculane::testing::ChildResult boundedSegment(const std::vector<std::string>& args, const QString& cacheDir,
                                             bool withoutOverrides = false) {
    oculane::testing::ChildOptions options;
    options.timeout = std::chrono::seconds(30);
    options.withoutOverrides = withoutOverrides;
#ifndef __SANITIZE_ADDRESS__
    // 2 GiB (2 shifted left by 30 bytes); AddressSanitizer reserves far more address space for its
    // shadow memory, so the limit is left off in those builds.
    options.addressSpaceLimit = rlim_t{2} << 30;
#endif
    std::vector<std::string> all{"--segment"};
    all.insert(all.end(), args.begin(), args.end());
    return oculane::testing::runProgram(kHost, all, {"QUORIX_EXT_MODEL_CACHE_DIR=" + cacheDir.toStdString()}, options);
}

// A .npy file with the given header shape and no data, as a hostile file would be.
void writeHeaderOnly(const QString& path, const std::string& shape) {
    // The header declares little-endian float32 in C order with the given shape, so a reader that
    // trusted it would expect that many floats after it.
    const std::string header = "{'descr': '<f4', 'fortran_order': False, 'shape': " + shape + ", }\n";
    std::string bytes = "\x93NUMPY\x01";
    // The minor version byte is appended on its own, since a NUL inside the literal would end the
    // std::string built from it.
    bytes += '\0';
    // The header length follows as a little-endian 16-bit number, low byte first; a 70-byte header
    // gives the bytes 70 and 0.
    bytes += static_cast<char>(header.size() & 0xff);
    bytes += static_cast<char>(header.size() >> 8);
    std::ofstream(path.toStdString(), std::ios::binary) << bytes << header;
}

}  // namespace

TEST_F(SegmentCommand, BadInputEndsWithCode2AndSaysWhy) {
    const QString out = file("out.json");
    const QString volume = volumeFile({2, 20, 4});
    quorix::FileIO::write_npy(file("flat.npy").toStdString(), oculane::NdArray::zeros(oculane::DType::UInt8, {20, 4}));
    // Other inputs go through the main window's built-in OCT reader, by their extension.
    QFile::copy(file("flat.npy"), file("flat.foct"));
    // Valid .npy bytes under an .img name: the expected refusal shows that the extension, not the
    // content, picks the reader.
    QFile::copy(volume, file("scan.img"));
    // A named pipe would block a plain open until a writer appears, so the host has to see that
    // these are not regular files and refuse them, both for the OCT reader's .mat and for .npy.
    for (const char* fifo : {"fifo.mat", "fifo.npy"}) ASSERT_EQ(::mkfifo(file(fifo).toLocal8Bit().constData(), 0600), 0);
    // Each case pairs the arguments after --segment with text its standard error must contain; the
    // 256-character name exceeds the 255-byte limit common file systems set for one name, which
    // yields the system's File name too long message.
    const std::vector<std::pair<QStringList, std::string>> cases = {
        {{}, "usage: quorix-host --segment IN OUT.json"},
        {{volume}, "usage:"},
        {{volume, out, "--bogus"}, "usage:"},
        {{file("missing.npy"), out}, "Cannot read"},
        {{file("flat.npy"), out}, "the volume must be 3-D (frames, rows, A-scans), got shape (20, 4)"},
        {{file("flat.foct"), out}, "Cannot read " + file("flat.foct").toStdString()},
        {{file("scan.img"), out}, "not a file the OCT reader reads"},
        {{file("missing.mat"), out}, file("missing.mat").toStdString() + ": no such file"},
        {{file("fifo.mat"), out}, file("fifo.mat").toStdString() + ": not a regular file"},
        {{file("fifo.npy"), out}, "Cannot read " + file("fifo.npy").toStdString() + " as a .npy file: not a regular file"},
        {{volume, file("no/such/dir/out.json")}, "no directory"},
        {{volume, ""}, "cannot write a file without a name: the path is empty"},
        {{volume, file(QString(256, 'n'))}, "File name too long"},
        {{volume, out, "--package", file("nowhere")}, "no libPortalis.so"},
    };
    // Every case must end with exit code 2, the code for bad input, as opposed to 1 for a failure
    // while segmenting.
    for (const auto& [args, message] : cases) {
        const HostRun run = segment(args, file("cache"));
        EXPECT_EQ(run.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(contains(run.err, message)) << run.err;
    }
    EXPECT_FALSE(QFile::exists(out));
}

TEST_F(SegmentCommand, FullModelThatCannotBePreparedFailsWithTheRuntimeError) {
    // A package without its chunk files, and a download address where nothing listens.
    const std::filesystem::path package = file("package/quorix_ext_oculane").toStdString();
    std::filesystem::create_directories(package.parent_path());
    std::filesystem::copy(OCULANE_BUILD_DIR "/package/quorix_ext_oculane", package,
                          std::filesystem::copy_options::recursive);
    // Only the .json files in model/chunks stay, so the model's chunk data is gone and preparing
    // the full model has to fail.
    for (const auto& entry : std::filesystem::directory_iterator(package / "model" / "chunks"))
        if (entry.path().extension() != ".json") std::filesystem::remove(entry.path());

    // No --sparse flag, so this run asks for the full model, which the stripped package cannot
    // supply.
    const HostRun run = segment({volumeFile({2, 20, 4}), file("out.json"), "--package", QString::fromStdString(package)},
                                file("cache"), "http://127.0.0.1:9/models");
    // Code 1 marks a failure after the arguments were accepted, and the runtime's own message is
    // passed through behind the quorix-host: prefix.
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(contains(run.err, "quorix-host: Failed to create model session: Failed to load model file. The model "
                                  "may not have been properly reassembled from chunks. Please reinstall the package."))
        << run.err;
    EXPECT_FALSE(QFile::exists(file("out.json")));
}

TEST_F(SegmentCommand, HostileVolumeHeadersEndWithCode2AtOnce) {
    // Each declared shape has a zero dimension; in the last, the other two dimensions, 2 to the
    // 62nd each, multiply past the int64 range, and that case expects the size message instead.
    const struct {
        std::string shape, message;
    } cases[] = {
        {"(1099511627776, 1, 0)", "at least one frame, row and A-scan, got shape (1099511627776, 1, 0)"},
        {"(1, 2147483648, 0)", "at least one frame, row and A-scan"},
        {"(0, 1099511627776, 1)", "at least one frame, row and A-scan"},
        {"(2, 0, 64)", "at least one frame, row and A-scan, got shape (2, 0, 64)"},
        {"(0, 4611686018427387904, 4611686018427387904)", "shape too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape);
        writeHeaderOnly(file("hostile.npy"), c.shape);
        const auto run = boundedSegment({file("hostile.npy").toStdString(), file("out.json").toStdString(), "--sparse"},
                                        file("cache"));
        EXPECT_FALSE(run.timedOut);
        EXPECT_TRUE(run.exited) << "signal " << run.signal;
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
        // 1 << 20 KiB is 1 GiB: the host must refuse from the header alone, without reserving
        // memory for the declared shape.
        EXPECT_LT(run.peakMemoryKiB, 1 << 20) << "KiB at the peak";
    }
    EXPECT_FALSE(QFile::exists(file("out.json")));
}

TEST_F(SegmentCommand, AnOutputThatIsTheInputIsRefusedBeforeAnythingRuns) {
    const QString volume = volumeFile({2, 20, 4});
    const std::string before = contentOf(volume);
    QDir(dir_.path()).mkdir("sub");
    // A symbolic link here and a hard link next reach the same volume by another name; with
    // sub/../volume.npy these are the four spellings the host must recognise as the input.
    QFile::link(volume, file("link.npy"));
    ASSERT_EQ(::link(volume.toUtf8().constData(), file("hard.npy").toUtf8().constData()), 0);
    for (const QString& output : {volume, file("sub/../volume.npy"), file("link.npy"), file("hard.npy")}) {
        // A package that cannot load shows that nothing ran before the refusal.
        const HostRun run = segment({volume, output, "--package", file("nowhere")}, file("cache"));
        EXPECT_EQ(run.exitCode, 2) << output.toStdString();
        EXPECT_TRUE(contains(run.err, "is the input volume")) << run.err;
    }
    EXPECT_EQ(contentOf(volume), before);
}

TEST_F(SegmentCommand, OutputLocationProblemsEndWithCode2BeforeSegmenting) {
    const QString volume = volumeFile({2, 20, 4});
    // A directory without write permission, so no file can be created in it.
    QDir(dir_.path()).mkdir("readonly");
    ::chmod(file("readonly").toUtf8().constData(), 0555);
    QDir(dir_.path()).mkdir("open");
    std::ofstream(file("open/out.json").toStdString()) << "previous result";
    ::chmod(file("open/out.json").toUtf8().constData(), 0444);
    QDir(dir_.path()).mkdir("out.json");

    struct Case {
        QString output;
        std::string message;
    };
    std::vector<Case> cases = {
        {file("readonly/out.json"), "cannot write in directory " + file("readonly").toStdString()},
        {file("open/out.json"), "cannot write " + file("open/out.json").toStdString()},
        {file("out.json"), file("out.json").toStdString() + " is a directory"},
    };
    // Another user's file that every user may write, in that user's sticky folder, which lets
    // only them replace it.
    if (oculane::testing::runsAsRoot()) {
        // Only root can hand the folder and file to another user, so this case exists only when
        // the tests run as root.
        QDir(dir_.path()).mkdir("shared");
        ::chmod(file("shared").toUtf8().constData(), 01777);
        std::ofstream(file("shared/out.json").toStdString()) << "previous result";
        ::chmod(file("shared/out.json").toUtf8().constData(), 0666);
        for (const char* theirs : {"shared", "shared/out.json"})
            ASSERT_EQ(::chown(file(theirs).toUtf8().constData(), oculane::testing::kNobody, oculane::testing::kNobody), 0);
        cases.push_back({file("shared/out.json"), "cannot write " + file("shared/out.json").toStdString() +
                                                      ": it belongs to another user, and the sticky folder " +
                                                      file("shared").toStdString() +
                                                      " lets only its owner or the file's replace it"});
    }
    // withoutOverrides makes a run under root obey the permission bits set above, as any other
    // user would.
    for (const auto& c : cases) {
        // With a package that cannot load, a check after the package would name the package.
        const auto run = boundedSegment({volume.toStdString(), c.output.toStdString(), "--sparse", "--package",
                                         file("nowhere").toStdString()},
                                        file("cache"), true);
        EXPECT_EQ(run.exitCode, 2) << c.output.toStdString() << ": " << run.err;
        EXPECT_TRUE(contains(run.err, c.message)) << run.err;
    }
    // The read-only result kept its content, and the unwritable directory gained no file, not even
    // a temporary one.
    EXPECT_EQ(contentOf(file("open/out.json")), "previous result");
    EXPECT_TRUE(QDir(file("readonly")).isEmpty());
}

// What stands at OUT: only a regular file (or a new one) is written, through any chain of
// links, keeping its mode; anything else ends with code 2 before anything runs.
TEST_F(SegmentCommand, WhatStandsAtTheOutputIsWrittenThroughOrRefusedBeforeAnythingRuns) {
    using namespace oculane::testing;
    const QString volume = volumeFile({2, 64, 16});
    forEachOutputKind(
        ".json",
        [&](const OutputKind& kind, const QString& out) {
            QStringList args{volume, out, "--sparse"};
            // A refusal must come before the package is even looked at.
            if (kind.written.isEmpty()) args << "--package" << file("nowhere");
            const HostRun run = segment(args, file("cache"));
            if (kind.written.isEmpty()) {
                EXPECT_EQ(run.exitCode, 2) << run.err;
                EXPECT_TRUE(contains(run.err, kind.refusal)) << run.err;
            } else {
                EXPECT_EQ(run.exitCode, 0) << run.err;
            }
        },
        [](const QString& written) {
            // A written output counts only if it parses as curve JSON with at least one curve; a
            // parse error counts as not written.
            try {
                return !quorix::FileIO::read_curve_json(written.toStdString()).curves.empty();
            } catch (const std::exception&) {
                return false;
            }
        });
}

// The full model while another preparation, stopped, holds the model cache: code 1 with the
// reason once the configured wait is over, and no output.
TEST_F(SegmentCommand, FullModelBehindAStoppedPreparationEndsWithCode1AndSaysWhy) {
    // The lock file lives inside the cache directory of the model being prepared, where a second
    // preparation has to wait for it.
    const std::filesystem::path lock = file("cache/layersegmodel/layersegmodel.preparation.lock").toStdString();
    std::filesystem::create_directories(lock.parent_path());
    oculane::testing::StoppedLockHolder holder(lock.string());
    ASSERT_TRUE(holder.stopped());
    oculane::testing::ChildOptions options;
    options.timeout = std::chrono::seconds(60);
    const auto run = oculane::testing::runProgram(
        kHost, {"--segment", volumeFile({2, 64, 16}).toStdString(), file("out.json").toStdString()},
        {"QUORIX_EXT_MODEL_CACHE_DIR=" + file("cache").toStdString(), "QUORIX_EXT_MODEL_LOCK_WAIT=1"}, options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(contains(run.err, "Another preparation of the model is in progress: its cache " +
                                      file("cache/layersegmodel").toStdString() + " stayed locked for 1 s."))
        << run.err;
    EXPECT_FALSE(QFile::exists(file("out.json")));
}

// The model runtime keeps no record of the run (its telemetry's device id and events database
// under the home, its debug logs in the temporary folder): nothing is left in either.
TEST_F(SegmentCommand, TheModelRuntimeLeavesNothingInTheHomeOrTheTemporaryFolder) {
    const QDir home(file("home")), temporary(file("tmp"));
    QDir(dir_.path()).mkdir("home");
    QDir(dir_.path()).mkdir("tmp");
    // HOME and TMPDIR point at fresh empty directories, so any file the runtime writes under
    // either shows up below.
    const auto run = oculane::testing::runProgram(
        kHost, {"--segment", volumeFile({2, 64, 16}).toStdString(), file("out.json").toStdString(), "--sparse"},
        {"QUORIX_EXT_MODEL_CACHE_DIR=" + file("cache").toStdString(), "HOME=" + home.path().toStdString(),
         "TMPDIR=" + temporary.path().toStdString()});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(QFile::exists(file("out.json")));
    EXPECT_EQ(oculane::testing::entriesBelow(home).join('\n').toStdString(), "");
    EXPECT_EQ(oculane::testing::entriesBelow(temporary).join('\n').toStdString(), "");
}
