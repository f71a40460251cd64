// The model file format, loadDLModel's refusals and the shipped model files.

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

#include "ModelCipher.h"
#include "ModelTestSupport.h"

using namespace oculane;
using namespace oculane::modelutils;
using oculane::testing::kModelKey;

namespace {

// The ofstream is a temporary destroyed at the end of the statement, so the file is flushed and
// closed before its path is returned.
std::string writeTemp(const QTemporaryDir& dir, const std::string& name, const std::vector<char>& bytes) {
    const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// toHex gives lowercase hexadecimal, so the metadata's md5 strings must be lowercase to compare
// equal.
std::string md5Of(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex().toStdString();
}

// A file that will not open is recorded as a failure naming the path, and the test carries on.
QByteArray readAll(const QString& path) {
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

}  // namespace

TEST(ModelCipher, RoundTripsAndWritesTheDocumentedHeader) {
    // The NUL and 0x7f bytes check that binary content comes back byte for byte.
    const std::vector<char> plain{'o', 'n', 'n', 'x', '\0', '\x7f'};
    const auto sealed = encipherModel(plain, "key text", 1000);
    // 44 header bytes, the content at its own length, then 16 trailing bytes: 44 + 6 + 16 = 66.
    ASSERT_EQ(sealed.size(), 44 + plain.size() + 16);
    EXPECT_EQ(std::string(sealed.begin(), sealed.begin() + 8), "OCULMODL");
    EXPECT_EQ(sealed[8], 1);     // version, little endian
    EXPECT_EQ(decipherModel(sealed, "key text"), plain);
    // A fresh salt and nonce each time: the same model never gives the same file twice.
    EXPECT_NE(encipherModel(plain, "key text", 1000), sealed);
}

TEST(ModelCipher, RefusesWrongKeysAndEveryKindOfDamage) {
    const std::vector<char> plain(300, 'm');
    const auto sealed = encipherModel(plain, kModelKey, 1000);
    // Flips the low bit of one byte in a copy, so each case damages only its own bytes and sealed
    // stays intact for the rest.
    const auto changed = [&](std::size_t at) {
        auto copy = sealed;
        copy[at] ^= 0x01;
        return copy;
    };
    // A bad magic, a bad version and a file too short for its framing each get their own message.
    // Flipping version 1 gives 0, which the message names, and 50 bytes is under 44 + 16 = 60. Any
    // other damage gives the same message as a wrong key, so the two cannot be told apart.
    const struct {
        const char* what;
        std::vector<char> bytes;
        std::string key;
        const char* message;
    } cases[] = {
        {"wrong key", sealed, "9074", "wrong key or damaged file"},
        {"empty key", sealed, "", "wrong key or damaged file"},
        {"salt byte", changed(20), kModelKey, "wrong key or damaged file"},
        {"iteration count", changed(12), kModelKey, "wrong key or damaged file"},
        {"content byte", changed(100), kModelKey, "wrong key or damaged file"},
        {"tag byte", changed(sealed.size() - 1), kModelKey, "wrong key or damaged file"},
        {"cut short", std::vector<char>(sealed.begin(), sealed.end() - 1), kModelKey, "wrong key or damaged file"},
        {"magic", changed(0), kModelKey, "not an Oculane model file"},
        {"header only", std::vector<char>(sealed.begin(), sealed.begin() + 50), kModelKey, "not an Oculane model file"},
        {"version", changed(8), kModelKey, "unsupported model file version 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // An exception of any other type escapes and fails the test, and no exception at all is
        // reported as accepted.
        try {
            decipherModel(c.bytes, c.key);
            ADD_FAILURE() << "accepted";
        } catch (const ModelFormatError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

// A missing file is a filesystem_error carrying ENOENT and the path. A directory, an unenciphered
// file and a wrong key are ModelFormatErrors.
TEST(LoadDLModel, ReadsOurFilesAndNamesWhatIsWrongWithOthers) {
    QTemporaryDir dir;
    const std::vector<char> plain(64, 'x');
    const std::string good = writeTemp(dir, "good.enc", encipherModel(plain, "secret-key", 1000));
    EXPECT_EQ(loadDLModel(good, "secret-key").bytes, plain);

    const std::string missing = dir.filePath("missing.enc").toStdString();
    try {
        loadDLModel(missing, "secret-key");
        ADD_FAILURE() << "a missing file was accepted";
    } catch (const std::filesystem::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(e.path1().string(), missing);
    }
    // The temporary directory's own path: it exists but is no model file.
    EXPECT_THROW(loadDLModel(dir.path().toStdString(), "secret-key"), ModelFormatError);
    const std::string plainOnnx = writeTemp(dir, "plain.onnx", plain);
    EXPECT_THROW(loadDLModel(plainOnnx, "secret-key"), ModelFormatError);
    try {
        loadDLModel(good, "not-the-key");
        ADD_FAILURE() << "a wrong key was accepted";
    } catch (const ModelFormatError& e) {
        const std::string text = e.what();
        // The message names the file the bytes were read from.
        EXPECT_NE(text.find(good), std::string::npos);
        EXPECT_EQ(text.find("not-the-key"), std::string::npos);  // the key is never shown
    }

    // Bytes read already are deciphered alike, and refused under the name they were read from.
    const std::vector<char> sealed = encipherModel(plain, "secret-key", 1000);
    // The third argument is only the name used in messages, and the refusal text must have exactly
    // this form.
    EXPECT_EQ(decipherDLModel(sealed, "secret-key", good).bytes, plain);
    try {
        decipherDLModel(plain, "secret-key", good);
        ADD_FAILURE() << "plain bytes were accepted";
    } catch (const ModelFormatError& e) {
        EXPECT_EQ(std::string(e.what()), "Invalid model file " + good + ": not an Oculane model file");
    }
}

// The order of the chunk list is the order of reassembly. Each chunk must match its own md5, and
// their concatenation must match the original size and md5.
TEST(ShippedModels, ChunksMatchTheirMetadataAndBothModelsOpen) {
    const QString chunks = QString::fromStdString(oculane::testing::chunkDir());
    const QJsonObject meta = QJsonDocument::fromJson(readAll(chunks + "/layersegmodel.meta.json")).object();
    EXPECT_EQ(meta["original_filename"].toString(), "layersegmodel.enc");
    const QJsonArray entries = meta["chunks"].toArray();
    EXPECT_EQ(meta["total_chunks"].toInt(), entries.size());
    EXPECT_GT(entries.size(), 1);
    QByteArray whole;
    for (const auto& entry : entries) {
        const QString name = entry.toObject()["filename"].toString();
        EXPECT_TRUE(name.startsWith("layersegmodel.")) << name.toStdString();
        const QByteArray bytes = readAll(chunks + "/" + name);
        EXPECT_EQ(md5Of(bytes), entry.toObject()["md5"].toString().toStdString()) << name.toStdString();
        whole += bytes;
    }
    EXPECT_EQ(whole.size(), meta["original_size"].toInteger());
    EXPECT_EQ(md5Of(whole), meta["original_md5"].toString().toStdString());

    // The build's package tree carries the same files.
    const QString packaged = OCULANE_BUILD_DIR "/package/quorix_ext_oculane/model";
    // Compared byte for byte, so a stale copy in the package tree fails here.
    EXPECT_EQ(readAll(packaged + "/chunks/layersegmodel.meta.json"), readAll(chunks + "/layersegmodel.meta.json"));
    EXPECT_EQ(readAll(packaged + "/layersegmodel_sparse.enc"),
              readAll(QString::fromStdString(oculane::testing::sparseModelPath())));

    // The full model takes three input channels and the sparse one takes one; the second dimension
    // of each session's first input must say so.
    const struct {
        const char* name;
        quorix::onnx::InMemoryModel model;
        std::int64_t channels;
    } models[] = {
        {"full", oculane::testing::loadFullModel(), 3},
        {"sparse", loadDLModel(oculane::testing::sparseModelPath(), kModelKey), 1},
    };
    for (const auto& m : models) {
        SCOPED_TRACE(m.name);
        auto session = oculane::testing::sessionFor(m.model);
        const auto input = session->GetInputTypeInfo(0);
        EXPECT_EQ(input.GetTensorTypeAndShapeInfo().GetShape()[1], m.channels);
    }
}

TEST(ModelUtilsApi, TheExportedTableHoldsTheFourOperations) {
    // The exported table must point at these very functions, so that a call through it behaves
    // like a direct call.
    const ModelUtilsApi* api = oculane_modelutils_api();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->loadDLModel, &loadDLModel);
    EXPECT_EQ(api->decipherDLModel, &decipherDLModel);
    EXPECT_EQ(api->runModel, &runModel);
    EXPECT_EQ(api->generateCurve, &generateCurve);
}
