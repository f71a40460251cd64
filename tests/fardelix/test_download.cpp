// The cache root, the download address and the streamed download with its progress lines.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <utility>

#include "ChildProcess.h"
#include "HeldSystemCalls.h"
#include "LoopbackServer.h"
#include "ModelFixture.h"
#include "fardelix_detail.h"

namespace fx = oculane::fardelix;
using namespace oculane::testing;

namespace {

// Progress lines print a byte count divided by 1048576, so sizes built from this constant show as
// whole or half values such as 1.0 and 1.5.
constexpr std::int64_t MiB = 1048576;

// Returns what the download printed; an exception from _download_file passes through once the
// capture has ended, since capturedStdout rethrows it.
std::string download(const std::string& url, const fs::path& dest, const std::string& description = "file") {
    return capturedStdout([&] { fx::_download_file(url, dest, description); });
}

}  // namespace

// ---- progress lines ------------------------------------------------------------------------

TEST(ReportProgress, WritesTheExactLine) {
    // Each case is printed alone and compared byte for byte: a line starts with '\r' so it
    // overwrites the last one and gets '\n' only once done reaches or passes total; with total 0
    // only the megabytes done appear. For {MiB, 2 * MiB}: 1048576 / 1048576 gives 1.0, 2097152
    // gives 2.0, and 100 * 1048576 / 2097152 gives 50, printed as " 50%".
    const struct {
        std::int64_t done, total;
        std::string expected;
    } cases[] = {
        {MiB, 2 * MiB, "\r  f:     1.0 /     2.0 MB ( 50%)"},
        {2 * MiB, 2 * MiB, "\r  f:     2.0 /     2.0 MB (100%)\n"},
        {3 * MiB, 2 * MiB, "\r  f:     3.0 /     2.0 MB (150%)\n"},
        {MiB + MiB / 2, 0, "\r  f:     1.5 MB"},
        {0, 0, "\r  f:     0.0 MB"},
        // Counts past 2^31 (and done * 100 past 2^32) keep their value.
        {30000 * MiB, 40000 * MiB, "\r  f: 30000.0 / 40000.0 MB ( 75%)"},
    };
    // The done and total values are streamed with a failing expectation, so the case that broke is
    // named.
    for (const auto& c : cases)
        EXPECT_EQ(capturedStdout([&] { fx::_report_progress("f", c.done, c.total); }), c.expected)
            << c.done << " of " << c.total;
}

TEST(DownloadProgress, ThrottlesToFivePointsAndClosesASizedTransfer) {
    // The first case traced: 6 of 100 bytes prints 6 %; 4 more reach 10 %, only 4 points past the
    // last line, so nothing; 1 more reaches 11 %, 5 points past, so a line; finish repeats 11 %
    // since it is below 100. Without a size, lines come whenever 20 MiB or more arrived since the
    // last one: at 10, 19, 21 (line), 31, 41 (line) MiB.
    const struct {
        std::int64_t total;
        std::vector<std::int64_t> blocks;
        std::vector<std::string> expected;  // the lines, "\r  d: " and the line end left out
    } cases[] = {
        // 6 %, then 10 % (less than five points more: no line), then 11 %.
        {100, {6, 4, 1}, {"    0.0 /     0.0 MB (  6%)", "    0.0 /     0.0 MB ( 11%)", "    0.0 /     0.0 MB ( 11%)"}},
        // The whole file in one block: one line at 100 % and nothing from the finish.
        {2 * MiB, {2 * MiB}, {"    2.0 /     2.0 MB (100%)"}},
        // A body that ends short: the finish adds a line below 100 %.
        {10 * MiB, {MiB, MiB}, {"    1.0 /    10.0 MB ( 10%)", "    2.0 /    10.0 MB ( 20%)", "    2.0 /    10.0 MB ( 20%)"}},
        // No announced size: one line per 20 MiB, and none from the finish.
        {0, {10 * MiB, 9 * MiB, 2 * MiB, 10 * MiB, 10 * MiB}, {"   21.0 MB", "   41.0 MB"}},
        {0, {MiB}, {}},
    };
    for (const auto& c : cases) {
        const std::string out = capturedStdout([&] {
            fx::DownloadProgress progress("d", c.total);
            for (const std::int64_t block : c.blocks) progress.add(block);
            progress.finish();
        });
        std::vector<std::string> lines;
        std::size_t at = 0;
        // The 6 skipped is the length of the marker "\r  d: "; a line ends at the next '\r' or
        // '\n', so a line without its own end still stops where the next begins.
        while ((at = out.find("\r  d: ", at)) != std::string::npos) {
            at += 6;
            const std::size_t end = out.find_first_of("\r\n", at);
            lines.push_back(out.substr(at, end == std::string::npos ? std::string::npos : end - at));
        }
        EXPECT_EQ(lines, c.expected) << "total " << c.total;
    }
}

// ---- streamed download --------------------------------------------------------------------

class DownloadFile : public ::testing::Test {
protected:
    // ModelFixture{0} supplies only a temporary directory; dest lies two folders that do not exist
    // yet below it, so each download must create them, and part is the sibling name the tests
    // expect a download to leave or remove.
    LoopbackServer server;
    ModelFixture fixture{0};
    fs::path dest = fixture.root() / "sub" / "dir" / "target.bin";
    fs::path part = fixture.root() / "sub" / "dir" / "target.bin.part";
};

TEST_F(DownloadFile, StreamsASizedBodyIntoPlaceWithProgressAndTheUserAgent) {
    const std::string body = pseudoRandomBytes(3 * MiB, 7);
    server.route("/m/a", served(body));
    const std::string out = download(server.url("/m/a"), dest, "a");

    EXPECT_EQ(readFile(dest), body);
    EXPECT_FALSE(fs::exists(part));
    // Output must begin with the heading naming the address and end with exactly the 100 % line
    // and its '\n'.
    const std::string first = "Downloading a: " + server.url("/m/a") + "\n";
    ASSERT_EQ(out.substr(0, first.size()), first);
    const std::string last = "\r  a:     3.0 /     3.0 MB (100%)\n";
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
    // The first "(100%)" must be the one in the last line, so no earlier line reached 100 % and
    // finish added none.
    EXPECT_EQ(out.find("(100%)"), out.size() - last.size() + last.find("(100%)")) << "one line at 100 %";
    ASSERT_EQ(server.requests().size(), 1u);
    // Exactly one request was made, and it carried the user agent the download sends.
    EXPECT_EQ(server.requests()[0].user_agent, "quorix-ext-oculane");
}

TEST_F(DownloadFile, FollowsARedirectAndReplacesAnEarlierFile) {
    // An earlier dest shows the download replaces it; paths() then shows the redirect and its
    // target requested in that order.
    writeFile(dest, "old");
    server.route("/moved", redirectTo(server.url("/real")));
    server.route("/real", served("new content"));
    download(server.url("/moved"), dest);
    EXPECT_EQ(readFile(dest), "new content");
    EXPECT_FALSE(fs::exists(part));
    EXPECT_EQ(server.paths(), (std::vector<std::string>{"/moved", "/real"}));
}

TEST_F(DownloadFile, WithoutAnnouncedSizeWritesALineEveryTwentyMegabytesAndNoLineEnd) {
    server.route("/small", served("tiny", Route::Body::Unsized));
    server.route("/empty", served(""));
    server.route("/big", served(std::string(21 * MiB, 'x'), Route::Body::Unsized));
    // Content-Length 0 counts as no size.
    EXPECT_EQ(download(server.url("/small"), dest), "Downloading file: " + server.url("/small") + "\n");
    EXPECT_EQ(readFile(dest), "tiny");
    EXPECT_EQ(download(server.url("/empty"), dest), "Downloading file: " + server.url("/empty") + "\n");
    EXPECT_TRUE(fs::exists(dest));
    EXPECT_EQ(fs::file_size(dest), 0u);

    // 21 MiB without a size crosses the 20 MiB step once, so the progress is one line reading 21.0
    // MB, with no '\n' since an unknown total is never reached.
    const std::string out = download(server.url("/big"), dest, "big");
    EXPECT_EQ(fs::file_size(dest), 21u * MiB);
    const std::string progress = out.substr(out.find('\n') + 1);
    // rfind at position 0 is a starts-with test: the line must show a count beginning with 2.
    EXPECT_EQ(progress.rfind("\r  big:    2", 0), 0u) << progress;
    EXPECT_EQ(progress.find('\r', 1), std::string::npos) << "a single line";
    EXPECT_EQ(progress.back(), 'B') << "no line end";
}

TEST_F(DownloadFile, ABodyShorterThanAnnouncedIsMovedIntoPlaceAfterALineBelowOneHundred) {
    // 4 MiB is announced and 1 MiB sent before the connection closes: the file is still moved into
    // place, and the last line shows 25 % without a line end.
    server.route("/short", cutShort(std::string(MiB, 's'), 4 * MiB));
    const std::string out = download(server.url("/short"), dest);
    EXPECT_EQ(fs::file_size(dest), static_cast<std::uintmax_t>(MiB));
    EXPECT_FALSE(fs::exists(part));
    const std::string last = "\r  file:     1.0 /     4.0 MB ( 25%)";
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
}

TEST_F(DownloadFile, ABodyClosedBeforeItsFirstByteIsAShortBodyToo) {
    // The connection closes before any byte: handled as a short body, giving an empty file and a
    // last line at 0 %.
    server.route("/nothing-sent", cutShort("", 4 * MiB));
    const std::string out = download(server.url("/nothing-sent"), dest);
    EXPECT_TRUE(fs::exists(dest));
    EXPECT_EQ(fs::file_size(dest), 0u);
    EXPECT_FALSE(fs::exists(part));
    const std::string last = "\r  file:     0.0 /     4.0 MB (  0%)";
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
}

TEST_F(DownloadFile, FailuresLeaveNoPartialFileAndKeepAnEarlierOne) {
    server.route("/cut", served(std::string(300000, 'c'), Route::Body::CutChunked));
    // A 404 leaves nothing, with or without an earlier dest; a chunked body cut before its last
    // chunk throws, removing the .part unless an earlier dest exists, where the .part is kept
    // beside it.
    const struct {
        const char* path;
        bool earlier;
        bool part_stays;
    } cases[] = {
        {"/missing", false, false},
        {"/missing", true, false},  // refused before any byte is written
        {"/cut", false, false},
        {"/cut", true, true},  // the interrupted body stays beside the untouched file
    };
    for (const auto& c : cases) {
        // Each case starts from an empty folder, so a file left by one case cannot decide the
        // next.
        fs::remove_all(dest.parent_path());
        if (c.earlier) writeFile(dest, "earlier");
        EXPECT_THROW(download(server.url(c.path), dest), std::exception) << c.path;
        EXPECT_EQ(fs::exists(dest), c.earlier) << c.path;
        if (c.earlier) {
            EXPECT_EQ(readFile(dest), "earlier");
        }
        EXPECT_EQ(fs::exists(part), c.part_stays) << c.path << " earlier " << c.earlier;
    }
}

// A ".part" put in place between the judgement of its name and its opening (the download held at
// the opening) is written only where it is the writer's own leftover, which is replaced as any
// earlier one is; another user's is refused, never written into, and the download not reported
// done.
TEST_F(DownloadFile, APartPutInPlaceBeforeItIsOpenedIsWrittenOnlyWhereItIsTheWritersOwn) {
    server.route("/m/a", served("new content"));
    const struct {
        const char* name;
        uid_t owner;
    } cases[] = {{"the writer's own", ::geteuid()}, {"another user's", kNobody}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // GTEST_SKIP ends the whole test, so the writer's own case comes first and always runs;
        // chown to another user needs root.
        if (c.owner != ::geteuid() && !runsAsRoot()) GTEST_SKIP() << "another user's file needs root";
        fs::remove_all(dest.parent_path());
        fs::create_directories(dest.parent_path());
        bool planted = false;
        std::string said = "done";
        capturedStdout([&] {
            // While the download is held at the opening, the callback plants the .part;
            // std::exchange returns the earlier flag, so only the first held call plants it and
            // later ones leave it.
            ASSERT_TRUE(runHeldAtSystemCalls(
                {{SYS_openat, 2, O_CREAT}},
                [&] {
                    try {
                        fx::_download_file(server.url("/m/a"), dest);
                    } catch (const std::exception& e) {
                        said = e.what();
                    }
                },
                [&](long) {
                    if (std::exchange(planted, true)) return;
                    writeFile(part, "planted");
                    // For the own case this chown keeps the current user as owner; for the other
                    // it hands the file to the second uid.
                    ASSERT_EQ(::chown(part.c_str(), c.owner, c.owner), 0);
                }));
        });
        ASSERT_TRUE(planted);
        // The writer's own leftover is replaced as any earlier file is; another user's stays with
        // its planted bytes, and no dest appears.
        if (c.owner == ::geteuid()) {
            EXPECT_EQ(said, "done");
            EXPECT_EQ(readFile(dest), "new content");
            EXPECT_FALSE(fs::exists(part));
        } else {
            EXPECT_EQ(said, "cannot write " + part.string() + ": it belongs to another user; write into a folder of your own; "
                            "the model cache is chosen with QUORIX_EXT_MODEL_CACHE_DIR");
            EXPECT_EQ(readFile(part), "planted");
            EXPECT_FALSE(fs::exists(dest));
        }
    }
}

// No route exists for /nothing; the error text must carry the status code and its reason phrase.
TEST_F(DownloadFile, ReportsTheHttpStatus) {
    try {
        download(server.url("/nothing"), dest);
        FAIL() << "no error";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "HTTP Error 404: Not Found");
    }
}

// An address that is not a web address is refused, so the local file is never copied into dest.
TEST_F(DownloadFile, FetchesOnlyWebAddresses) {
    writeFile(fixture.root() / "secret", "secret");
    EXPECT_THROW(download("file://" + (fixture.root() / "secret").string(), dest), std::exception);
    EXPECT_FALSE(fs::exists(dest));
}

// ---- where the chunks come from -------------------------------------------------------------

TEST(ResolveModelDownloadUrl, EnvironmentThenManifestThenBuiltIn) {
    ModelFixture fixture(0);
    const fs::path root = fixture.root();
    const auto manifest = [&](const std::string& text) { writeFile(root / "extension.json", text); };
    const std::string builtIn = fx::DEFAULT_MODEL_DOWNLOAD_URL;
    // The variable wins once trimmed of blanks, and blanks alone mean no address rather than a
    // fallback; an empty variable counts as unset. A manifest value is trimmed too, blanks giving
    // no address; a manifest that is missing, unparsable, or has no usable string value gives the
    // built-in address.
    const struct {
        std::optional<std::string> env;
        std::optional<std::string> manifest;  // nothing: no manifest
        std::string expected;
    } cases[] = {
        {"  https://env.example/m/ \t", R"({"model_download_url": "https://manifest.example"})", "https://env.example/m/"},
        {"   ", R"({"model_download_url": "https://manifest.example"})", ""},
        {"", R"({"model_download_url": " https://manifest.example/x/ "})", "https://manifest.example/x/"},
        {std::nullopt, R"({"model_download_url": "  "})", ""},
        {std::nullopt, std::nullopt, builtIn},
        {std::nullopt, "{not json", builtIn},
        {std::nullopt, "{\"model_download_url\": \"\xff\xfe\"}", builtIn},
        {std::nullopt, R"({"other": 1})", builtIn},
        {std::nullopt, R"({"model_download_url": ""})", builtIn},
        {std::nullopt, R"({"model_download_url": null})", builtIn},
        {std::nullopt, R"({"model_download_url": false})", builtIn},
        {std::nullopt, R"({"model_download_url": 0})", builtIn},
    };
    for (const auto& c : cases) {
        // The manifest is removed before each case, so one case's file never serves the next.
        fs::remove(root / "extension.json");
        if (c.manifest) manifest(*c.manifest);
        const EnvOverride env("QUORIX_EXT_MODEL_URL", c.env);
        std::string url;
        // Resolution prints nothing in any case.
        EXPECT_EQ(capturedStdout([&] { url = fx::_resolve_model_download_url(root); }), "");
        EXPECT_EQ(url, c.expected) << (c.manifest ? *c.manifest : "no manifest");
    }
}

// A folder named extension.json counts as no manifest, whereas a manifest that parses as an array
// throws.
TEST(ResolveModelDownloadUrl, ADirectoryIsNoManifestAndAnArrayIsAnError) {
    ModelFixture fixture(0);
    const EnvOverride env("QUORIX_EXT_MODEL_URL", std::nullopt);
    fs::create_directories(fixture.root() / "extension.json");
    EXPECT_EQ(fx::_resolve_model_download_url(fixture.root()), fx::DEFAULT_MODEL_DOWNLOAD_URL);
    fs::remove(fixture.root() / "extension.json");
    writeFile(fixture.root() / "extension.json", R"(["https://x"])");
    EXPECT_THROW(fx::_resolve_model_download_url(fixture.root()), std::runtime_error);
}

TEST(ResolveModelDownloadUrl, BuiltInAddressIsHttpsAndEndsWithPackageAndModel) {
    EXPECT_EQ(fx::DEFAULT_MODEL_DOWNLOAD_URL.rfind("https://", 0), 0u);
    const std::string tail = "/quorix_ext_oculane/layersegmodel";
    EXPECT_EQ(fx::DEFAULT_MODEL_DOWNLOAD_URL.substr(fx::DEFAULT_MODEL_DOWNLOAD_URL.size() - tail.size()), tail);
}

TEST(UserModelCacheDir, FollowsTheEnvironmentAndExpandsOnlyTheTilde) {
    ModelFixture fixture(0);
    const std::string home = fixture.root().string();
    // HOME points into the temporary directory so the standard path and the tilde expansion are
    // known in advance.
    const EnvOverride homeEnv("HOME", home);
    const std::string standard = home + "/.quorix/extensions/quorix_ext_oculane";
    // Unset or empty gives the standard folder below HOME; only a leading tilde is expanded;
    // unlike the address, blanks are kept as given, and a relative path stays relative.
    const struct {
        std::optional<std::string> value;
        std::string expected;
    } cases[] = {
        {std::nullopt, standard},
        {"", standard},
        {"~/models", home + "/models"},
        {"~", home},
        {" /tmp/with blanks ", " /tmp/with blanks "},
        {"relative/cache", "relative/cache"},
    };
    for (const auto& c : cases) {
        const EnvOverride env("QUORIX_EXT_MODEL_CACHE_DIR", c.value);
        EXPECT_EQ(fx::_user_model_cache_dir().string(), c.expected);
    }
}

// ---- how long a preparation waits for another one ---------------------------------------------

TEST(ResolveModelLockWait, EnvironmentThenManifestThenDefaultInSeconds) {
    ModelFixture fixture(0);
    const fs::path root = fixture.root();
    using std::chrono::milliseconds;
    const milliseconds fallback = fx::DEFAULT_MODEL_LOCK_WAIT;
    // The built-in wait is at most two minutes.
    EXPECT_LE(fallback, std::chrono::seconds(120));
    // The variable is read in seconds, trimmed and possibly fractional: " 7 " gives 7000 ms,
    // "0.25" 250 ms, and 0 is allowed. A variable that is not a number or is negative passes to
    // the manifest, whose value may be a number or text such as "2.5"; a negative, null, boolean
    // or huge manifest value, or no usable manifest, gives the built-in wait.
    const struct {
        std::optional<std::string> env;
        std::optional<std::string> manifest;  // nothing: no manifest
        milliseconds expected;
    } cases[] = {
        {" 7 ", R"({"model_lock_wait": 30})", milliseconds(7000)},
        {"0.25", std::nullopt, milliseconds(250)},
        {"0", R"({"model_lock_wait": 30})", milliseconds(0)},
        {"soon", R"({"model_lock_wait": 30})", milliseconds(30000)},
        {"-1", R"({"model_lock_wait": "2.5"})", milliseconds(2500)},
        {"", R"({"model_lock_wait": 0})", milliseconds(0)},
        {std::nullopt, R"({"model_lock_wait": -3})", fallback},
        {std::nullopt, R"({"model_lock_wait": null})", fallback},
        {std::nullopt, R"({"model_lock_wait": true})", fallback},
        {std::nullopt, R"({"model_lock_wait": 1e300})", fallback},
        {std::nullopt, R"({"other": 1})", fallback},
        {std::nullopt, R"(["model_lock_wait"])", fallback},
        {std::nullopt, "{not json", fallback},
        {std::nullopt, std::nullopt, fallback},
    };
    for (const auto& c : cases) {
        fs::remove(root / "extension.json");
        if (c.manifest) writeFile(root / "extension.json", *c.manifest);
        const EnvOverride env("QUORIX_EXT_MODEL_LOCK_WAIT", c.env);
        EXPECT_EQ(fx::_resolve_model_lock_wait(root), c.expected)
            << (c.env ? *c.env : "no variable") << ", " << (c.manifest ? *c.manifest : "no manifest");
    }
}
