// The headless service with the real runtime, the shipped models and the real model
// utilities, on the retina phantom whose boundaries are known.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <fstream>
#include <functional>
#include <iterator>

#include "BoundaryCatalogue.h"
#include "FileIO.h"
#include "ModelUtils.h"
#include "OnnxProvider.h"
#include "Phantom.h"
#include "Portalis.h"
#include "PortalisFixture.h"
#include "ModelRewrites.h"

using namespace oculane;

namespace {

phantom::Phantom retina(std::uint64_t seed, const Shape& size = {8, 496, 256}) {
    return phantom::makePhantom({.frames = size[0], .rows = size[1], .ascans = size[2], .seed = seed, .fluid = true});
}

// The phantoms the service must segment: every seed of a run, at two sizes.
template <class Check>
void forEveryPhantom(const Check& check) {
    for (const Shape& size : {Shape{6, 496, 192}, Shape{8, 496, 256}})
        for (std::uint64_t seed = 1; seed <= 5; ++seed) {
            SCOPED_TRACE(shapeText(size) + " seed " + std::to_string(seed));
            check(retina(seed, size));
        }
}

// Share of A-scans whose depth lies within one row of the truth, for the boundary at `k`.
double withinOneRow(const NdArray& found, const NdArray& truth, std::int64_t k) {
    std::int64_t good = 0;
    for (std::int64_t f = 0; f < truth.dim(1); ++f)
        for (std::int64_t a = 0; a < truth.dim(2); ++a)
            good += std::abs(found.value({f, a}) - truth.value({k, f, a})) <= 1.0;
    return static_cast<double>(good) / static_cast<double>(truth.dim(1) * truth.dim(2));
}

void expectEveryBoundary(const CurveRecord& record, const phantom::Phantom& p) {
    ASSERT_EQ(record.curves.size(), kBoundaryCount);
    for (std::size_t k = 0; k < kBoundaryCount; ++k) {
        const char* key = boundaryCatalogue()[k].key;
        EXPECT_EQ(record.curves.keys()[k], key);
        EXPECT_GE(withinOneRow(record.curves.at(key), p.boundaries, static_cast<std::int64_t>(k)), 0.99) << key;
    }
}

// Fluid labels found where the phantom's pocket is (and hardly anywhere else).
void expectThePocket(const NdArray& found, const NdArray& truth) {
    ASSERT_EQ(found.shape(), truth.shape());
    const auto f = found.contiguous().values<std::uint8_t>();
    const auto t = truth.values<std::uint8_t>();
    std::int64_t both = 0, onlyFound = 0, onlyTruth = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
        both += f[i] && t[i];
        onlyFound += f[i] && !t[i];
        onlyTruth += !f[i] && t[i];
    }
    EXPECT_GE(static_cast<double>(both) / std::max<std::int64_t>(1, both + onlyTruth), 0.95);
    EXPECT_GE(static_cast<double>(both) / std::max<std::int64_t>(1, both + onlyFound), 0.95);
}

std::string packageRoot() { return portalis::moduleBindings().packageRoot; }

// The full model as provisioning makes it: the shipped chunks concatenated in order.
std::string reassembledFullModel(const QTemporaryDir& dir) {
    const std::string chunks = packageRoot() + "/model/chunks/";
    QFile meta(QString::fromStdString(chunks + "layersegmodel.meta.json"));
    EXPECT_TRUE(meta.open(QIODevice::ReadOnly));
    const std::string path = dir.filePath("layersegmodel.enc").toStdString();
    std::ofstream out(path, std::ios::binary);
    for (const auto& chunk : QJsonDocument::fromJson(meta.readAll()).object()["chunks"].toArray()) {
        std::ifstream in(chunks + chunk.toObject()["filename"].toString().toStdString(), std::ios::binary);
        out << in.rdbuf();
    }
    return path;
}

// The model cache of this program's provisioning, empty. The process keeps the cache folder it
// was given when it first prepared the full model, so every test here is given the same one.
void emptyModelCache() {
    static const QTemporaryDir cache;
    static const bool given = qputenv("QUORIX_EXT_MODEL_CACHE_DIR", cache.path().toUtf8());
    ASSERT_TRUE(given);
    for (const auto& entry : std::filesystem::directory_iterator(cache.path().toStdString()))
        std::filesystem::remove_all(entry);
}

}  // namespace

TEST(EndToEnd, SparseModelThroughTheService) {
    ASSERT_TRUE(portalis::moduleBindings().utils) << "the model utilities did not load";
    auto session = OculaneExtension::get_model_session(true, -1, 1);
    forEveryPhantom([&](const phantom::Phantom& p) {
        const NdArray before = p.volume.copy();
        const auto result = OculaneExtension::run_retinal_layer_segmentation(session, p.volume, 1);
        expectEveryBoundary(*result.curve_data, p);
        expectThePocket(result.fluid_mask, p.fluid);
        EXPECT_EQ(result.curve_data->volume_size, p.volume.shape());
        EXPECT_EQ(std::memcmp(before.data<std::uint8_t>(), p.volume.data<std::uint8_t>(), p.volume.size()), 0);
    });
}

TEST(EndToEnd, FlattenedInputComesBackInUnflattenedRows) {
    // Flattening moves every A-scan down by the offset: flattened row = row + offset.
    const std::int64_t offset = 5;
    const auto p = retina(3);
    NdArray flattened = NdArray::zeros(DType::UInt8, p.volume.shape());
    const std::int64_t frames = p.volume.dim(0), rows = p.volume.dim(1), ascans = p.volume.dim(2);
    for (std::int64_t f = 0; f < frames; ++f)
        for (std::int64_t r = 0; r < rows; ++r)
            std::memcpy(flattened.data<std::uint8_t>() + (f * rows + (r + offset) % rows) * ascans,
                        p.volume.data<std::uint8_t>() + (f * rows + r) * ascans, ascans);
    auto session = OculaneExtension::get_model_session(true, -1, 1);
    const auto result = OculaneExtension::run_retinal_layer_segmentation(session, flattened, 1, "0,1,2", "None",
                                                                         offset, 300, true);
    expectEveryBoundary(*result.curve_data, p);
    expectThePocket(result.fluid_mask, p.fluid);
}

TEST(EndToEnd, FullModelThroughTheLowerLayers) {
    // The full model made by hand from the shipped chunks, opened without the service's own
    // device choice and provisioning: the layers below the service on their own.
    QTemporaryDir dir;
    const auto* utils = portalis::moduleBindings().utils;
    ASSERT_TRUE(utils);
    const auto model = utils->loadDLModel(reassembledFullModel(dir), portalis::modelKey(packageRoot()));
    auto session = quorix::onnx::create_onnx_session(model, 0, false, "basic");
    forEveryPhantom([&](const phantom::Phantom& p) {
        const auto result = OculaneExtension::run_retinal_layer_segmentation(session, p.volume, 3);
        expectEveryBoundary(*result.curve_data, p);
        expectThePocket(result.fluid_mask, p.fluid);
    });
}

// The service's own road to the full model: provisioning rebuilds it from the package's chunks
// into a cache of the test's own.
TEST(EndToEnd, FullModelThroughTheService) {
    emptyModelCache();
    auto session = OculaneExtension::get_model_session();
    const auto p = retina(11);
    expectEveryBoundary(*OculaneExtension::run_retinal_layer_segmentation(session, p.volume).curve_data, p);
}

// The model file rewritten in place once its digest has been checked, before the service makes
// its session (as another process could, between the path's hand-over and the load), or once the
// load has read it whole: what runs is what was checked, or nothing; never the new bytes, even a
// well-formed model enciphered with the package's key.
TEST(EndToEnd, AFullModelRewrittenAfterItsCheckNeverRuns) {
    emptyModelCache();
    for (const oculane::testing::ModelRewrite& c : oculane::testing::modelRewrites(portalis::modelKey(packageRoot()))) {
        SCOPED_TRACE(c.name);
        portalis::ModuleBindings bindings = portalis::moduleBindings();
        bindings.get_model_file_path = oculane::testing::rewrittenAfter(bindings.get_model_file_path, c);
        bindings.read_verified_model = oculane::testing::rewrittenOnceRead(bindings.read_verified_model, c);
        if (c.mismatch.empty()) {
            EXPECT_NO_THROW(portalis::Operations(bindings).get_model_session(false, 0, 3));
            continue;
        }
        try {
            portalis::Operations(bindings).get_model_session(false, 0, 3);
            ADD_FAILURE() << "a session was made from the rewritten file";
        } catch (const std::runtime_error& e) {
            const std::string cause = oculane::testing::causeOf(e);
            EXPECT_NE(cause.find("does not match the package's model: " + c.mismatch), std::string::npos) << cause;
        }
    }
}

TEST(EndToEnd, SegmentCommandWritesARecordTheReaderTakesBack) {
    QTemporaryDir dir;
    const auto p = retina(5);
    const std::string in = dir.filePath("oct.npy").toStdString(), out = dir.filePath("seg.json").toStdString();
    quorix::FileIO::write_npy(in, p.volume);
    QProcess host;
    host.start(QStringLiteral(OCULANE_BUILD_DIR) + "/host/bin/quorix-host",
               {"--segment", QString::fromStdString(in), QString::fromStdString(out), "--sparse"});
    ASSERT_TRUE(host.waitForFinished(120000));
    ASSERT_EQ(host.exitCode(), 0) << host.readAllStandardError().toStdString();
    const CurveRecord record = quorix::FileIO::read_curve_json(out);
    expectEveryBoundary(record, p);
    EXPECT_EQ(record.volume_size, p.volume.shape());
    EXPECT_EQ(record.permute, "0,1,2");
    EXPECT_EQ(record.flip, "None");
    EXPECT_EQ(std::get<double>(*record.flatten_offset), 0.0);
}
