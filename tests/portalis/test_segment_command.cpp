// quorix-host --segment, run as the host runs: a separate process without a display.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <filesystem>

#include "FileIO.h"

namespace {

struct HostRun {
    int exitCode = -1;
    std::string err;
};

// The model cache goes to `cacheDir`, never into the home of whoever runs the tests.
HostRun segment(const QStringList& args, const QString& cacheDir, const QString& modelUrl = {}) {
    QProcess host;
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("QT_QPA_PLATFORM");
    env.insert("QUORIX_EXT_MODEL_CACHE_DIR", cacheDir);
    if (!modelUrl.isEmpty()) env.insert("QUORIX_EXT_MODEL_URL", modelUrl);
    host.setProcessEnvironment(env);
    host.start(QStringLiteral(OCULANE_BUILD_DIR) + "/host/bin/quorix-host", QStringList{"--segment"} + args);
    EXPECT_TRUE(host.waitForFinished(120000));
    return {host.exitCode(), QString::fromUtf8(host.readAllStandardError()).toStdString()};
}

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

}  // namespace

TEST_F(SegmentCommand, BadInputEndsWithCode2AndSaysWhy) {
    const QString out = file("out.json");
    const QString volume = volumeFile({2, 20, 4});
    quorix::FileIO::write_npy(file("flat.npy").toStdString(), oculane::NdArray::zeros(oculane::DType::UInt8, {20, 4}));
    // Other inputs go through the main window's built-in OCT reader, by their extension.
    QFile::copy(file("flat.npy"), file("flat.foct"));
    QFile::copy(volume, file("scan.img"));
    const std::vector<std::pair<QStringList, std::string>> cases = {
        {{}, "usage: quorix-host --segment IN OUT.json"},
        {{volume}, "usage:"},
        {{volume, out, "--bogus"}, "usage:"},
        {{file("missing.npy"), out}, "Cannot read"},
        {{file("flat.npy"), out}, "the volume must be 3-D (frames, rows, A-scans), got shape (20, 4)"},
        {{file("flat.foct"), out}, "Cannot read " + file("flat.foct").toStdString()},
        {{file("scan.img"), out}, "not a file the OCT reader reads"},
        {{volume, file("no/such/dir/out.json")}, "no directory"},
        {{volume, out, "--package", file("nowhere")}, "no libPortalis.so"},
    };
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
    for (const auto& entry : std::filesystem::directory_iterator(package / "model" / "chunks"))
        if (entry.path().extension() != ".json") std::filesystem::remove(entry.path());

    const HostRun run = segment({volumeFile({2, 20, 4}), file("out.json"), "--package", QString::fromStdString(package)},
                                file("cache"), "http://127.0.0.1:9/models");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(contains(run.err, "quorix-host: Failed to create model session: Failed to load model file. The model "
                                  "may not have been properly reassembled from chunks. Please reinstall the package."))
        << run.err;
    EXPECT_FALSE(QFile::exists(file("out.json")));
}
