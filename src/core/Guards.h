#pragma once
// Runs a clean-up step on every way out of a scope (closing a progress dialog, say).
// Handlers themselves run through runHandler (HandlerRun.h).

#include <utility>

namespace oculane {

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
