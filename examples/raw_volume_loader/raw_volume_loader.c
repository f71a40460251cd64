/* Example loader library: raw little-endian volumes behind a short text header.
 *
 *     QRAW 1\n
 *     dtype uint16\n                 uint8, uint16, int16, int32, float32 or float64
 *     shape 128 496 512\n            frames rows A-scans
 *     end\n
 *     <data>                         little-endian, C order, exactly filling the rest of the file
 *
 * Module "raw_volume", function "read_volume". Build it with the project (build/examples/
 * libraw_volume_loader.so) and pick it in the loader-settings dialog.
 */
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "quorix_loader.h"

#define EXPORT __attribute__((visibility("default")))
#define MAX_HEADER 4096

static const struct {
    const char* name;
    int dtype;
    size_t width;
} kTypes[] = {{"uint8", QUORIX_UINT8, 1},     {"uint16", QUORIX_UINT16, 2},   {"int16", QUORIX_INT16, 2},
              {"int32", QUORIX_INT32, 4},     {"float32", QUORIX_FLOAT32, 4}, {"float64", QUORIX_FLOAT64, 8}};

static int refuse(const quorix_loader_sink* sink, FILE* file, const char* why) {
    sink->fail(sink, why);
    if (file) fclose(file);
    return 1;
}

/* Reads one header line (without its newline) into line; 0 at a line too long or at the end. */
static int read_line(FILE* file, char* line, size_t size, size_t* header_bytes) {
    if (!fgets(line, (int)size, file)) return 0;
    size_t n = strlen(line);
    *header_bytes += n;
    if (n == 0 || line[n - 1] != '\n' || *header_bytes > MAX_HEADER) return 0;
    line[n - 1] = '\0';
    return 1;
}

static int host_is_little_endian(void) {
    const uint16_t probe = 1;
    return *(const uint8_t*)&probe == 1;
}

static int read_volume(const char* path, const quorix_loader_sink* sink) {
    FILE* file = fopen(path, "rb");
    if (!file) return refuse(sink, NULL, strerror(errno));
    struct stat info;
    if (fstat(fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) return refuse(sink, file, "not a regular file");

    char line[256];
    size_t header_bytes = 0;
    if (!read_line(file, line, sizeof line, &header_bytes) || strcmp(line, "QRAW 1") != 0)
        return refuse(sink, file, "not a QRAW 1 file");
    int dtype = -1;
    size_t width = 0;
    int64_t shape[3] = {-1, -1, -1};
    for (;;) {
        if (!read_line(file, line, sizeof line, &header_bytes)) return refuse(sink, file, "malformed header");
        if (strcmp(line, "end") == 0) break;
        if (strncmp(line, "dtype ", 6) == 0) {
            for (size_t i = 0; i < sizeof kTypes / sizeof kTypes[0]; ++i)
                if (strcmp(line + 6, kTypes[i].name) == 0) dtype = kTypes[i].dtype, width = kTypes[i].width;
            if (dtype < 0) return refuse(sink, file, "unknown dtype");
        } else if (strncmp(line, "shape ", 6) == 0) {
            char tail;
            if (sscanf(line + 6, "%" SCNd64 " %" SCNd64 " %" SCNd64 " %c", &shape[0], &shape[1], &shape[2], &tail) != 3 ||
                shape[0] < 0 || shape[1] < 0 || shape[2] < 0)
                return refuse(sink, file, "malformed shape");
        } else {
            return refuse(sink, file, "unknown header line");
        }
    }
    if (dtype < 0 || shape[0] < 0) return refuse(sink, file, "header lacks dtype or shape");

    /* The data must fill the rest of the file exactly; checked before asking for memory. */
    uint64_t bytes = width;
    for (int i = 0; i < 3; ++i) {
        if (shape[i] != 0 && bytes > UINT64_MAX / (uint64_t)shape[i]) return refuse(sink, file, "shape too large");
        bytes *= (uint64_t)shape[i];
    }
    if ((uint64_t)info.st_size < header_bytes || (uint64_t)info.st_size - header_bytes != bytes)
        return refuse(sink, file, "the data do not fill the file as the header says");

    unsigned char* data = sink->volume(sink, dtype, 3, shape);
    if (!data) {
        fclose(file);
        return 1; /* the host kept its reason */
    }
    if (bytes && fread(data, 1, (size_t)bytes, file) != bytes) return refuse(sink, file, "file too short");
    fclose(file);
    if (!host_is_little_endian() && width > 1)
        for (uint64_t i = 0; i < bytes; i += width)
            for (size_t a = 0, b = width - 1; a < b; ++a, --b) {
                unsigned char t = data[i + a];
                data[i + a] = data[i + b];
                data[i + b] = t;
            }
    return 0;
}

static const quorix_loader_function kFunctions[] = {{"read_volume", read_volume}};
static const quorix_loader_table kTable = {QUORIX_LOADER_ABI_VERSION, "raw_volume", 1, kFunctions};

EXPORT const quorix_loader_table* quorix_loaders(void) { return &kTable; }
