#pragma once
// Failures never cross Qt's event delivery: slots, timer callbacks and event handlers run
// their work through runGuarded, which logs what escaped and leaves the window usable.

#include <QLoggingCategory>
#include <exception>
#include <utility>

namespace oculane {

template <class Fn>
bool runGuarded(const QLoggingCategory& category, const char* context, Fn&& fn) noexcept {
    try {
        std::forward<Fn>(fn)();
        return true;
    } catch (const std::exception& e) {
        qCCritical(category, "Unhandled error in %s: %s", context, e.what());
    } catch (...) {
        qCCritical(category, "Unhandled error in %s", context);
    }
    return false;
}

// Runs a clean-up step on every way out of a scope (closing a progress dialog, say).
template <class Fn>
class ScopeExit {
public:
    explicit ScopeExit(Fn fn) : fn_(std::move(fn)) {}
    ~ScopeExit() {
        if (active_) fn_();
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    void release() { active_ = false; }

private:
    Fn fn_;
    bool active_ = true;
};

}  // namespace oculane
