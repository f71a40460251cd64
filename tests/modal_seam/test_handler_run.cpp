// The one handler runner: what it logs, what it shows where, and what a handler's own words
// do to its failure line.
#include <gtest/gtest.h>

#include <QStatusBar>

#include <memory>
#include <stdexcept>

#include "HandlerRun.h"
#include "LogCapture.h"
#include "ModalSeam.h"

Q_LOGGING_CATEGORY(lcRunnerTest, "oculane.test.runner")

using namespace oculane;
using oculane::testing::LogCapture;

namespace {

void fail() { throw std::runtime_error("boom"); }

}  // namespace

TEST(HandlerRun, AFinishedHandlerSaysNothing) {
    QStatusBar bar;
    LogCapture log;
    bool ran = false;
    EXPECT_TRUE(runHandler(lcRunnerTest(), "onRun", onStatusBar(&bar, "Run"), [&] { ran = true; }));
    EXPECT_TRUE(ran);
    EXPECT_EQ(bar.currentMessage(), "");
    EXPECT_TRUE(log.lines().empty());
}

// What the handler put on the bar before failing decides what the user reads in the end.
TEST(HandlerRun, AFailureIsLoggedByNameAndShownInTheUsersWords) {
    struct Case {
        const char* name;
        std::function<void(QStatusBar&)> before;  // what the handler shows before it fails
        QString shown;
    };
    const Case cases[] = {
        {"nothing", [](QStatusBar&) {}, "Auto ROI failed: boom"},
        {"a progress text", [](QStatusBar& b) { b.showMessage("Computing ROI..."); }, "Auto ROI failed: boom"},
        {"an outcome text", [](QStatusBar& b) { b.showMessage("ROI updated"); }, "Auto ROI failed: boom"},
        {"its own failure line", [](QStatusBar& b) { showFailureLine(&b, "Flattening failed: no reference"); },
         "Flattening failed: no reference"},
        {"its own failure line, then progress",
         [](QStatusBar& b) {
             showFailureLine(&b, "Flattening failed: no reference");
             b.showMessage("Computing ROI...");
         },
         "Auto ROI failed: boom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStatusBar bar;
        LogCapture log;
        EXPECT_FALSE(runHandler(lcRunnerTest(), "onAutoROI", onStatusBar(&bar, "Auto ROI"), [&] {
            c.before(bar);
            fail();
        }));
        EXPECT_EQ(bar.currentMessage(), c.shown);
        EXPECT_TRUE(log.contains(QtCriticalMsg, "Unhandled error in onAutoROI: boom"));
    }
}

// A failure line of an earlier event is no reason to keep this one's away.
TEST(HandlerRun, AnEarlierFailureLineIsCovered) {
    QStatusBar bar;
    runHandler(lcRunnerTest(), "first", onStatusBar(&bar, "First"), fail);
    runHandler(lcRunnerTest(), "second", onStatusBar(&bar, "Second"), fail);
    EXPECT_EQ(bar.currentMessage(), "Second failed: boom");
}

TEST(HandlerRun, AFailureWithoutATextIsAnUnknownError) {
    QStatusBar bar;
    LogCapture log;
    runHandler(lcRunnerTest(), "onOdd", onStatusBar(&bar, "Odd"), [] { throw 42; });
    EXPECT_EQ(bar.currentMessage(), "Odd failed: unknown error");
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Unhandled error in onOdd"));
}

// A dialog without a status bar shows a warning box; a target that is gone leaves the log alone.
TEST(HandlerRun, DialogsShowAWarningBoxAndAGoneTargetOnlyLogs) {
    std::vector<modal::Request> asked;
    modal::ScopedResponder responder([&](const modal::Request& r) -> std::optional<modal::Answer> {
        asked.push_back(r);
        return modal::Answer::pressed(QMessageBox::Ok);
    });
    QWidget dialog;
    runHandler(lcRunnerTest(), "on_browse", inWarningBox(&dialog, "Choosing a file"), fail);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].kind, modal::Kind::Warning);
    EXPECT_EQ(asked[0].parent, &dialog);
    EXPECT_EQ(asked[0].text, "Choosing a file failed: boom");

    auto bar = std::make_unique<QStatusBar>();
    const FailureShown shown = onStatusBar(bar.get(), "Drop");
    bar.reset();
    LogCapture log;
    EXPECT_FALSE(runHandler(lcRunnerTest(), "dropEvent", shown, fail));
    EXPECT_TRUE(log.contains(QtCriticalMsg, "Unhandled error in dropEvent: boom"));
    EXPECT_EQ(asked.size(), 1u);
}
