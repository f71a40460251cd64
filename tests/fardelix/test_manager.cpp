// The model file manager: instance and paths, metadata, verification, local chunk sets,
// chunk download, reassembly and preparation.

#include <gtest/gtest.h>

#include <QProcess>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <thread>

#include "ChildProcess.h"
#include "Guards.h"

#include "LoopbackServer.h"
#include "ModelFixture.h"
#include "fardelix.h"
#include "fardelix_detail.h"

namespace fx = oculane::fardelix;
using namespace oculane::testing;
using fx::ModelFileManager;

namespace {

// The file a preparation locks, so that preparations sharing a cache take turns.
const char* const kLockName = "layersegmodel.preparation.lock";

// Captured output as lines, so tests compare what each step printed.
std::vector<std::string> outputLines(const std::function<void()>& fn) { return linesOf(capturedStdout(fn)); }

// Matches whole lines only, not parts of them.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Regular files below dir relative to it, sorted so expectations list them in order; a missing dir
// gives an empty list rather than an iterator error.
std::vector<fs::path> filesBelow(const fs::path& dir) {
    std::vector<fs::path> files;
    if (!fs::exists(dir)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), dir));
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

// ---- the process-wide instance ------------------------------------------------------------

TEST(ModelFileManagerInstance, IsOneObjectWhosePathsTheFirstCallFixes) {
    ModelFixture fixture(0);
    const fs::path cacheRoot = fixture.root() / "first";
    // The two overrides of one name nest: the first instance() call sees "first", the second sees
    // "second" yet must return the same object with the paths fixed at the first call.
    const EnvOverride env("QUORIX_EXT_MODEL_CACHE_DIR", cacheRoot.string());
    ModelFileManager& first = ModelFileManager::instance();
    const EnvOverride moved("QUORIX_EXT_MODEL_CACHE_DIR", (fixture.root() / "second").string());
    ModelFileManager& second = ModelFileManager::instance();

    EXPECT_EQ(&first, &second);
    EXPECT_EQ(second.cache_dir, cacheRoot / "layersegmodel");
    EXPECT_EQ(second.chunks_dir, cacheRoot / "layersegmodel" / "chunks");
    EXPECT_EQ(second.model_file, cacheRoot / "layersegmodel" / "layersegmodel.enc");
    // Neither cache path exists afterwards: building the manager paths touches no disk.
    EXPECT_TRUE(fs::is_empty(fixture.root())) << "construction creates no directory";

    // The package paths come from the built package, canonicalised so the comparison does not
    // depend on how the build folder is spelled.
    const fs::path package = fs::canonical(fs::path(OCULANE_BUILD_DIR) / "package" / "quorix_ext_oculane");
    EXPECT_EQ(second.package_model_dir, package / "model");
    EXPECT_EQ(second.model_dir, second.package_model_dir);
    EXPECT_EQ(second.package_chunks_dir, package / "model" / "chunks");
    EXPECT_EQ(second.metadata_file, package / "model" / "chunks" / "layersegmodel.meta.json");
}

// ---- metadata, verification and local chunk sets ------------------------------------------

class Manager : public ::testing::Test {
protected:
    ModelFixture fixture;
    // The manager is pointed at the fixture's package and cache roots directly, not through the
    // environment, with the default three-chunk model.
    ModelFileManager manager{fixture.packageRoot(), fixture.cacheRoot()};
};

TEST_F(Manager, MetadataThatIsMissingOrUnusableGivesNothing) {
    std::optional<QJsonObject> metadata;
    // No metadata file gives nothing and prints nothing.
    EXPECT_EQ(capturedStdout([&] { metadata = manager._load_metadata(); }), "");
    EXPECT_FALSE(metadata);

    const struct {
        std::string text;
        bool warns;
    } cases[] = {{"{broken", true}, {"[1, 2]", true}, {"\"text\"", true}, {"null", false}, {" null\n", false}};
    for (const auto& c : cases) {
        writeFile(manager.metadata_file, c.text);
        // Each text is loaded twice, so the test shows a warning on every call, not only the
        // first; broken JSON, an array or a string warn, while null, with or without blanks, is
        // silent.
        for (int call = 0; call < 2; ++call) {
            const auto lines = outputLines([&] { metadata = manager._load_metadata(); });
            EXPECT_FALSE(metadata) << c.text;
            ASSERT_EQ(lines.size(), c.warns ? 1u : 0u) << c.text;
            if (c.warns) {
                EXPECT_EQ(lines[0].rfind("Warning: Failed to load metadata: ", 0), 0u) << lines[0];
            }
        }
    }
    fs::remove(manager.metadata_file);
    // A folder in the metadata file's place cannot be read, and that warns once.
    fs::create_directories(manager.metadata_file);
    EXPECT_EQ(outputLines([&] { metadata = manager._load_metadata(); }).size(), 1u) << "a directory is unreadable";
}

namespace {

// The model file as a session is made from it, under `metadata`.
std::vector<char> readVerified(const ModelFileManager& manager, const QJsonObject& metadata,
                               const ModelFixture& fixture) {
    // The metadata is written before each read, since the read takes its expected size and digest
    // from the metadata file.
    fixture.writeMetadata(metadata);
    return manager.read_verified_model(manager.model_file);
}

}  // namespace

// The read a session is made from checks the bytes it read alike, says nothing, and throws the
// mismatch the verification names.
TEST_F(Manager, VerificationChecksTheSizeBeforeTheDigest) {
    const QJsonObject good = fixture.metadata();
    // With no model file the verification returns false silently, while the read throws a
    // filesystem error naming the model path.
    EXPECT_TRUE(outputLines([&] { EXPECT_FALSE(manager._verify_reassembled_file(good)); }).empty());
    try {
        readVerified(manager, good, fixture);
        ADD_FAILURE() << "a missing model was read";
    } catch (const fs::filesystem_error& e) {
        EXPECT_EQ(e.code(), std::errc::no_such_file_or_directory);
        EXPECT_EQ(e.path1(), manager.model_file);
    }

    fixture.writeModel();
    // A good model prints two lines when verified, and its read returns the model's bytes without
    // printing.
    EXPECT_EQ(outputLines([&] { EXPECT_TRUE(manager._verify_reassembled_file(good)); }),
              (std::vector<std::string>{"Verifying model file integrity...", "Model file verification successful!"}));
    EXPECT_TRUE(outputLines([&] {
                    const std::vector<char> bytes = readVerified(manager, good, fixture);
                    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), fixture.model);
                }).empty());

    // bigger fails on size before the digest is computed, so no "Verifying" line appears; a size
    // given as text fails even when it spells the right number (Expected 120021, got 120021 with
    // the default chunks); an upper-case digest fails the digest comparison, so case matters.
    QJsonObject bigger = good, upper = good, textual = good;
    bigger["original_size"] = static_cast<qint64>(fixture.model.size() + 1);
    upper["original_md5"] = QString::fromStdString(md5Hex(fixture.model)).toUpper();
    textual["original_size"] = QString::number(fixture.model.size());
    const std::string size = std::to_string(fixture.model.size());
    const struct {
        QJsonObject metadata;
        std::vector<std::string> lines;
    } cases[] = {
        {bigger, {"Warning: File size mismatch. Expected " + std::to_string(fixture.model.size() + 1) + ", got " + size}},
        {textual, {"Warning: File size mismatch. Expected " + size + ", got " + size}},
        {upper,
         {"Verifying model file integrity...",
          "Warning: MD5 mismatch. Expected " + upper["original_md5"].toString().toStdString() + ", got " + md5Hex(fixture.model)}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outputLines([&] { EXPECT_FALSE(manager._verify_reassembled_file(c.metadata)); }), c.lines);
        try {
            readVerified(manager, c.metadata, fixture);
            ADD_FAILURE() << "a mismatching model was read";
        } catch (const std::runtime_error& e) {
            // The read's error embeds the verification's last warning without its "Warning: "
            // prefix, so both report one mismatch in one wording.
            EXPECT_EQ(std::string(e.what()), "The model file " + manager.model_file.string() +
                                                 " does not match the package's model: " +
                                                 c.lines.back().substr(std::string("Warning: ").size()));
        }
    }

    QJsonObject noDigest = good;
    noDigest.remove("original_md5");
    // Without original_md5 both the verification and the read throw MissingKeyError instead of
    // returning a mismatch.
    EXPECT_THROW(capturedStdout([&] { manager._verify_reassembled_file(noDigest); }), fx::MissingKeyError);
    EXPECT_THROW(readVerified(manager, noDigest, fixture), fx::MissingKeyError);

    // One that others may change since its preparation (another name leads to it) is not run.
    const fs::path otherName = manager.cache_dir / "other-name";
    // A second hard link makes the model reachable by another name, and the read refuses it with
    // the message below.
    fs::create_hard_link(manager.model_file, otherName);
    try {
        readVerified(manager, good, fixture);
        ADD_FAILURE() << "a model with another name was read";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Others may change the model file " + manager.model_file.string() + ": it is not run as it stands");
    }
    fs::remove(otherName);

    // The read is judged as the verification is: another user's model in a shared cache is
    // refused, never read.
    if (!runsAsRoot()) return;
    // A world-writable sticky cache folder with the model handed to another user: the read must
    // refuse it, and this part needs root to chown.
    fs::permissions(manager.cache_dir, fs::perms::all | fs::perms::sticky_bit);
    ASSERT_EQ(::chown(manager.model_file.c_str(), kNobody, kNobody), 0);
    try {
        readVerified(manager, good, fixture);
        ADD_FAILURE() << "another user's model was read";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("belongs to another user in the shared folder"), std::string::npos)
            << e.what();
    }
}

TEST_F(Manager, LocalChunkSetsArePackageFirstAndMustBeComplete) {
    // Neither metadata nor chunks: no bundled set and no local set; with metadata but no chunk
    // files there is still none.
    EXPECT_FALSE(manager.has_bundled_chunks());
    EXPECT_FALSE(manager._local_chunks_dir());
    fixture.writeMetadata();
    EXPECT_FALSE(manager._local_chunks_dir());

    fixture.writeChunks(manager.chunks_dir);
    // A complete set only in the cache is used but is not bundled.
    EXPECT_EQ(manager._local_chunks_dir(), manager.chunks_dir);
    EXPECT_FALSE(manager.has_bundled_chunks());

    fixture.writeChunks(manager.package_chunks_dir);
    // With complete sets in both, the package's is chosen and counts as bundled.
    EXPECT_EQ(manager._local_chunks_dir(), manager.package_chunks_dir);
    EXPECT_TRUE(manager.has_bundled_chunks());

    // A set split between package and cache, or with a directory in place of a chunk, is none.
    fs::remove(manager.package_chunks_dir / fixture.chunks[1].name);
    fs::remove(manager.chunks_dir / fixture.chunks[0].name);
    EXPECT_FALSE(manager._local_chunks_dir());
    EXPECT_FALSE(manager.has_bundled_chunks());
    // A folder with a chunk's name does not count as that chunk.
    fs::create_directories(manager.package_chunks_dir / fixture.chunks[1].name);
    EXPECT_FALSE(manager.has_bundled_chunks());
}

TEST_F(Manager, AnEmptyListIsCompleteAndAMissingListIsAnError) {
    QJsonObject metadata = fixture.metadata();
    metadata["chunks"] = QJsonArray();
    fixture.writeMetadata(metadata);
    // An empty chunk list counts as a complete bundled set in the package folder.
    EXPECT_TRUE(manager.has_bundled_chunks());
    EXPECT_EQ(manager._local_chunks_dir(), manager.package_chunks_dir);

    metadata.remove("chunks");
    fixture.writeMetadata(metadata);
    // A metadata object without a chunks key throws MissingKeyError from both queries rather than
    // reading as an empty set.
    EXPECT_THROW(manager.has_bundled_chunks(), fx::MissingKeyError);
    EXPECT_THROW(manager._local_chunks_dir(), fx::MissingKeyError);
}

TEST_F(Manager, ANameThatLeavesTheChunkDirectoryIsNeverALocalChunk) {
    QJsonObject metadata = fixture.metadata();
    QJsonArray entries = metadata["chunks"].toArray();
    // The extra entry names a file one level above the chunk folder, and that file really exists
    // there, so only the name check can refuse the set.
    entries.append(QJsonObject{{"filename", "../outside.bin"}, {"md5", QString::fromStdString(md5Hex("x"))}});
    metadata["chunks"] = entries;
    fixture.writeMetadata(metadata);
    fixture.writeChunks(manager.package_chunks_dir);
    writeFile(manager.package_model_dir / "outside.bin", "x");
    EXPECT_FALSE(manager.has_bundled_chunks());
    EXPECT_FALSE(manager._local_chunks_dir());
}

// ---- preparation ---------------------------------------------------------------------------

class Preparation : public Manager {
protected:
    // Each preparation test starts with valid metadata in the package and no chunks anywhere.
    void SetUp() override { fixture.writeMetadata(); }

    std::vector<std::string> prepare(bool force = false, bool allow_download = true) {
        // result keeps what the last preparation returned, for expectModelReady and later checks.
        return outputLines([&] { result = manager.reassemble_model_file(force, allow_download); });
    }
    void expectModelReady() {
        EXPECT_TRUE(result);
        expectModelFile();
    }
    void expectModelFile() {
        EXPECT_EQ(readFile(manager.model_file), fixture.model);
        // No temporary file named after the model may remain after a build.
        EXPECT_FALSE(fs::exists(fs::path(manager.model_file).concat(".tmp")));
    }
    void serveChunks(const std::string& prefix = "/repo/quorix_ext_oculane/layersegmodel") {
        // The route prefix equals the address in url below, so the address plus "/" plus a chunk
        // name reaches each route.
        for (const Chunk& chunk : fixture.chunks) server.route(prefix + "/" + chunk.name, served(chunk.bytes));
    }
    std::vector<std::string> chunkPaths(const std::string& prefix = "/repo/quorix_ext_oculane/layersegmodel") const {
        std::vector<std::string> paths;
        for (const Chunk& chunk : fixture.chunks) paths.push_back(prefix + "/" + chunk.name);
        return paths;
    }

    bool result = false;
    // server is declared before url because members are initialised in declaration order and url
    // reads the server's port.
    LoopbackServer server;
    EnvOverride url{"QUORIX_EXT_MODEL_URL", server.url("/repo/quorix_ext_oculane/layersegmodel")};
};

TEST_F(Preparation, BuildsFromThePackageChunksReportingEachStep) {
    fixture.writeChunks(manager.package_chunks_dir);
    // Three chunks give "from 3 chunks" and one "Assembled" line each, then the verification,
    // success and location lines.
    std::vector<std::string> expected = {"Reassembling layersegmodel.enc from 3 chunks..."};
    for (const Chunk& chunk : fixture.chunks) expected.push_back("  Assembled: " + chunk.name);
    expected.insert(expected.end(), {"Verifying model file integrity...", "Model file verification successful!",
                                     "Successfully reassembled layersegmodel.enc",
                                     "File location: " + manager.model_file.string()});
    EXPECT_EQ(prepare(), expected);
    expectModelReady();
    EXPECT_TRUE(server.requests().empty());
    // Package chunks are read in place, not copied: the cache holds only the model and the lock
    // file.
    EXPECT_EQ(filesBelow(manager.cache_dir), (std::vector<fs::path>{"layersegmodel.enc", kLockName}));
}

// The model, the chunks and the folders made for them grant write to nobody but their owner,
// whatever the umask: whoever else could write the model could change it once verified, and
// whoever else could write its folder could put theirs in its place. A folder there already is
// left as it is.
TEST_F(Preparation, NewModelAndChunkFilesGrantWriteToNoOneButTheWriter) {
    serveChunks();
    const struct {
        mode_t umask;
        std::optional<fs::perms> cacheRoot;  // made before, with these permissions
    } cases[] = {{0, std::nullopt}, {002, std::nullopt}, {0, fs::perms::owner_all}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "umask " << std::oct << c.umask);
        fs::remove_all(fixture.cacheRoot());
        if (c.cacheRoot) {
            fs::create_directories(fixture.cacheRoot());
            fs::permissions(fixture.cacheRoot(), *c.cacheRoot);
        }
        const mode_t umaskWas = ::umask(c.umask);
        // The umask is restored even when a failed ASSERT returns early from the loop.
        const oculane::ScopeExit restoreUmask([&] { ::umask(umaskWas); });
        prepare();
        expectModelReady();
        std::vector<std::pair<fs::path, mode_t>> written{{manager.model_file, 0644}, {manager.cache_dir, 0755},
                                                         {manager.chunks_dir, 0755}};
        // The cache root's expected mode is 0755 when the preparation made it and the earlier mode
        // when it already existed.
        written.emplace_back(fixture.cacheRoot(), c.cacheRoot ? static_cast<mode_t>(*c.cacheRoot) : 0755);
        for (const Chunk& chunk : fixture.chunks) written.emplace_back(manager.chunks_dir / chunk.name, 0644);
        for (const auto& [path, mode] : written) {
            struct stat status {};
            ASSERT_EQ(::stat(path.c_str(), &status), 0) << path;
            EXPECT_EQ(status.st_mode & 0777, mode) << path;
        }
    }
}

TEST_F(Preparation, AValidCachedModelIsVerifiedOnceAndUsedAsItIs) {
    fixture.writeModel();
    // A valid cached model is verified once and nothing is downloaded.
    EXPECT_EQ(prepare(), (std::vector<std::string>{"Verifying model file integrity...", "Model file verification successful!"}));
    expectModelReady();
    EXPECT_TRUE(server.requests().empty());
    // Verification writes nothing: not even the lock file appears.
    EXPECT_EQ(filesBelow(fixture.cacheRoot()), (std::vector<fs::path>{"layersegmodel/layersegmodel.enc"}))
        << "a verification writes nothing, not even the lock";
}

// A cache that cannot be written here serves its verified model and creates nothing, even one
// that others may change, since it cannot be replaced: an administrator's (readable by all,
// writable by nobody else, read by another user), or the reader's own made read-only (read
// without the capabilities that let root pass over permission bits). Such a model runs only from
// bytes checked as they are read.
TEST_F(Preparation, AReadOnlyCacheWithAVerifiedModelServesItAndCreatesNothing) {
    const fs::path otherName = fixture.root() / "other-name.enc";
    const auto groupMayWrite = [&] { fs::permissions(manager.model_file, fs::perms::group_write, fs::perm_options::add); };
    const auto secondName = [&] { fs::create_hard_link(manager.model_file, otherName); };
    const std::string unwritable = "its folder cannot be written: Permission denied";
    const std::string theirs = "it belongs to the owner of its folder";
    const auto readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    const auto ownerWrites = readOnly | fs::perms::owner_write;
    const struct {
        const char* name;
        std::function<void()> alter;  // the model, once written
        fs::perms cache;              // the cache folder's
        bool administrators;          // read by another user, else by its owner
        std::string keptBecause;      // the reason the line gives, where others may change it
    } cases[] = {
        {"an administrator's model", [] {}, readOnly, true, ""},
        {"the reader's own model, mode 664", groupMayWrite, readOnly, false, unwritable},
        {"the reader's own model with a second name", secondName, readOnly, false, unwritable},
        {"an administrator's model, mode 664", groupMayWrite, ownerWrites, true, theirs},
        {"an administrator's model with a second name", secondName, ownerWrites, true, theirs},
    };
    // The temporary root is opened to reading by others so a reader running as another user can
    // reach the cache.
    fs::permissions(fixture.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases read by another user where others may change the model need root; the rest run
        // anyway.
        if (c.administrators && !c.keptBecause.empty() && !runsAsRoot()) continue;  // another user needs root
        fs::remove_all(fixture.cacheRoot());
        fs::remove(otherName);
        fixture.writeModel();
        // The model starts at mode 0644; alter then opens it to group writing or gives it a second
        // name.
        fs::permissions(manager.model_file,
                        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
        c.alter();
        fs::permissions(manager.cache_dir, c.cache);
        fs::permissions(fixture.cacheRoot(), c.cache);
        ChildOptions options;
        options.unprivileged = c.administrators;
        options.withoutOverrides = !c.administrators;
        // Each return code names the step that failed: 1 the path, 2 the readiness, 3 the bytes
        // read; 0 means all passed.
        const ChildResult run = runInChild(
            [&] {
                const ModelFileManager reader(fixture.packageRoot(), fixture.cacheRoot());
                if (reader.get_model_file_path() != reader.model_file) return 1;
                if (!reader.ensure_model_ready()) return 2;
                const std::vector<char> bytes = reader.read_verified_model(reader.model_file);
                return std::string(bytes.begin(), bytes.end()) == fixture.model ? 0 : 3;
            },
            options);
        // Owner write is restored so the next case's remove_all can clear the cache.
        fs::permissions(fixture.cacheRoot(), fs::perms::owner_write, fs::perm_options::add);
        fs::permissions(manager.cache_dir, fs::perms::owner_write, fs::perm_options::add);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        // Where others may change the model, this exact line must appear twice in the child's
        // output; an administrator's untouched model prints it never.
        const std::string kept = "Others may change the model file " + manager.model_file.string() +
                                 "; it cannot be replaced here (" + c.keptBecause +
                                 "): it is used only after its bytes are checked as they are read";
        const std::vector<std::string> lines = linesOf(run.out);
        EXPECT_EQ(std::count(lines.begin(), lines.end(), kept), c.keptBecause.empty() ? 0 : 2) << run.out;
        // Nothing is created: the cache still holds only the model, with its bytes unchanged.
        EXPECT_EQ(filesBelow(fixture.cacheRoot()), (std::vector<fs::path>{"layersegmodel/layersegmodel.enc"}));
        EXPECT_EQ(readFile(manager.model_file), fixture.model);
    }
}

// Holds a lock on a thread of its own, as another preparation would, until released or, so
// that a caller that waits for it cannot hang the test, until a deadline passes.
class BusyPreparation {
public:
    // Returns only once take() has run on the thread, so the caller's next step always meets the
    // lock held; the thread then waits up to 20 s for stillHeld, and if that passes first it
    // records outlasted_ and releases anyway, so a caller blocked on the lock cannot hang the
    // test.
    BusyPreparation(std::function<void()> take, std::function<void()> give) {
        std::promise<void> taken;
        auto takenFuture = taken.get_future();
        // The promise is moved into the lambda, which is mutable because set_value changes it.
        thread_ = std::thread([this, take, give, taken = std::move(taken)]() mutable {
            take();
            taken.set_value();
            std::unique_lock<std::mutex> lock(mutex_);
            // wait_for with a predicate returns false only when the 20 s pass with release_ still
            // false.
            outlasted_ = !released_.wait_for(lock, std::chrono::seconds(20), [this] { return release_; });
            give();
        });
        takenFuture.wait();
    }
    // Whether the lock was still held when this is called; ends the hold.
    bool stillHeld() {
        {
            // release_ is set under the mutex so the thread cannot test the predicate and begin
            // waiting between this store and the notification.
            const std::lock_guard<std::mutex> lock(mutex_);
            release_ = true;
        }
        released_.notify_one();
        // stillHeld must run before the object is destroyed: the destructor of a joinable
        // std::thread calls std::terminate.
        thread_.join();
        return !outlasted_;
    }

private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false, outlasted_ = false;
    // thread_ is declared last so the mutex, condition variable and flags it uses exist before the
    // thread starts.
    std::thread thread_;
};

TEST_F(Preparation, EnsureModelReadyNeverWaitsBehindAnotherPreparation) {
    fixture.writeChunks(manager.package_chunks_dir);
    const auto ensure = [&] {
        bool result = false;
        capturedStdout([&] { result = manager.ensure_model_ready(); });
        return result;
    };
    // A preparation of this process, through get_model_file_path, holds the class lock.
    {
        BusyPreparation busy([] { ModelFileManager::_lock.lock(); }, [] { ModelFileManager::_lock.unlock(); });
        // With the class lock held on another thread and no model, ensure_model_ready returns
        // false at once; stillHeld then proves it did not wait for the holder.
        EXPECT_FALSE(ensure());
        EXPECT_TRUE(busy.stillHeld()) << "ensure_model_ready waited for the preparation";
        EXPECT_FALSE(manager.is_model_ready()) << "never raced the preparation";
    }
    fixture.writeModel();
    {
        BusyPreparation busy([] { ModelFileManager::_lock.lock(); }, [] { ModelFileManager::_lock.unlock(); });
        // Once a verified model exists, ensure_model_ready succeeds with the lock still held
        // elsewhere, since verification needs no lock.
        EXPECT_TRUE(ensure()) << "the verified model is there now";
        EXPECT_TRUE(busy.stillHeld());
    }
    fs::remove(manager.model_file);
    // A preparation of another process holds the lock file of the cache.
    fs::create_directories(manager.cache_dir);
    // flock locks belong to the open file description, so this descriptor's lock also blocks the
    // manager's own opening of the same file in this process, standing in for another process.
    const int fd = ::open((manager.cache_dir / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    {
        BusyPreparation busy([fd] { ::flock(fd, LOCK_EX); }, [fd] { ::flock(fd, LOCK_UN); });
        EXPECT_FALSE(ensure());
        EXPECT_TRUE(busy.stillHeld()) << "ensure_model_ready waited for the other process";
        EXPECT_FALSE(manager.is_model_ready());
    }
    ::close(fd);
    // With no holder left, ensure_model_ready builds the model from the package chunks.
    EXPECT_TRUE(ensure()) << "with nobody else at work it builds";
    expectModelFile();
}

TEST_F(Preparation, ABadCachedChunkIsReplacedAloneAndTheBuildRepeatedOnce) {
    serveChunks();
    fixture.writeChunks(manager.chunks_dir);
    // Chunk 1 is corrupted and an unrelated file is left in the chunk folder; only the bad chunk
    // may be fetched again.
    writeFile(manager.chunks_dir / fixture.chunks[1].name, "bad");
    writeFile(manager.chunks_dir / "leftover", "x");
    const auto lines = prepare();
    EXPECT_TRUE(contains(lines, "Error: Chunk integrity check failed for " + fixture.chunks[1].name));
    expectModelReady();
    // The single request is for the bad chunk; the good cached ones are reused.
    EXPECT_EQ(server.paths(), (std::vector<std::string>{chunkPaths()[1]})) << "the good chunks stay";
    EXPECT_TRUE(contains(lines, "  already cached: " + fixture.chunks[0].name));

    // A server that keeps serving a bad chunk: the second build is not followed by a third.
    fs::remove(manager.model_file);
    writeFile(manager.chunks_dir / fixture.chunks[1].name, "bad");
    // The server now serves bad bytes too: the second build fails and no third follows.
    server.route(chunkPaths()[1], served("bad"));
    const auto again = prepare();
    EXPECT_FALSE(result);
    EXPECT_EQ(again.back(), "Error: MD5 mismatch for " + fixture.chunks[1].name);
    // The bad chunk is deleted while the good chunks and the unrelated file stay.
    EXPECT_EQ(filesBelow(manager.chunks_dir),
              (std::vector<fs::path>{fixture.chunks[0].name, fixture.chunks[2].name, "leftover"}))
        << "the wrong chunk is deleted, the good ones stay";
    EXPECT_FALSE(manager.is_model_ready());
}

TEST_F(Preparation, WithoutNetworkOnlyTheBadCachedChunkGoes) {
    // A second override of the same name points downloads at a path with no route, so every fetch
    // gets 404.
    const EnvOverride nowhere("QUORIX_EXT_MODEL_URL", server.url("/gone"));
    fixture.writeChunks(manager.chunks_dir);
    writeFile(manager.chunks_dir / fixture.chunks[2].name, "bad");
    const auto lines = prepare();
    EXPECT_FALSE(result);
    EXPECT_EQ(lines.back(), "Failed to download model chunks: HTTP Error 404: Not Found");
    // The bad cached chunk is removed and the two good ones are kept for a later attempt.
    EXPECT_EQ(filesBelow(manager.chunks_dir), (std::vector<fs::path>{fixture.chunks[0].name, fixture.chunks[1].name}));
}

// A forced rebuild replaces even a good model; one that fails leaves none, the old one gone
// too, and without a complete chunk set it touches nothing.
TEST_F(Preparation, AForcedRebuildThatFailsLeavesNoModel) {
    fixture.writeModel();
    // Forced, without downloads and without any chunk set: nothing is printed and the good model
    // stays.
    EXPECT_EQ(prepare(true, false), std::vector<std::string>{});
    EXPECT_FALSE(result);
    EXPECT_EQ(readFile(manager.model_file), fixture.model) << "no chunk set: untouched";

    fixture.writeChunks(manager.package_chunks_dir);
    writeFile(manager.package_chunks_dir / fixture.chunks[1].name, "bad");
    // Forced with a corrupt package chunk: the build fails and the old model is gone as well.
    EXPECT_TRUE(contains(prepare(true), "Error: Chunk integrity check failed for " + fixture.chunks[1].name));
    EXPECT_FALSE(result);
    EXPECT_FALSE(manager.is_model_ready());
}

TEST_F(Preparation, AModelFileThatCannotBeWrittenDeletesNoChunk) {
    serveChunks();
    fixture.writeChunks(manager.chunks_dir);
    // The model file leads into a folder that is not there: the build has nowhere to go.
    fs::create_directories(manager.cache_dir);
    // The model path is a link into a folder that does not exist, so writing the model fails while
    // the chunks are all valid.
    fs::create_symlink("missing/layersegmodel.enc", manager.model_file);
    const auto lines = prepare();
    EXPECT_FALSE(result);
    ASSERT_FALSE(lines.empty());
    // The failure is reported as a reassembly error, every chunk stays and none is fetched again.
    EXPECT_EQ(lines.back().rfind("Error during reassembly: ", 0), 0u) << lines.back();
    EXPECT_EQ(filesBelow(manager.chunks_dir).size(), fixture.chunks.size());
    EXPECT_TRUE(server.requests().empty()) << "good chunks are not fetched again";
}

TEST_F(Preparation, AWrongDownloadedChunkStopsTheRun) {
    serveChunks();
    // Wrong bytes, and a body announced but closed before its first byte.
    for (const Route& wrong : {served("wrong"), cutShort("", fixture.chunks[0].bytes.size())}) {
        server.route(chunkPaths()[0], wrong);
        const std::size_t before = server.paths().size();
        const auto lines = prepare();
        EXPECT_FALSE(result);
        // A short body's last progress line has no line end: the message continues it.
        const std::string message = "Error: MD5 mismatch for " + fixture.chunks[0].name;
        ASSERT_GE(lines.back().size(), message.size());
        EXPECT_EQ(lines.back().substr(lines.back().size() - message.size()), message);
        // Each run makes exactly one request, stops there and keeps no chunk.
        EXPECT_EQ(server.paths().size(), before + 1);
        EXPECT_TRUE(filesBelow(manager.chunks_dir).empty());
    }
}

TEST_F(Preparation, AFailedDownloadIsReportedAndKeepsTheChunksFetchedBefore) {
    serveChunks();
    server.route(chunkPaths()[2], failing(404));
    const auto lines = prepare();
    EXPECT_FALSE(result);
    EXPECT_EQ(lines.back(), "Failed to download model chunks: HTTP Error 404: Not Found");
    EXPECT_EQ(filesBelow(manager.chunks_dir), (std::vector<fs::path>{fixture.chunks[0].name, fixture.chunks[1].name}));
    // Three requests: the first two chunks succeed, the third gets 404, and no retry follows; the
    // two fetched chunks are kept.
    EXPECT_EQ(server.paths().size(), 3u) << "no retry";
}

TEST_F(Preparation, ForeignAndEscapingNamesAreRefusedBeforeAnyRequest) {
    QJsonObject metadata = fixture.metadata();
    QJsonArray entries = metadata["chunks"].toArray();
    // Each name is refused: another model's, one climbing out through "..", and two that do not
    // take the model's chunk form; each gets a placeholder digest.
    for (const char* name : {"othermodel.enc.part1", "layersegmodel.enc/../../x", "layersegmodel..", "layersegmodel"})
        entries.append(QJsonObject{{"filename", name}, {"md5", "0"}});
    metadata["chunks"] = entries;
    fixture.writeMetadata(metadata);
    serveChunks();
    // All refused names are listed in one line, quoted and in metadata order, before any request
    // or folder is made.
    EXPECT_EQ(prepare(), (std::vector<std::string>{
                             "Error: metadata lists chunks that do not belong to model 'layersegmodel': "
                             "['othermodel.enc.part1', 'layersegmodel.enc/../../x', 'layersegmodel..', 'layersegmodel']"}));
    EXPECT_FALSE(result);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_FALSE(fs::exists(manager.chunks_dir));
}

TEST_F(Preparation, TheAddressIsNeededOnlyForADownload) {
    const EnvOverride blank("QUORIX_EXT_MODEL_URL", " ");
    // A blank address is fatal only while a download is needed; once the cache holds the chunks,
    // the same setting builds the model.
    EXPECT_EQ(prepare(), (std::vector<std::string>{"Model chunks are not bundled and no download URL is configured."}));
    EXPECT_FALSE(result);
    fixture.writeChunks(manager.chunks_dir);
    prepare();
    expectModelReady();
}

TEST_F(Preparation, WithoutDownloadsOnlyLocalChunksAreUsed) {
    serveChunks();
    // With downloads refused and no local chunks, the preparation fails silently and makes no
    // request.
    EXPECT_EQ(prepare(false, false), std::vector<std::string>{});
    EXPECT_FALSE(result);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(Preparation, AFailureThatEscapesReleasesTheLock) {
    QJsonObject metadata = fixture.metadata();
    metadata.remove("chunks");
    fixture.writeMetadata(metadata);
    // Metadata without chunks makes get_model_file_path throw; the later call can succeed only if
    // the lock was released on the way out.
    EXPECT_THROW(capturedStdout([&] { manager.get_model_file_path(); }), fx::MissingKeyError);
    fixture.writeMetadata();
    fixture.writeChunks(manager.package_chunks_dir);
    std::optional<fs::path> path;
    capturedStdout([&] { path = manager.get_model_file_path(); });
    EXPECT_EQ(path, manager.model_file);
}

// ---- a cache in a shared folder ------------------------------------------------------------

// What another user plants in a shared model cache steers no write of the preparation and
// never holds it: their links and folders are refused, naming the setting that chooses the
// cache, or never reached; the files of the writer's they lead to stay as they were.
TEST_F(Preparation, WhatAnotherUserPlantsInASharedCacheSteersNothingAndHoldsNothing) {
    if (!runsAsRoot()) GTEST_SKIP() << "another user's links and folders need root";
    // A zero wait makes a held lock fail at once instead of holding the test.
    const EnvOverride noWait{"QUORIX_EXT_MODEL_LOCK_WAIT", "0"};
    const fs::path mine = fixture.root() / "mine";
    // A shared folder is writable by all with the sticky bit, as a common temporary folder is.
    const auto shared = [](const fs::path& folder) {
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);
    };
    // lchown changes the link itself, not the file it leads to, making the link another user's.
    const auto theirs = [](const fs::path& path) { ASSERT_EQ(::lchown(path.c_str(), kNobody, kNobody), 0); };
    const auto theirLink = [&](const fs::path& target, const fs::path& link) {
        fs::create_symlink(target, link);
        theirs(link);
    };
    // Closed after each case, so their held lock cannot outlast the case it was planted for.
    int heldLock = -1;  // their lock, held as their process would hold it
    const struct {
        const char* name;
        std::function<void()> plant;
        // Every case except the model's temporary file is refused; that one is passed by and the
        // model still built.
        bool refused;  // else the preparation passes it by and builds the model
    } cases[] = {
        {"their link as the cache folder",
         [&] {
             shared(fixture.cacheRoot());
             theirLink(mine, manager.cache_dir);
         },
         true},
        {"their folder as the cache folder",
         [&] {
             shared(fixture.cacheRoot());
             fs::create_directory(manager.cache_dir);
             theirs(manager.cache_dir);
         },
         true},
        {"their link as the lock",
         [&] {
             shared(manager.cache_dir);
             theirLink(mine / "lock", manager.cache_dir / kLockName);
         },
         true},
        {"their lock file, locked",
         [&] {
             shared(manager.cache_dir);
             const fs::path lock = manager.cache_dir / kLockName;
             heldLock = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
             theirs(lock);
             ASSERT_EQ(::flock(heldLock, LOCK_EX), 0);
         },
         true},
        {"their link as the model file, to a model of theirs",
         [&] {
             shared(manager.cache_dir);
             const fs::path model = fixture.root() / "theirs.enc";
             writeFile(model, fixture.model);
             theirs(model);
             theirLink(model, manager.model_file);
         },
         true},
        {"their link as the model's temporary file",
         [&] {
             shared(manager.cache_dir);
             theirLink(mine / "model", fs::path(manager.model_file).concat(".tmp"));
         },
         false},
        {"their link as a chunk's download",
         [&] {
             serveChunks();
             shared(manager.chunks_dir);
             theirLink(mine / "part", manager.chunks_dir / (fixture.chunks[0].name + ".part"));
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(fixture.cacheRoot());
        // Chunk 0 is removed from the package each round and put back below for every case but the
        // chunk download case, which therefore must download chunk 0 and meets the planted .part
        // link.
        fs::remove_all(manager.package_chunks_dir / fixture.chunks[0].name);
        fs::remove_all(mine);
        fs::create_directories(mine);
        // The writer's own files the links lead to, each holding "mine"; afterwards none may be
        // changed, added or removed.
        for (const char* name : {"lock", "model", "part"}) writeFile(mine / name, "mine");
        if (std::string(c.name) != "their link as a chunk's download") fixture.writeChunks(manager.package_chunks_dir);
        c.plant();
        std::string said;
        result = false;
        // A refusal may come as printed lines or as an exception, and both are gathered into said.
        try {
            for (const std::string& line : prepare()) said += line + "\n";
        } catch (const std::exception& e) {
            said += e.what();
        }
        if (heldLock >= 0) ::close(std::exchange(heldLock, -1));
        EXPECT_EQ(filesBelow(mine), (std::vector<fs::path>{"lock", "model", "part"}));
        for (const char* name : {"lock", "model", "part"}) EXPECT_EQ(readFile(mine / name), "mine") << name;
        // No case may report waiting for another preparation: their lock is refused or never
        // reached, never waited on.
        EXPECT_EQ(said.find("Another preparation"), std::string::npos) << said;
        if (c.refused) {
            EXPECT_FALSE(result);
            EXPECT_NE(said.find("the model cache is chosen with QUORIX_EXT_MODEL_CACHE_DIR"), std::string::npos) << said;
        } else {
            EXPECT_TRUE(result) << said;
            EXPECT_EQ(readFile(manager.model_file), fixture.model);
        }
    }
}

// The lock file is the writer's alone (0600), the one left readable made so too: another user
// cannot open the lock file an earlier preparation left, to hold the next one. An earlier
// version's lock file, which another user may have opened while it was readable and may hold,
// locks nothing: the preparation that must rebuild does not wait for it.
TEST_F(Preparation, AnotherUserCannotOpenTheLockFileAnEarlierPreparationLeft) {
    if (!runsAsRoot()) GTEST_SKIP() << "another user needs root";
    // A one-second wait keeps the case where they hold the lock short.
    const EnvOverride briefWait{"QUORIX_EXT_MODEL_LOCK_WAIT", "1"};
    // The temporary root is opened to reading so another user could reach the lock file if its own
    // mode let them.
    fs::permissions(fixture.root(), fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                                        fs::perms::others_exec, fs::perm_options::add);
    fixture.writeChunks(manager.package_chunks_dir);
    const fs::path lock = manager.cache_dir / kLockName;
    const auto readableByAll =
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
    const struct {
        const char* name;
        std::function<fs::path()> leave;  // the lock file left, which they then try to hold
        bool theyHoldIt;
    } cases[] = {
        {"the lock file of a preparation",
         [&] {
             // After a normal preparation the lock file left behind is the writer's alone.
             prepare();
             EXPECT_TRUE(result);
             return lock;
         },
         false},
        {"a lock file left readable by all",
         [&] {
             // The lock file is opened to all, then a second preparation runs; it must close the
             // file to others again before the other user tries it.
             prepare();
             fs::permissions(lock, readableByAll);
             fs::remove(manager.model_file);
             prepare();
             EXPECT_TRUE(result);
             return lock;
         },
         false},
        {"an earlier version's lock file, readable by all, that they opened first",
         [&] {
             // A lock file under an earlier name, readable by all, which the other user can open
             // and hold; it must not stop the preparation.
             const fs::path earlier = manager.cache_dir / "layersegmodel.lock";
             writeFile(earlier, "");
             fs::permissions(earlier, readableByAll);
             return earlier;
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(fixture.cacheRoot());
        const fs::path left = c.leave();
        fs::remove(manager.model_file);
        StoppedLockHolder theirs(left.string(), true);
        // stopped() tells whether the other user could open and lock the file left; only the
        // earlier name allows it.
        EXPECT_EQ(theirs.stopped(), c.theyHoldIt) << "another user opened and locked the lock file";
        std::vector<std::string> lines;
        try {
            lines = prepare();
        } catch (const fx::PreparationInProgress& e) {
            lines.push_back(e.what());
        }
        expectModelReady();
        for (const std::string& line : lines) EXPECT_EQ(line.find("Another preparation"), std::string::npos) << line;
    }
}

// A model put in place while the preparation waits for the lock is judged once the lock is
// free, on the descriptor it is verified through, as one there before would be: another user's,
// and any other user's in a cache folder others may write (sticky or not), is refused, and so is
// their model that others may change in a folder that is not theirs; one of
// the writer's own that others may change (write permission beyond its owner's, another name) is
// never served as it stands, but replaced by a fresh file only its owner may write, whose
// verified bytes are then served.
TEST_F(Preparation, AModelOfAnotherUsersPutInPlaceDuringTheWaitIsRefused) {
    if (!runsAsRoot()) GTEST_SKIP() << "another user's model needs root";
    fs::create_directories(fixture.packageRoot() / "utils");
    // The host loads the library from the package's utils folder, so the built one is copied
    // there.
    fs::copy_file(fs::path(OCULANE_BUILD_DIR) / "package/quorix_ext_oculane/utils/libfardelix.so",
                  fixture.packageRoot() / "utils" / "libfardelix.so");
    fixture.writeChunks(manager.package_chunks_dir);
    const fs::path linked = fixture.root() / "linked.enc";
    const auto theirs = [&] {
        writeFile(manager.model_file, fixture.model);
        ASSERT_EQ(::chown(manager.model_file.c_str(), kNobody, kNobody), 0);
    };
    const auto sticky = fs::perms::all | fs::perms::sticky_bit;
    const auto groupOnly = fs::perms::owner_all | fs::perms::group_all;
    const auto rootsAlone = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec;
    const struct {
        const char* name;
        fs::perms folder;  // the cache folder's
        gid_t folderGroup;
        std::function<void()> plant;
        bool served;  // replaced by a file of the writer's alone and served, else refused
        // The default reason for the refused cases; the mode-664 case overrides it.
        std::string refusal = "belongs to another user in the shared folder";
    } cases[] = {
        {"a model of theirs", sticky, 0, theirs, false},
        {"a model of theirs, mode 664, in a folder that is not theirs", rootsAlone, 0,
         [&] {
             theirs();
             fs::permissions(manager.model_file, fs::perms::group_write, fs::perm_options::add);
         },
         false, "it belongs to another user, and users besides its owner may write it"},
        {"a model of root's, mode 666, hard-linked in by them", sticky, 0,
         [&] {
             writeFile(linked, fixture.model);
             fs::permissions(linked, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                         fs::perms::group_write | fs::perms::others_read | fs::perms::others_write);
             fs::create_hard_link(linked, manager.model_file);
         },
         true},
        {"a model of root's own, mode 664", sticky, 0,
         [&] {
             writeFile(manager.model_file, fixture.model);
             fs::permissions(manager.model_file, fs::perms::group_write, fs::perm_options::add);
         },
         true},
        {"a model of theirs in a folder all may write, not sticky", fs::perms::all, 0, theirs, false},
        {"a model of a group member's in a folder the group may write", groupOnly, kNobody, theirs, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(fixture.cacheRoot());
        fs::remove(linked);
        fs::create_directories(manager.cache_dir);
        // The cache folder belongs to root with the case's group, so the group-only case lets that
        // group write it.
        ASSERT_EQ(::chown(manager.cache_dir.c_str(), 0, c.folderGroup), 0);
        fs::permissions(manager.cache_dir, c.folder);
        // A stopped process holds the cache's lock, so the host starts and then waits.
        StoppedLockHolder holder((manager.cache_dir / kLockName).string());
        ASSERT_TRUE(holder.stopped());
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUORIX_EXT_MODEL_CACHE_DIR", QString::fromStdString(fixture.cacheRoot().string()));
        env.insert("QUORIX_EXT_MODEL_LOCK_WAIT", "30");
        host.setProcessEnvironment(env);
        host.start(QString(OCULANE_BUILD_DIR) + "/host/bin/quorix-host",
                   {"--prepare-model", "--package", QString::fromStdString(fixture.packageRoot().string())});
        QByteArray out;
        while (!out.contains("waiting at most") && host.waitForReadyRead(30000)) out += host.readAllStandardOutput();
        ASSERT_TRUE(out.contains("waiting at most")) << out.toStdString();

        c.plant();
        struct stat planted {};
        // The planted file's inode is kept to tell later whether the host replaced the file or
        // kept it.
        ASSERT_EQ(::stat(manager.model_file.c_str(), &planted), 0);
        // Killing the holder frees the lock, and the host goes on to judge the planted model.
        holder.kill();
        ASSERT_TRUE(host.waitForFinished(60000));
        out += host.readAllStandardOutput();
        const std::string err = host.readAllStandardError().toStdString();
        struct stat model {};
        ASSERT_EQ(::stat(manager.model_file.c_str(), &model), 0);
        if (c.served) {
            EXPECT_EQ(host.exitCode(), 0) << out.toStdString() << err;
            // A served model must be a new file, with no group or other write bit (mask 0022), one
            // link, and the verified bytes.
            EXPECT_NE(model.st_ino, planted.st_ino) << "served as it stood";
            EXPECT_EQ(model.st_mode & 0022, 0u) << "others may write the model served";
            EXPECT_EQ(model.st_nlink, 1u);
            EXPECT_TRUE(readFile(manager.model_file) == fixture.model) << "the model served is not the one verified";
        } else {
            // A refused model makes the host end with code 1 and give the reason on standard
            // error, leaving their file, same inode and owner, as it was.
            EXPECT_EQ(host.exitCode(), 1) << "their model was served: " << out.toStdString();
            EXPECT_NE(err.find(c.refusal), std::string::npos) << err;
            EXPECT_EQ(model.st_ino, planted.st_ino);
            EXPECT_EQ(model.st_uid, kNobody) << "their file is left to them";
        }
    }
}

// ---- concurrent preparations ---------------------------------------------------------------

TEST_F(Preparation, TwoThreadsEndWithOneVerifiedModelAndOneDownload) {
    serveChunks();
    std::optional<fs::path> first, second;
    capturedStdout([&] {
        std::thread a([&] { first = manager.get_model_file_path(); });
        // The second thread uses its own manager object with the same roots, so the two can only
        // exclude each other through the class lock and the cache's lock file.
        std::thread b([&] { second = ModelFileManager(fixture.packageRoot(), fixture.cacheRoot()).get_model_file_path(); });
        a.join();
        b.join();
    });
    EXPECT_EQ(first, manager.model_file);
    EXPECT_EQ(second, manager.model_file);
    expectModelFile();
    // The chunks were requested once, in order: the thread that came second found the model ready.
    EXPECT_EQ(server.paths(), chunkPaths());
}

TEST_F(Preparation, TwoProcessesSharingACacheTakeTurns) {
    // Slow answers, so that the two processes overlap.
    for (std::size_t i = 0; i < fixture.chunks.size(); ++i) {
        Route route = served(fixture.chunks[i].bytes);
        // 30 ms per answer keeps the first process busy long enough for the second to meet its
        // lock.
        route.delay_ms = 30;
        server.route(chunkPaths()[i], route);
    }
    QProcess processes[2];
    for (QProcess& process : processes) {
        process.setProcessChannelMode(QProcess::MergedChannels);
        // Each process runs the helper with the package and cache roots; the helper prints the
        // model path and exits 0 on success.
        process.start(FARDELIX_PREPARE_HELPER, {QString::fromStdString(fixture.packageRoot().string()),
                                                QString::fromStdString(fixture.cacheRoot().string())});
    }
    for (QProcess& process : processes) {
        ASSERT_TRUE(process.waitForFinished(60000));
        const QString out = QString::fromUtf8(process.readAll());
        EXPECT_EQ(process.exitCode(), 0) << out.toStdString();
        EXPECT_TRUE(out.endsWith(QString::fromStdString(manager.model_file.string()) + "\n")) << out.toStdString();
    }
    expectModelFile();
    // One request per chunk across both processes: the second found the model built.
    EXPECT_EQ(server.paths(), chunkPaths()) << "the second process found the model ready";
    // The cache folder holds the three chunks, the model and the lock file, five files.
    EXPECT_EQ(filesBelow(manager.cache_dir).size(), fixture.chunks.size() + 2) << "chunks, model file and lock only";
}

// ---- waiting for another preparation -------------------------------------------------------

// A stopped process holds the cache's lock: a second preparation says once that it waits and
// for how long at most, waits as long as the setting says, then fails saying why; when the
// holder dies, the system releases its lock.
TEST_F(Preparation, ASecondPreparationBehindAStoppedHolderEndsWithinItsBound) {
    fixture.writeChunks(manager.package_chunks_dir);
    fs::create_directories(manager.cache_dir);
    // The stopped holder keeps the cache's lock for as long as it lives.
    StoppedLockHolder holder((manager.cache_dir / kLockName).string());
    ASSERT_TRUE(holder.stopped());
    const EnvOverride wait("QUORIX_EXT_MODEL_LOCK_WAIT", "1");
    const auto started = std::chrono::steady_clock::now();
    std::string message;
    const std::vector<std::string> lines = outputLines([&] {
        try {
            manager.get_model_file_path();
        } catch (const fx::PreparationInProgress& e) {
            message = e.what();
        }
    });
    const auto waited = std::chrono::steady_clock::now() - started;
    // The waiting notice must appear exactly once, naming the bound and the cache.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Another preparation of the model is in progress: waiting at most 1 s for its cache " +
                             manager.cache_dir.string() + " to be free..."),
              1);
    EXPECT_EQ(message, "Another preparation of the model is in progress: its cache " + manager.cache_dir.string() +
                           " stayed locked for 1 s. Try again when it has finished.");
    // The wait lasted at least the one second configured and ended well before 30 s.
    EXPECT_GE(waited, std::chrono::seconds(1)) << "it waited for the other preparation";
    EXPECT_LT(waited, std::chrono::seconds(30)) << "it ended after its bound";
    EXPECT_FALSE(manager.is_model_ready()) << "never raced the holder";

    // Killing the holder releases its lock, and the next call builds the model.
    holder.kill();
    std::optional<fs::path> path;
    capturedStdout([&] { path = manager.get_model_file_path(); });
    EXPECT_EQ(path, manager.model_file);
    expectModelFile();
}

// A preparation on another thread of this process is waited for within the same bound.
TEST_F(Preparation, APreparationOnAnotherThreadIsWaitedForWithinTheBound) {
    fixture.writeChunks(manager.package_chunks_dir);
    BusyPreparation busy([] { ModelFileManager::_lock.lock(); }, [] { ModelFileManager::_lock.unlock(); });
    // The second argument bounds the wait at 200 ms; the class lock is held elsewhere the whole
    // time, so the call must throw.
    EXPECT_THROW(manager.get_model_file_path(true, std::chrono::milliseconds(200)), fx::PreparationInProgress);
    EXPECT_TRUE(busy.stillHeld()) << "it gave up while the other preparation was at work";
    EXPECT_FALSE(manager.is_model_ready());
}

// The host's command behind a stopped holder: it says that it waits, then ends with code 1 and
// the reason.
TEST_F(Preparation, TheHostsCommandBehindAStoppedHolderEndsWithCode1AndSaysWhy) {
    fs::create_directories(fixture.packageRoot() / "utils");
    fs::copy_file(fs::path(OCULANE_BUILD_DIR) / "package/quorix_ext_oculane/utils/libfardelix.so",
                  fixture.packageRoot() / "utils" / "libfardelix.so");
    fixture.writeChunks(manager.package_chunks_dir);
    fs::create_directories(manager.cache_dir);
    StoppedLockHolder holder((manager.cache_dir / kLockName).string());
    ASSERT_TRUE(holder.stopped());
    ChildOptions options;
    options.timeout = std::chrono::seconds(60);
    // The host runs with the cache chosen and a one-second wait; the 60 s timeout keeps a hang
    // from stalling the suite.
    const ChildResult run = runProgram(OCULANE_BUILD_DIR "/host/bin/quorix-host",
                                       {"--prepare-model", "--package", fixture.packageRoot().string()},
                                       {"QUORIX_EXT_MODEL_CACHE_DIR=" + fixture.cacheRoot().string(),
                                        "QUORIX_EXT_MODEL_LOCK_WAIT=1"},
                                       options);
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    // The waiting notice goes to standard output and the reason for failing to standard error.
    EXPECT_NE(run.out.find("waiting at most 1 s for its cache " + manager.cache_dir.string()), std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("Another preparation of the model is in progress"), std::string::npos) << run.err;
    EXPECT_FALSE(manager.is_model_ready());
}

// ---- the host's command ----------------------------------------------------------------------

TEST_F(Preparation, TheHostPreparesTheModelOfAPackageAndSaysWhenThereIsNone) {
    fs::create_directories(fixture.packageRoot() / "utils");
    fs::copy_file(fs::path(OCULANE_BUILD_DIR) / "package/quorix_ext_oculane/utils/libfardelix.so",
                  fixture.packageRoot() / "utils" / "libfardelix.so");
    fixture.writeChunks(manager.package_chunks_dir);
    const auto runHost = [&](QString& out, QString& err) {
        QProcess host;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QUORIX_EXT_MODEL_CACHE_DIR", QString::fromStdString(fixture.cacheRoot().string()));
        host.setProcessEnvironment(env);
        host.start(QString(OCULANE_BUILD_DIR) + "/host/bin/quorix-host",
                   {"--prepare-model", "--package", QString::fromStdString(fixture.packageRoot().string())});
        EXPECT_TRUE(host.waitForFinished(60000));
        out = QString::fromUtf8(host.readAllStandardOutput());
        err = QString::fromUtf8(host.readAllStandardError());
        return host.exitCode();
    };
    QString out, err;
    EXPECT_EQ(runHost(out, err), 0) << err.toStdString();
    // On success the host's last output line is the model path.
    EXPECT_TRUE(out.endsWith(QString::fromStdString(manager.model_file.string()) + "\n")) << out.toStdString();
    EXPECT_EQ(readFile(manager.model_file), fixture.model);

    // Without metadata there is no model: the host exits 1, saying so on both streams.
    fs::remove(manager.metadata_file);
    EXPECT_EQ(runHost(out, err), 1);
    EXPECT_TRUE(out.contains("Error: Metadata file not found: ")) << out.toStdString();
    EXPECT_TRUE(err.contains("no model file is available")) << err.toStdString();
}
