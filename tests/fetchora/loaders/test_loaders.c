/* Loader libraries for the tests: module "A" reads small curve records and checks its path,
 * module "B" misbehaves in the ways the host must survive. */
#include <math.h>
#include <stdint.h>
#include <string.h>

#include "quorix_loader.h"

/* Gives the symbol default visibility so the host can find it by name in the built library. */
#define EXPORT __attribute__((visibility("default")))
/* The no-table build lists none of the functions below. */
#define UNUSED __attribute__((unused)) /* each variant lists only some */

/* Two boundaries over 2 frames x 3 A-scans, the second with a gap. */
UNUSED static int read_curves(const char* path, const quorix_loader_sink* sink) {
    (void)path;
    /* Six depths laid out row-major as 2 frames by 3 A-scans, so index 5 is frame 1, A-scan 2,
       with the value 15. */
    const double ilm[6] = {10, 11, 12, 13, 14, 15};
    /* The NaN sits at frame 0, A-scan 1, which is the gap the host must keep. */
    const double rpe[6] = {40, NAN, 42, 43, 44, 45};
    /* The first sink call that fails stops the reader, which then reports failure with 1. */
    if (sink->curve(sink, "ILM", 2, 3, ilm) || sink->curve(sink, "RPE", 2, 3, rpe)) return 1;
    if (sink->volume_size(sink, 2, 64, 3) || sink->entry(sink, "permute", "0,2,1") || sink->entry(sink, "flip", "Up-Down"))
        return 1;
    return 0;
}

/* Rejects a null or empty path through fail. Otherwise it asks for a 1x2xlen uint8 volume and
   copies the path into its second row; for "ab" the bytes land at offsets 2 and 3. */
UNUSED static int require_path(const char* path, const quorix_loader_sink* sink) {
    if (!path || !*path) {
        sink->fail(sink, "called with an empty path");
        return 1;
    }
    const int64_t shape[3] = {1, 2, (int64_t)strlen(path)};
    uint8_t* data = sink->volume(sink, QUORIX_UINT8, 3, shape);
    /* Null means the host refused the volume. */
    if (!data) return 1;
    memcpy(data + shape[2], path, (size_t)shape[2]);
    return 0;
}

/* Succeeds without handing anything to the sink. */
UNUSED static int read_nothing(const char* path, const quorix_loader_sink* sink) {
    (void)path;
    (void)sink;
    return 0;
}

UNUSED static int fail_with_reason(const char* path, const quorix_loader_sink* sink) {
    (void)path;
    /* The tests look for this exact reason inside the host's error. */
    sink->fail(sink, "the scanner's export is damaged");
    return 1;
}

UNUSED static int volume_twice(const char* path, const quorix_loader_sink* sink) {
    (void)path;
    const int64_t shape[3] = {1, 1, 1};
    /* The first result is ignored; the host must refuse the second request. */
    sink->volume(sink, QUORIX_UINT8, 3, shape);
    return sink->volume(sink, QUORIX_UINT8, 3, shape) ? 0 : 1;
}

UNUSED static int huge_volume(const char* path, const quorix_loader_sink* sink) {
    (void)path;
    /* 2^40 x 2^40 x 4 elements is 2^82, far beyond int64, so the host must refuse the size instead
       of allocating. */
    const int64_t shape[3] = {INT64_C(1) << 40, INT64_C(1) << 40, 4};
    return sink->volume(sink, QUORIX_FLOAT64, 3, shape) ? 0 : 1;
}

UNUSED static int volume_and_curve(const char* path, const quorix_loader_sink* sink) {
    (void)path;
    const int64_t shape[3] = {1, 1, 1};
    const double depth = 1;
    /* A volume followed by a curve in one call, which the host must refuse as both. */
    if (!sink->volume(sink, QUORIX_UINT8, 3, shape)) return 1;
    return sink->curve(sink, "ILM", 1, 1, &depth);
}

#if defined(LOADER_MODULE_A)
static const quorix_loader_function kFunctions[] = {
    {"read_curves", read_curves}, {"require_path", require_path}, {"read_nothing", read_nothing}};
/* The count must match the array, here 3. */
static const quorix_loader_table kTable = {QUORIX_LOADER_ABI_VERSION, "A", 3, kFunctions};
#elif defined(LOADER_MODULE_B)
static const quorix_loader_function kFunctions[] = {{"fail_with_reason", fail_with_reason},
                                                    {"volume_twice", volume_twice},
                                                    {"huge_volume", huge_volume},
                                                    {"volume_and_curve", volume_and_curve}};
static const quorix_loader_table kTable = {QUORIX_LOADER_ABI_VERSION, "B", 4, kFunctions};
#elif defined(LOADER_FUTURE_ABI)
static const quorix_loader_function kFunctions[] = {{"read_nothing", read_nothing}};
/* An ABI version one above the host's, which the host must refuse. */
static const quorix_loader_table kTable = {QUORIX_LOADER_ABI_VERSION + 1, "Future", 1, kFunctions};
#endif

#if defined(LOADER_NO_TABLE)
/* Builds a library that loads but has no loader entry point. */
EXPORT int not_a_loader(void) { return 0; }
#else
/* Returns a static table, valid for as long as the library stays mapped. */
EXPORT const quorix_loader_table* quorix_loaders(void) { return &kTable; }
#endif
