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
// thread has done a piece, or a few seconds pass; whichever thread took it, the caller or a
// helper that started first).
TEST(ShareOut, DoesEveryPieceOnceBeforeReturning) {
    for (const int helpers : {0, 1, 3}) {
        std::vector<std::atomic<int>> done(200);
        std::vector<Qt::HANDLE> threads(done.size());
        std::atomic<Qt::HANDLE> holder{nullptr};
        std::atomic<bool> elsewhere{false};
        shareOut(int(done.size()), helpers, [&](int k) {
            const Qt::HANDLE self = QThread::currentThreadId();
            threads[std::size_t(k)] = self;
            if (k == 0) {
                holder = self;
                for (int wait = 0; helpers > 0 && !elsewhere && wait < 5000; ++wait) QThread::msleep(1);
            } else if (self != holder.load()) {
                // Piece 0 is the first taken: a thread without it set yet is another one.
                elsewhere = true;
            }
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
