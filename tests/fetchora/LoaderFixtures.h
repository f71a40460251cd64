#pragma once
// Loader libraries and files for the loader tests: the built test libraries, copies of them in
// temporary folders, and whether a library is mapped into this process right now.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <fstream>
#include <string>

namespace loaderfixtures {

inline std::string testLoader(const std::string& variant) {
    return std::string(TEST_LOADER_DIR) + "/libloader_" + variant + ".so";
}

// Copies a built library into `dir` under `name`; a copy is a library of its own to the loader.
inline std::string copyInto(const QTemporaryDir& dir, const std::string& source, const std::string& name) {
    const QString target = dir.filePath(QString::fromStdString(name));
    QFile::remove(target);
    if (!QFile::copy(QString::fromStdString(source), target)) throw std::runtime_error("cannot copy " + source);
    return target.toStdString();
}

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline bool isMapped(const std::string& path) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.size() >= path.size() && line.compare(line.size() - path.size(), path.size(), path) == 0) return true;
    return false;
}

}  // namespace loaderfixtures
