#pragma once
// A view built on the stand-in main window, with its handler and step reports recorded; a
// test may name one report point at which the view's next step fails.

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "FakeMainWindow.h"
#include "QuorixSdk.h"

namespace oculane::testing {

class HookRecorder {
public:
    HookRecorder() = default;
    HookRecorder(const HookRecorder&) = delete;
    HookRecorder& operator=(const HookRecorder&) = delete;

    int count(std::string_view point) const {
        int n = 0;
        for (const auto& p : points) n += p == point ? 1 : 0;
        return n;
    }
    bool seen(std::string_view point) const { return count(point) > 0; }
    // The seams of a view observed by this recorder, which must outlive the view.
    StratelleSeams seams(std::shared_ptr<ModelRoad> road = {}) {
        return {.testHook = [this](Stratelle* view, std::string_view point) {
                    points.emplace_back(point);
                    if (onPoint) onPoint(view, point);
                    if (point == failAt) throw std::runtime_error("boom");
                },
                .modelRoad = std::move(road)};
    }

    std::vector<std::string> points;
    std::string failAt;
    std::function<void(Stratelle*, std::string_view)> onPoint;
};

class ViewFixture : public ::testing::Test {
protected:
    void build(const QString& theme = QStringLiteral("dark")) {
        StratelleSeams seams = hooks.seams(viewRoad);
        seams.withoutVtk = withoutVtk;
        view = window.addView(&context, theme, std::move(seams));
    }

    quorix::AppContext context{"/tmp/quorix-root"};
    HookRecorder hooks;
    std::shared_ptr<ModelRoad> viewRoad;  // none: the real functions
    bool withoutVtk = false;              // the view acts as where the 3-D library is missing
    FakeMainWindow window{&context};
    Stratelle* view = nullptr;
};

}  // namespace oculane::testing
