// make_sample_set DIR: writes the sample set ./scripts/run opens: a phantom OCT volume
// (sample.foct), its OCTA companion (sample.ssada) and its segmentation (sample.json), named
// so that choosing sample.foct finds the other two.
#include <cstdio>
#include <filesystem>
#include <memory>

#include "Angiography.h"
#include "BoundaryCatalogue.h"
#include "FileIO.h"
#include "Phantom.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_sample_set DIR\n");
        return 2;
    }
    using namespace oculane;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    phantom::PhantomOptions options;
    options.frames = 48;
    options.ascans = 320;
    const phantom::Phantom p = phantom::makePhantom(options);

    CurveRecord record;
    const std::int64_t F = options.frames, A = options.ascans;
    for (std::size_t k = 0; k < kBoundaryCount; ++k) {
        NdArray curve = NdArray::zeros(DType::Float32, {F, A});
        std::copy_n(p.boundaries.data<float>() + k * F * A, F * A, curve.data<float>());
        record.curves.insert_or_assign(boundaryCatalogue()[k].key, curve);
    }
    record.volume_size = std::vector<std::int64_t>(p.volume.shape().begin(), p.volume.shape().end());

    quorix::FileIO::write_npy((dir / "sample.foct").string(), p.volume);
    quorix::FileIO::write_npy((dir / "sample.ssada").string(), phantom::makeAngiography(p));
    quorix::FileIO::write_curve_json((dir / "sample.json").string(), record);
    return 0;
}
