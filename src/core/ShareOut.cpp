/*
 * Runs the shared loop: the caller and the pool helpers take indices from one atomic counter. Each
 * finished index is counted under the mutex. The caller then waits on the condition variable until
 * the count reaches `count`, and rethrows the first failure that was stored.
 */
#include "ShareOut.h"

#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace oculane {

void shareOut(int count, int helpers, const std::function<void(int)>& work) {
    struct Shared {
        std::atomic<int> next{0};
        int done = 0;  // under `mutex`
        std::exception_ptr failure;
        std::mutex mutex;
        std::condition_variable finished;
    };
    if (count <= 0) return;
    // The shared state is held by shared_ptr, so a helper that starts after the caller has
    // returned still finds live counters. It then takes no index and never touches `work`.
    const auto shared = std::make_shared<Shared>();
    // `work` is reached only for a k taken, and every taken k is done before the caller returns.
    const auto drain = [count, &work](Shared& s) {
        for (int k; (k = s.next.fetch_add(1)) < count;) {
            std::exception_ptr failure;
            try {
                work(k);
            } catch (...) {
                failure = std::current_exception();
            }
            std::lock_guard lock(s.mutex);
            if (failure && !s.failure) s.failure = failure;
            if (++s.done == count) s.finished.notify_all();
        }
    };
    // At most count - 1 helpers, because the caller takes indices itself: count 3 with helpers 7
    // starts 2 helpers.
    for (int h = 0; h < std::min(helpers, count - 1); ++h)
        QThreadPool::globalInstance()->start([shared, drain] { drain(*shared); });
    drain(*shared);
    std::unique_lock lock(shared->mutex);
    shared->finished.wait(lock, [&] { return shared->done == count; });
    if (shared->failure) std::rethrow_exception(shared->failure);
}

int shareOutHelpers() { return std::clamp(QThread::idealThreadCount() - 1, 0, 3); }

int bulkHelpers() { return std::clamp(QThread::idealThreadCount() - 1, 0, 7); }

}  // namespace oculane
