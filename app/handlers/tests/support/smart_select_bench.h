// A handler bench with the Smart Select handlers installed, a private AI package
// folder, a survey that finds no graphics adapter, and a session made directly
// (no helper runs), so that object edits can be checked against the session.
#pragma once

#include "handlers/smart_select_handlers.h"
#include "handlers/testing/handler_bench.h"
#include "package_home.h"
#include "smartselect/smart_select.h"

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kl::testing {

// LOCALAPPDATA (where the AI package lives) and APPDATA in a fresh folder for the
// bench's life.
using aipkg::testing::PackageHome;

// One object with a click per entry of `xs` (label 1, y = x).
inline aipkg::SmartSelectObject object_with_clicks(std::vector<double> xs)
{
    aipkg::SmartSelectObject o;
    for (const double x : xs)
        o.clicks.push_back({x, x, 1});
    return o;
}

class SmartSelectBench {
public:
    SmartSelectBench()
    {
        bench.env.set("APPDATA", (home.root() / "roaming").string());
        install_smart_select_handlers(*bench.window, bench.ctx);
        cell = smartselect::smart_select_cell(bench.ctx.app());
        auto data = cell->borrow_mut();
        data->run_survey = [] { return aipkg::SystemSurvey{}; };
        data->schedule = [](std::chrono::milliseconds, std::function<void()>) {};
    }

    // A session on a 64 x 48 photo holding these objects, the first one selected.
    void start_session(std::vector<aipkg::SmartSelectObject> objects, std::size_t selected = 0)
    {
        auto data = cell->borrow_mut();
        data->session.emplace();
        data->session->width = 64;
        data->session->height = 48;
        data->session->objects = std::move(objects);
        data->session->selected = selected;
    }
    // Reads the session (which must exist).
    template <class F>
    auto with_session(F f)
    {
        auto data = cell->borrow_mut();
        if (!data->session)
            throw std::logic_error("no session");
        return f(*data->session);
    }
    bool has_session() const { return cell->borrow()->session.has_value(); }

    MainWindow& w() { return *bench.window; }

    PackageHome home;
    HandlerBench bench;
    std::shared_ptr<smartselect::SmartSelectCell> cell;
};

} // namespace kl::testing
