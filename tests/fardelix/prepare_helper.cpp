// Prepares the model of the package and cache given on the command line, as a second host
// process would; prints the path and exits 0, or exits 1.

#include <cstdio>

#include "fardelix.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    const oculane::fardelix::ModelFileManager manager(argv[1], argv[2]);
    const auto path = manager.get_model_file_path();
    if (!path) return 1;
    std::printf("%s\n", path->c_str());
    return 0;
}
