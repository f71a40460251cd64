#include <gtest/gtest.h>

#include <QThread>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <vector>

#include "ShareOut.h"

using namespace oculane;

// Every piece is done exactly once, before the call returns, with or without helpers; with
// helpers, pieces run on more than one thread (the first piece holds its thread until another
// thread has taken one, or a few seconds pass).
TEST(ShareOut, DoesEveryPieceOnceBeforeReturning) {
    for (const int helpers : {0, 1, 3}) {
        std::vector<std::atomic<int>> done(200);
        std::vector<Qt::HANDLE> threads(done.size());
        const Qt::HANDLE caller = QThread::currentThreadId();
        std::atomic<bool> elsewhere{false};
        shareOut(int(done.size()), helpers, [&](int k) {
            threads[std::size_t(k)] = QThread::currentThreadId();
            elsewhere = elsewhere || threads[std::size_t(k)] != caller;
            for (int wait = 0; k == 0 && helpers > 0 && !elsewhere && wait < 5000; ++wait) QThread::msleep(1);
            ++done[std::size_t(k)];
        });
        for (std::size_t k = 0; k < done.size(); ++k) ASSERT_EQ(done[k].load(), 1) << helpers << " helpers, piece " << k;
        const bool shared = std::any_of(threads.begin(), threads.end(), [&](Qt::HANDLE t) { return t != threads[0]; });
        EXPECT_EQ(shared, helpers > 0 && QThread::idealThreadCount() > 1) << helpers;
    }
    shareOut(0, 3, [](int) { FAIL() << "no piece to do"; });
}

// A failing piece does not stop the others; the first failure reaches the caller once all
// pieces are done.
TEST(ShareOut, AFailureReachesTheCallerAfterEveryPiece) {
    std::atomic<int> done{0};
    EXPECT_THROW(shareOut(64, 3,
                          [&](int k) {
                              ++done;
                              if (k == 5) throw std::runtime_error("piece 5");
                          }),
                 std::runtime_error);
    EXPECT_EQ(done.load(), 64);
}
