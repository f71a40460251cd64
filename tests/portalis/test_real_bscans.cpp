// The headless service with the shipped models on two real B-scans, against the boundary lines
// the device's own software drew (tests/fixtures/real-bscans).
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "BoundaryCatalogue.h"
#include "FileIO.h"
#include "Portalis.h"

using namespace oculane;

namespace {

constexpr double kMaxJump = 5.0;  // rows a boundary moves at most between neighbouring A-scans

struct RealScan {
    NdArray volume;  // 1 x 496 x 768, uint8
    QJsonObject lines;
};

RealScan realScan(const std::string& name) {
    const std::string dir = OCULANE_SOURCE_DIR "/tests/fixtures/real-bscans/";
    QFile file(QString::fromStdString(dir + name + ".lines.json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return {quorix::FileIO::read_npy(dir + name + ".npy"), QJsonDocument::fromJson(file.readAll()).object()["lines"].toObject()};
}

struct Agreement {
    double within = 0;  // share of the A-scans with a device line where the boundary is that close
    double median = 0;  // median distance, rows
    int ascans = 0;     // A-scans with a device line
};

// The boundary against the device's line, over the A-scans where the device drew one.
Agreement agreement(const NdArray& curve, const QJsonArray& line, double tolerance) {
    std::vector<double> misses;
    for (int a = 0; a < line.size(); ++a)
        if (!line[a].isNull()) misses.push_back(std::abs(curve.value({0, a}) - line[a].toDouble()));
    Agreement result;
    result.ascans = static_cast<int>(misses.size());
    if (misses.empty()) return result;
    result.within = static_cast<double>(std::count_if(misses.begin(), misses.end(), [&](double m) { return m <= tolerance; })) /
                    static_cast<double>(misses.size());
    std::nth_element(misses.begin(), misses.begin() + misses.size() / 2, misses.end());
    result.median = misses[misses.size() / 2];
    return result;
}

// Every boundary in catalogue order at every A-scan, and no path jumping between neighbours.
void expectOrderedAndContinuous(const CurveRecord& record) {
    const auto& keys = record.curves.keys();
    ASSERT_EQ(keys.size(), kBoundaryCount);
    for (std::size_t k = 0; k < kBoundaryCount; ++k) {
        const NdArray& curve = record.curves.at(keys[k]);
        const std::int64_t ascans = curve.dim(1);
        std::int64_t disordered = 0, jumps = 0;
        for (std::int64_t a = 0; a < ascans; ++a) {
            if (k > 0) disordered += curve.value({0, a}) < record.curves.at(keys[k - 1]).value({0, a});
            if (a > 0) jumps += std::abs(curve.value({0, a}) - curve.value({0, a - 1})) > kMaxJump;
        }
        EXPECT_EQ(disordered, 0) << keys[k];
        EXPECT_EQ(jumps, 0) << keys[k];
    }
}

struct Figures {
    Agreement ilm, rpebm, nflgcl;
    double fluidShare = 0;  // of all pixels
};

Figures segmentAndCompare(std::shared_ptr<Ort::Session>& session, std::int64_t channels, const std::string& model,
                          const std::string& scan) {
    SCOPED_TRACE(model + " model, " + scan);
    const RealScan real = realScan(scan);
    const auto result = OculaneExtension::run_retinal_layer_segmentation(session, real.volume, channels);
    expectOrderedAndContinuous(*result.curve_data);
    const auto& curves = result.curve_data->curves;
    Figures f{agreement(curves.at("ILM"), real.lines["ILM"].toArray(), 2.0),
              agreement(curves.at("RPEBM"), real.lines["BM"].toArray(), 3.0),
              agreement(curves.at("NFLGCL"), real.lines["NFL"].toArray(), 2.0)};
    const NdArray fluidMask = result.fluid_mask.contiguous();
    const auto fluid = fluidMask.values<std::uint8_t>();
    f.fluidShare = static_cast<double>(std::count(fluid.begin(), fluid.end(), 1)) / static_cast<double>(fluid.size());
    // The figures of every run go to the log, the hard scan's included.
    std::printf("%s model, %s: ILM within 2 rows %.3f (median %.1f, %d A-scans); RPEBM within 3 rows %.3f "
                "(median %.1f, %d); NFLGCL within 2 rows %.3f (median %.1f, %d); fluid %.4f\n",
                model.c_str(), scan.c_str(), f.ilm.within, f.ilm.median, f.ilm.ascans, f.rpebm.within, f.rpebm.median,
                f.rpebm.ascans, f.nflgcl.within, f.nflgcl.median, f.nflgcl.ascans, f.fluidShare);
    return f;
}

void expectBothScans(std::shared_ptr<Ort::Session>& session, std::int64_t channels, const std::string& model) {
    const Figures macular = segmentAndCompare(session, channels, model, "macular_line");
    EXPECT_GE(macular.ilm.within, 0.95);
    EXPECT_GE(macular.rpebm.within, 0.90);
    // A healthy macula: its dark nuclear layers are no fluid.
    EXPECT_LT(macular.fluidShare, 0.001);
    // Around the optic disc the retina folds over the top of the scan on both sides (the mirror
    // artefact): the ILM still follows the cup's floor and its walls, not the crop's bottom row.
    const Figures disc = segmentAndCompare(session, channels, model, "disc_circle");
    EXPECT_GE(disc.ilm.within, 0.45);
    EXPECT_LT(disc.ilm.median, 4.0);
}

}  // namespace

TEST(RealBscans, SparseModelFindsTheDevicesLines) {
    ASSERT_TRUE(portalis::moduleBindings().utils) << "the model utilities did not load";
    auto session = OculaneExtension::get_model_session(true, -1, 1);
    expectBothScans(session, 1, "sparse");
}

TEST(RealBscans, FullModelFindsTheDevicesLines) {
    QTemporaryDir cache;
    qputenv("QUORIX_EXT_MODEL_CACHE_DIR", cache.path().toUtf8());
    auto session = OculaneExtension::get_model_session();
    qunsetenv("QUORIX_EXT_MODEL_CACHE_DIR");
    expectBothScans(session, 3, "full");
}
