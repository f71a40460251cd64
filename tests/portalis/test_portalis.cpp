/*
 * Tests of the extension's entry point: its metadata and widget creation, the module set-up's
 * warnings and bindings, and the Portalis operations run over the fixture's fake bindings. Each
 * case captures the log and compares the Portalis category's lines word for word, so message text
 * and order are part of what is tested. The PortalisTest cases pick devices through devices_, the
 * full model through fullModelPath_ and loader behaviour through fakeState(), then check what the
 * fakes recorded.
 */
#include <QTemporaryDir>

#include "LogCapture.h"
#include "Oculane.h"
#include "OnnxProvider.h"
#include "PortalisFixture.h"

using namespace oculane;
using oculane::testing::LogCapture;
using oculane::testing::PortalisTest;

namespace {
// Only lines of this category are compared with the expected messages.
constexpr const char* kCategory = "quorix_ext_oculane.Portalis";
const DeviceRecord kCpu{-1, "CPU", "CPUExecutionProvider"};
const DeviceRecord kGpu0{0, "GPU", "CUDAExecutionProvider"};
}  // namespace

TEST(OculaneExtension, ReportsItsMetadataAndOffersANewMainWindowEachTime) {
    // Forces set-up now, before LogCapture starts, so the constructor's line is the only one
    // expected below.
    portalis::moduleBindings();  // the module's set-up has its own lines
    LogCapture log;
    OculaneExtension extension;
    EXPECT_EQ(log.messages(kCategory), std::vector<std::string>{"[Oculane] Extension initialized with ID: " + extension.id});
    EXPECT_EQ(extension.extension_name, "Oculane");
    // Two rounds show the getters give the same text on repeated calls.
    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(extension.get_version(), "1.0.0");
        EXPECT_EQ(extension.get_description(),
                  "Comprehensive retinal layer segmentation tool with automated analysis and quantitative features");
        EXPECT_EQ(extension.get_category(), "Medical Imaging");
    }
    QWidget host;
    // The first context sets the theme to light; the empty second one must give the default dark.
    std::unique_ptr<QWidget> first(extension.create_widget(&host, {{"theme", "light"}, {"other", 1}}));
    std::unique_ptr<QWidget> second(extension.create_widget(&host, {}));
    auto* window = qobject_cast<Oculane*>(first.get());
    ASSERT_NE(window, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(window->parentWindow, &host);
    EXPECT_EQ(window->parent(), nullptr);  // the host widget is never the Qt parent
    EXPECT_EQ(window->app_context, extension.app_context);
    EXPECT_EQ(window->theme, "light");
    EXPECT_EQ(qobject_cast<Oculane*>(second.get())->theme, "dark");
}

// With an empty directory as package root, neither the utilities nor the sub-modules load, which
// must give exactly two warnings in this order and no line of any other severity.
TEST(OculaneExtension, SetUpWarnsOnceForEachMissingGuardedImport) {
    QTemporaryDir empty;
    LogCapture log;
    const auto bindings = portalis::setUpModule(empty.path().toStdString());
    EXPECT_EQ(bindings.utils, nullptr);
    EXPECT_FALSE(bindings.subModulesLoaded);
    const auto lines = log.messages(kCategory);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind("Could not import Oculane utils: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("Could not import some Oculane sub-modules: ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find("Stratelle"), std::string::npos);  // the first failing one
    for (const auto& line : log.lines()) EXPECT_EQ(line.type, QtWarningMsg);
}

TEST(OculaneExtension, SetUpOfTheBuiltPackageBindsEverything) {
    const auto& bindings = portalis::moduleBindings();
    EXPECT_TRUE(bindings.utils);
    EXPECT_TRUE(bindings.subModulesLoaded);
    EXPECT_TRUE(std::filesystem::exists(bindings.packageRoot + "/libPortalis.so"));
    // The bound device list must be the ONNX provider's own list.
    EXPECT_EQ(bindings.get_available_devices(), quorix::onnx::get_available_devices());
}

TEST_F(PortalisTest, FirstAvailableGpuSkipsCpuProviders) {
    struct Case {
        std::vector<DeviceRecord> devices;
        int expected;
        std::string line;
    };
    // A device counts as a GPU by its provider, not by its id or name. The DML entry at id 1 wins
    // over a CPU provider at id 0, and a CUDA entry at id -1 is announced yet still yields -1.
    const std::vector<Case> cases = {
        {{kCpu}, -1, "No GPU accelerator detected. Will fall back to CPU."},
        {{}, -1, "No GPU accelerator detected. Will fall back to CPU."},
        {{kCpu, kGpu0}, 0, "GPU accelerator available: GPU (device_id: 0)"},
        {{{0, "CPU", "CPUExecutionProvider"}, {1, "DML", "DmlExecutionProvider"}}, 1,
         "GPU accelerator available: DML (device_id: 1)"},
        {{kCpu, {-1, "GPU", "CUDAExecutionProvider"}}, -1, "GPU accelerator available: GPU (device_id: -1)"},
    };
    for (const auto& c : cases) {
        // Each case replaces what the get_available_devices binding returns.
        devices_ = c.devices;
        LogCapture log;
        EXPECT_EQ(entry().get_first_available_gpu(), c.expected) << c.line;
        EXPECT_EQ(log.messages(kCategory), std::vector<std::string>{c.line});
    }
}

TEST_F(PortalisTest, DeviceChoiceTable) {
    struct Case {
        const char* name;
        std::vector<DeviceRecord> devices;
        bool prefer_gpu;
        int device_id;
        std::vector<std::string> detection;  // lines before the model is loaded
        std::string creating;
    };
    const std::string autoLine = "device_id=-1 specified. Auto-detecting first available GPU...";
    const std::string none = "No GPU detected. Falling back to CPU execution.";
    // Only device_id -1 triggers detection. When nothing is found, the session is made with
    // prefer_gpu False and device 0. An explicit id, even -2, passes through unchanged with no
    // detection lines. Unlike get_first_available_gpu, this detection accepts the CPU entry listed
    // with id 0.
    const std::vector<Case> cases = {
        {"cpu only", {kCpu}, true, -1, {autoLine, none}, "(prefer_gpu=False, device_id=0)"},
        {"cpu and gpu", {kCpu, kGpu0}, true, -1, {autoLine, "Auto-detected GPU: GPU (device_id: 0)"},
         "(prefer_gpu=True, device_id=0)"},
        {"cpu listed with id 0", {{0, "CPU", "CPUExecutionProvider"}, {1, "GPU", "CUDAExecutionProvider"}}, true, -1,
         {autoLine, "Auto-detected GPU: CPU (device_id: 0)"}, "(prefer_gpu=True, device_id=0)"},
        {"empty list", {}, true, -1, {autoLine, none}, "(prefer_gpu=False, device_id=0)"},
        {"explicit id", {kCpu}, false, 1, {}, "(prefer_gpu=False, device_id=1)"},
        {"explicit negative id", {kCpu}, true, -2, {}, "(prefer_gpu=True, device_id=-2)"},
    };
    for (const auto& c : cases) {
        devices_ = c.devices;
        LogCapture log;
        // A channel count of 1 selects the sparse model, which is why every case expects the
        // sparse file's path.
        auto session = entry().get_model_session(c.prefer_gpu, c.device_id, 1);
        EXPECT_TRUE(session) << c.name;
        std::vector<std::string> expected = c.detection;
        expected.push_back("Loading layer segmentation model from: " + sparseModel());
        expected.push_back("Creating ONNX inference session " + c.creating);
        expected.push_back("Model session created successfully");
        EXPECT_EQ(log.messages(kCategory), expected) << c.name;
    }
}

// Channel count 1 loads the sparse file directly. Counts 3 and 2 each ask get_model_file_path for
// the full model and decipher the bytes read_verified_model returns; the fixture prefixes those
// bytes with "verified ".
TEST_F(PortalisTest, SparseAndFullModelsComeFromTheirOwnPlaces) {
    const std::string full = root() + "/full.enc";
    std::ofstream(full) << "full";
    fullModelPath_ = full;

    auto sparse = entry().get_model_session(true, 0, 1);
    EXPECT_EQ(fullModelRequests_, 0);
    for (int channels : {3, 2}) entry().get_model_session(true, 0, channels);
    EXPECT_EQ(fullModelRequests_, 2);
    EXPECT_EQ(oculane::testing::fakeState().loadedPaths, (std::vector<std::string>{sparseModel(), full, full}));
    // The full model is deciphered from what its verified read gave, the sparse one read as it is.
    EXPECT_EQ(oculane::testing::fakeState().deciphered, (std::vector<std::string>{"verified full", "verified full"}));
    // Every call opens a session of its own.
    EXPECT_NE(entry().get_model_session(true, 0, 1), sparse);
}

// fullModelPath_ is left unset, so the full-model request finds no path. The reason must be the
// nested cause of the runtime_error, prefixed in its message and logged as critical.
TEST_F(PortalisTest, NoFullModelIsAWrappedRuntimeError) {
    const std::string reason =
        "Failed to load model file. The model may not have been properly reassembled from chunks. Please reinstall "
        "the package.";
    LogCapture log;
    try {
        // Default arguments request the full model.
        entry().get_model_session();
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to create model session: " + reason);
        EXPECT_EQ(oculane::testing::causeOf(e), reason);
    }
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Failed to create model session: " + reason));
}

// Both cases must surface as an unwrapped FileNotFoundError with the same message. The loader is
// reached only when the file vanishes during the load, so exactly one path is recorded there and
// none otherwise.
TEST_F(PortalisTest, MissingModelFileIsFileNotFoundUnwrapped) {
    // Gone before the existence test, and gone between that test and the load.
    for (const bool vanishesDuringLoad : {false, true}) {
        SCOPED_TRACE(vanishesDuringLoad ? "vanishes during the load" : "missing");
        // Recreated each round, because the previous round removed it.
        std::ofstream(sparseModel()) << "sparse";
        oculane::testing::fakeState() = {};
        if (vanishesDuringLoad) oculane::testing::fakeState().fileVanishes = true;
        else std::filesystem::remove(sparseModel());
        const std::string message = "Model file not found at: " + sparseModel();
        LogCapture log;
        try {
            entry().get_model_session(true, 0, 1);
            FAIL() << "no error";
        } catch (const FileNotFoundError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        } catch (const std::exception& e) {
            FAIL() << "wrong error: " << e.what();
        }
        EXPECT_TRUE(log.contains(QtCriticalMsg, "Model file not found: " + message));
        EXPECT_EQ(oculane::testing::fakeState().loadedPaths.size(), vanishesDuringLoad ? 1u : 0u);
    }
}

// The loader's logic_error is not passed on as it stands; it becomes the nested cause of a
// runtime_error that repeats its text.
TEST_F(PortalisTest, FailingLoaderIsWrappedWithItsCause) {
    oculane::testing::fakeState().loaderFailure = "bad model";
    LogCapture log;
    try {
        entry().get_model_session(true, 0, 1);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to create model session: bad model");
        try {
            std::rethrow_if_nested(e);
            FAIL() << "no cause";
        } catch (const std::logic_error& cause) {
            EXPECT_EQ(std::string(cause.what()), "bad model");
        }
    }
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Failed to create model session: bad model"));
}

// Even with no utilities bound, the loading line must appear, so the existence check and that log
// line come before the utilities are used.
TEST_F(PortalisTest, MissingModelUtilitiesFailAfterTheExistenceCheck) {
    bindings_.utils = nullptr;
    LogCapture log;
    try {
        entry().get_model_session(true, 0, 1);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Failed to create model session: ", 0), 0u) << e.what();
    }
    EXPECT_TRUE(log.contains(QtInfoMsg, "Loading layer segmentation model from: " + sparseModel()));
}

// The key comes from extension.json at the package root when the file parses; when the file is
// absent or malformed, the default key is used.
TEST_F(PortalisTest, ModelKeyIsASettingThatIsNeverLogged) {
    // Runs before extension.json exists, so the default key is expected.
    entry().get_model_session(true, 0, 1);
    std::ofstream(root() + "/extension.json") << R"({"name": "x", "model_key": "5150"})";
    LogCapture log;
    entry().get_model_session(true, 0, 1);
    // Malformed settings fall back to the default key rather than failing the session.
    std::ofstream(root() + "/extension.json") << "{broken";
    entry().get_model_session(true, 0, 1);
    EXPECT_EQ(oculane::testing::fakeState().keys, (std::vector<std::string>{"9073", "5150", "9073"}));
    // No captured line of any category may contain the configured key.
    for (const auto& line : log.lines()) EXPECT_EQ(line.message.find("5150"), std::string::npos) << line.message;
}
