#pragma once
// What may stand at the path a writer is given — FIFO, socket, symbolic links, a chain of them,
// a dangling one, links to folders on the way, links in a shared folder, files of several modes
// and owners — and what a replacement must make of each: the record written to the file at the
// end of the links with that file's mode, owner and group, or a refusal that changes nothing.
// Shared by the tests of every road that writes a result.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace oculane::testing {

struct OutputKind {
    std::string name;
    std::function<void(const QDir& dir)> make;  // puts it at "out" + the ending in `dir`
    QString written;                            // the file that gets the result; empty when refused
    mode_t mode = 0;                            // its permission bits afterwards (0: not checked)
    std::string refusal;                        // part of the reason given when refused
    std::vector<QString> links;                 // names that stay symbolic links
    QString at = {};                            // the path the writer is given; empty: "out" + the ending
};

inline void writeText(const QString& path, const char* text) { std::ofstream(path.toStdString()) << text; }

inline std::string textOf(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline struct stat statusOf(const QString& path) {
    struct stat info {};
    ::lstat(path.toUtf8().constData(), &info);
    return info;
}

inline QStringList entriesBelow(const QDir& dir) {
    QStringList entries;
    for (QDirIterator it(dir.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
         it.hasNext();)
        entries << it.next();
    entries.sort();
    return entries;
}

// A UNIX socket bound at `path`; the descriptor stays open for the test's life.
inline void makeSocket(const QString& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.toUtf8().constData(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
}

inline void oldFile(const QString& path, mode_t mode) {
    writeText(path, "old");
    ::chmod(path.toUtf8().constData(), mode);
}

// `d` made a folder anyone may add names to, as the shared temporary folder is, owned by `owner`.
inline void makeShared(const QDir& d, uid_t owner) {
    ASSERT_EQ(::chown(d.path().toUtf8().constData(), owner, static_cast<gid_t>(-1)), 0);
    ::chmod(d.path().toUtf8().constData(), 01777);
}

// A symbolic link at `link` to `target`, as the user `owner` would have made it.
inline void linkAs(uid_t owner, const QString& target, const QString& link) {
    QFile::link(target, link);
    ASSERT_EQ(::lchown(link.toUtf8().constData(), owner, owner), 0);
}

// A folder `name` in `d`, as the user `owner` would have made it.
inline void folderAs(uid_t owner, const QDir& d, const QString& name) {
    d.mkdir(name);
    ASSERT_EQ(::chown(d.filePath(name).toUtf8().constData(), owner, owner), 0);
}

// What only root can set up: things of another user, in shared folders of root's or theirs.
// The writer (root) follows only its own links there and those of the folder's owner.
inline std::vector<OutputKind> otherUsersKinds(const QString& ending) {
    const QString out = "out" + ending, real = "real" + ending, fresh = "new" + ending;
    return {
        {"a link another user planted in a shared folder",
         [=](const QDir& d) {
             makeShared(d, 0);
             oldFile(d.filePath(real), 0644);
             linkAs(kNobody, real, d.filePath(out));
         },
         {}, 0, "in the shared folder", {out}},
        {"a dangling link another user planted in a shared folder",
         [=](const QDir& d) {
             d.mkdir("home");
             makeShared(d, 0);
             linkAs(kNobody, "home/" + fresh, d.filePath(out));
         },
         {}, 0, "belongs to another user", {out}},
        {"a link of the shared folder's owner",
         [=](const QDir& d) {
             makeShared(d, kNobody);
             oldFile(d.filePath(real), 0644);
             linkAs(kNobody, real, d.filePath(out));
         },
         real, 0644, "", {out}},
        {"the writer's own link in another user's shared folder",
         [=](const QDir& d) {
             makeShared(d, kNobody);
             oldFile(d.filePath(real), 0600);
             QFile::link(real, d.filePath(out));
         },
         real, 0600, "", {out}},
        {"a file of another user",
         [=](const QDir& d) {
             oldFile(d.filePath(out), 0640);
             ASSERT_EQ(::chown(d.filePath(out).toUtf8().constData(), kNobody, kNobody), 0);
         },
         out, 0640, "", {}},
        {"a file of another user in a shared folder of the writer's",
         [=](const QDir& d) {
             makeShared(d, 0);
             oldFile(d.filePath(out), 0666);
             ASSERT_EQ(::chown(d.filePath(out).toUtf8().constData(), kNobody, kNobody), 0);
         },
         {}, 0, "belongs to another user in the shared folder", {}},
        {"a folder link another user planted in a shared folder",
         [=](const QDir& d) {
             d.mkdir("home");
             makeShared(d, 0);
             linkAs(kNobody, "home", d.filePath("dl"));
         },
         {}, 0, "/dl in the shared folder", {"dl"}, "dl/" + out},
        {"a folder link of the shared folder's owner",
         [=](const QDir& d) {
             d.mkdir("home");
             makeShared(d, kNobody);
             oldFile(d.filePath("home/" + out), 0640);
             linkAs(kNobody, "home", d.filePath("dl"));
         },
         "home/" + out, 0640, "", {"dl"}, "dl/" + out},
        // Another user's folder in a shared folder is that user's to fill: what lies below it,
        // at any depth, is judged as if it lay in the shared folder itself.
        {"a link another user put in their folder in a shared folder",
         [=](const QDir& d) {
             makeShared(d, 0);
             oldFile(d.filePath(real), 0600);
             folderAs(kNobody, d, "nd");
             linkAs(kNobody, d.filePath(real), d.filePath("nd/" + out));
         },
         {}, 0, "/nd/" + out.toStdString() + " in the shared folder", {"nd/" + out}, "nd/" + out},
        {"a file of another user deep in their folder in a shared folder",
         [=](const QDir& d) {
             makeShared(d, 0);
             folderAs(kNobody, d, "nd");
             folderAs(kNobody, d, "nd/deep");
             oldFile(d.filePath("nd/deep/" + out), 0644);
             ASSERT_EQ(::chown(d.filePath("nd/deep/" + out).toUtf8().constData(), kNobody, kNobody), 0);
         },
         {}, 0, "belongs to another user in the shared folder", {}, "nd/deep/" + out},
        {"a new name in another user's folder in a shared folder",
         [=](const QDir& d) {
             makeShared(d, 0);
             folderAs(kNobody, d, "nd");
         },
         {}, 0, "/nd in the shared folder", {}, "nd/" + out},
        {"the writer's own file in another user's folder in a shared folder",
         [=](const QDir& d) {
             makeShared(d, 0);
             folderAs(kNobody, d, "nd");
             oldFile(d.filePath("nd/" + out), 0600);
         },
         "nd/" + out, 0600, "", {}, "nd/" + out},
        {"a new name in the writer's own folder in a shared folder",
         [=](const QDir& d) {
             makeShared(d, kNobody);
             d.mkdir("mine");
         },
         "mine/" + out, 0, "", {}, "mine/" + out},
        {"a new name in a folder of the shared folder's owner",
         [=](const QDir& d) {
             makeShared(d, kNobody);
             folderAs(kNobody, d, "theirs");
         },
         "theirs/" + out, 0, "", {}, "theirs/" + out},
    };
}

// The kinds, for an output named "out" + `ending`. As root, the system lets this process
// write anything: a write-protected file or folder is refused by its permission bits then.
inline std::vector<OutputKind> outputKinds(const QString& ending) {
    const QString out = "out" + ending, real = "real" + ending, fresh = "new" + ending;
    // As long as a name may be: no room beside it for a temporary name with the whole name in it.
    const QString longest = QString(255 - ending.size(), 'n') + ending;
    const bool root = ::geteuid() == 0;
    std::vector<OutputKind> kinds = {
        {"a FIFO", [=](const QDir& d) { ::mkfifo(d.filePath(out).toUtf8().constData(), 0644); }, {}, 0,
         "is a FIFO, not a regular file", {}},
        {"a socket", [=](const QDir& d) { makeSocket(d.filePath(out)); }, {}, 0, "is a socket, not a regular file", {}},
        {"a symbolic link",
         [=](const QDir& d) {
             oldFile(d.filePath(real), 0640);
             QFile::link(real, d.filePath(out));
         },
         real, 0640, "", {out}},
        {"a chain of links",
         [=](const QDir& d) {
             d.mkdir("sub");
             oldFile(d.filePath("sub/" + real), 0600);
             QFile::link("sub/middle", d.filePath(out));
             QFile::link(d.filePath("sub/" + real), d.filePath("sub/middle"));
         },
         "sub/" + real, 0600, "", {out, "sub/middle"}},
        {"a link to a folder on the way",
         [=](const QDir& d) {
             d.mkdir("sub");
             oldFile(d.filePath("sub/" + out), 0640);
             QFile::link("sub", d.filePath("dl"));
         },
         "sub/" + out, 0640, "", {"dl"}, "dl/" + out},
        {"a dangling link", [=](const QDir& d) { QFile::link(fresh, d.filePath(out)); }, fresh, 0, "", {out}},
        {"a dangling link into a write-protected folder",
         [=](const QDir& d) {
             d.mkdir("closed");
             ::chmod(d.filePath("closed").toUtf8().constData(), 0555);
             QFile::link("closed/" + fresh, d.filePath(out));
         },
         {}, 0, "cannot write in directory", {out}},
        {"a file of mode 600",
         [=](const QDir& d) {
             oldFile(d.filePath(out), 0600);
             // Root may give any group: the group seen afterwards is then the old file's.
             if (root) {
                 ASSERT_EQ(::chown(d.filePath(out).toUtf8().constData(), -1, 65534), 0);
             }
         },
         out, 0600, "", {}},
        {"a file of mode 444", [=](const QDir& d) { oldFile(d.filePath(out), 0444); }, {}, 0,
         root ? "it is write-protected" : "Permission denied", {}},
        {"a link to a file of the longest name",
         [=](const QDir& d) {
             oldFile(d.filePath(longest), 0644);
             QFile::link(longest, d.filePath(out));
         },
         longest, 0644, "", {out}},
    };
    if (root)
        for (OutputKind& kind : otherUsersKinds(ending)) kinds.push_back(std::move(kind));
    return kinds;
}

// The place as it was before a write.
struct PlaceBefore {
    struct stat output {}, written {};
    QStringList entries;
};

// The path `kind` gives the writer, relative to its folder.
inline QString givenPath(const OutputKind& kind, const QString& ending) { return kind.at.isEmpty() ? "out" + ending : kind.at; }

inline PlaceBefore placeBefore(const OutputKind& kind, const QDir& d, const QString& out) {
    return {statusOf(d.filePath(out)), kind.written.isEmpty() ? statusOf(d.filePath(out)) : statusOf(d.filePath(kind.written)),
            entriesBelow(d)};
}

// The place after the write to `out`: the result (recognised by `holdsResult`) in the file the
// kind names, with the mode and group of the file it replaced; or, refused, all as it was.
inline void expectPlaceAfter(const OutputKind& kind, const QDir& d, const QString& out, const PlaceBefore& was,
                             const std::function<bool(const QString&)>& holdsResult) {
    if (!kind.written.isEmpty()) {
        const QString written = d.filePath(kind.written);
        EXPECT_TRUE(holdsResult(written)) << "the result is in " << kind.written.toStdString();
        const struct stat now = statusOf(written);
        if (kind.mode) {
            EXPECT_EQ(now.st_mode & 07777, kind.mode);
        }
        if (was.written.st_ino) {
            EXPECT_EQ(now.st_uid, was.written.st_uid) << "the owner stays";
            EXPECT_EQ(now.st_gid, was.written.st_gid) << "the group stays";
        }
    } else {
        const struct stat now = statusOf(d.filePath(out));
        EXPECT_EQ(now.st_mode, was.output.st_mode) << "left as it was";
        EXPECT_EQ(now.st_ino, was.output.st_ino) << "left as it was";
        EXPECT_EQ(entriesBelow(d), was.entries) << "nothing created";
        for (const QString& entry : entriesBelow(d)) {
            if (S_ISREG(statusOf(entry).st_mode)) {
                EXPECT_TRUE(textOf(entry) == "old") << entry.toStdString() << " was changed";
            }
        }
    }
    for (const QString& link : kind.links) EXPECT_TRUE(QFileInfo(d.filePath(link)).isSymLink()) << link.toStdString();
    EXPECT_FALSE(entriesBelow(d).join(' ').contains(".tmp-")) << "no temporary file stays";
    ::chmod(d.filePath("closed").toUtf8().constData(), 0755);
}

// Runs `write` once per kind, in a fresh folder holding that kind, with the path the kind
// gives the writer, then checks what the folder holds afterwards.
inline void forEachOutputKind(const QString& ending, const std::function<void(const OutputKind&, const QString& out)>& write,
                              const std::function<bool(const QString&)>& holdsResult) {
    for (const OutputKind& kind : outputKinds(ending)) {
        SCOPED_TRACE(kind.name);
        const QString out = givenPath(kind, ending);
        // A folder in a folder of the writer's: one another user owns keeps its own rules there,
        // which in the shared temporary folder itself would give way to that folder's.
        QTemporaryDir place;
        QDir(place.path()).mkdir("d");
        const QDir d(place.filePath("d"));
        kind.make(d);
        const PlaceBefore was = placeBefore(kind, d, out);
        write(kind, d.filePath(out));
        expectPlaceAfter(kind, d, out, was, holdsResult);
    }
}

}  // namespace oculane::testing
