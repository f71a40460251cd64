#pragma once
// Work split over a few threads of its own, for plain functions that cost more in memory
// traffic or arithmetic than a thread costs to start.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

namespace oculane {

// Runs work(first, step) on up to eight threads, the calling one included; worker w takes
// items w, w + step, ... The first failure of any of them reaches the caller once all have
// stopped.
template <class Work>
void forEachWorker(std::int64_t items, const Work& work) {
    const std::int64_t workers = std::min<std::int64_t>(std::clamp(std::thread::hardware_concurrency(), 1u, 8u), items);
    std::vector<std::exception_ptr> failures(static_cast<std::size_t>(workers));
    const auto guarded = [&](std::int64_t w) {
        try {
            work(w, workers);
        } catch (...) {
            failures[static_cast<std::size_t>(w)] = std::current_exception();
        }
    };
    std::vector<std::thread> threads;
    try {
        for (std::int64_t w = 1; w < workers; ++w) threads.emplace_back(guarded, w);
    } catch (...) {
        // No more threads to be had: the calling thread takes the items of the missing ones.
        for (std::int64_t w = static_cast<std::int64_t>(threads.size()) + 1; w < workers; ++w) guarded(w);
    }
    guarded(0);
    for (auto& t : threads) t.join();
    for (const auto& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

}  // namespace oculane
