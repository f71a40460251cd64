/* The host's custom-loader interface, version 1 (plain C, see the README's "Custom loaders").
 *
 * A loader library is a shared library that the user picks (or a folder of them). It exports
 *
 *     const quorix_loader_table* quorix_loaders(void);
 *
 * which returns a table that lives as long as the library: the module name and the loader
 * functions of that module, in the order they are to be offered. The host calls a loader
 * function with the path of the file to read and a sink. The function hands its result to the
 * sink and returns 0, or calls fail() and returns non-zero. Every buffer belongs to the host:
 * volume() hands out memory for the library to fill, curve() copies what it is given, so no
 * allocation crosses between the two sides.
 *
 * The result is a volume (one call of volume()) or a curve record (curve(), volume_size() and
 * entry() calls); a function that hands over neither has read nothing. The sink is valid only
 * during the call, on the calling thread. The host never calls a loader with an empty path.
 */
#ifndef QUORIX_LOADER_H
#define QUORIX_LOADER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define QUORIX_LOADER_ABI_VERSION 1u

/* Element types of a volume; data are in native byte order, C order (last axis fastest). */
enum quorix_dtype {
    QUORIX_UINT8 = 0,
    QUORIX_UINT16 = 1,
    QUORIX_INT16 = 2,
    QUORIX_INT32 = 3,
    QUORIX_FLOAT32 = 4,
    QUORIX_FLOAT64 = 5
};

typedef struct quorix_loader_sink quorix_loader_sink;
struct quorix_loader_sink {
    void* host; /* the host's; leave alone */

    /* Allocates the result volume, `ndim` axes (1 to 32) of the lengths in `shape`, volumes
     * being (frames, rows, A-scans). Returns a zero-filled buffer of exactly
     * product(shape) * element size bytes, or NULL when refused (a second call, a bad type or
     * axis count, a negative length, a size beyond memory); the reason is kept for the error. */
    void* (*volume)(const quorix_loader_sink* sink, int dtype, int ndim, const int64_t* shape);

    /* Adds one boundary curve of a curve record: `frames` x `ascans` depths in rows, C order,
     * NaN where the boundary has no depth. The values are copied. Returns 0, or non-zero when
     * refused (empty or repeated key, negative size). */
    int (*curve)(const quorix_loader_sink* sink, const char* key, int64_t frames, int64_t ascans,
                 const double* depths);

    /* Sets the record's volume size (frames, rows, A-scans). Returns 0. */
    int (*volume_size)(const quorix_loader_sink* sink, int64_t frames, int64_t rows, int64_t ascans);

    /* Sets a text entry of the record: "permute" (e.g. "0,1,2") or "flip" ("None",
     * "Left-Right", "Up-Down"). Returns 0, or non-zero for any other key. */
    int (*entry)(const quorix_loader_sink* sink, const char* key, const char* value);

    /* Explains why the function failed; the host reports it with the module, function and path. */
    void (*fail)(const quorix_loader_sink* sink, const char* message);
};

/* Reads the file at `path` (UTF-8). Returns 0 when done, non-zero after a failure. */
typedef int (*quorix_loader_fn)(const char* path, const quorix_loader_sink* sink);

typedef struct quorix_loader_function {
    const char* name; /* unique within the module, not empty */
    quorix_loader_fn load;
} quorix_loader_function;

typedef struct quorix_loader_table {
    uint32_t abi_version; /* QUORIX_LOADER_ABI_VERSION */
    const char* module;   /* the module name the dialog lists; unique among the libraries read together */
    uint32_t count;
    const quorix_loader_function* functions;
} quorix_loader_table;

/* The one symbol the host looks up. */
typedef const quorix_loader_table* (*quorix_loaders_fn)(void);
#define QUORIX_LOADERS_SYMBOL "quorix_loaders"

#ifdef __cplusplus
}
#endif

#endif /* QUORIX_LOADER_H */
