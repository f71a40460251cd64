// quorix-host --segment, run as the host runs: a separate process without a display.
#include <gtest/gtest.h>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "FileIO.h"

namespace {

struct HostRun {
    int exitCode = -1;
    std::string err;
};

HostRun segment(const QStringList& args) {
    QProcess host;
    auto env = QProcessEnvironment::systemEnvironment();
    env.remove("DISPLAY");
    env.remove("QT_QPA_PLATFORM");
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
    const std::vector<std::pair<QStringList, std::string>> cases = {
        {{}, "usage: quorix-host --segment IN.npy OUT.json"},
        {{volume}, "usage:"},
        {{volume, out, "--bogus"}, "usage:"},
        {{file("missing.npy"), out}, "Cannot read"},
        {{file("flat.npy"), out}, "the volume must be 3-D (frames, rows, A-scans), got shape (20, 4)"},
        {{volume, file("no/such/dir/out.json")}, "no directory"},
        {{volume, out, "--package", file("nowhere")}, "no libPortalis.so"},
    };
    for (const auto& [args, message] : cases) {
        const HostRun run = segment(args);
        EXPECT_EQ(run.exitCode, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(contains(run.err, message)) << run.err;
    }
    EXPECT_FALSE(QFile::exists(out));
}

TEST_F(SegmentCommand, FullModelWithoutProvisioningFailsWithTheRuntimeError) {
    const HostRun run = segment({volumeFile({2, 20, 4}), file("out.json")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(contains(run.err, "quorix-host: Failed to create model session: Failed to load model file. The model "
                                  "may not have been properly reassembled from chunks. Please reinstall the package."))
        << run.err;
    EXPECT_FALSE(QFile::exists(file("out.json")));
}
