// An optimiser engine whose every step returns what the test set up, records
// what it was asked, and tags each layout so the message sequence reads plainly.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "smartnest/optimiser_task.h"

namespace kl::scripted {

// The tag travels as the name of the first stage. The layout has no instances and default media,
// so it suits only an engine that judges layouts by tag and length.
inline tracer::NestLayout tagged(std::string tag, double length)
{
    tracer::NestLayout layout;
    layout.stages.push_back(tracer::NestStage{std::move(tag), length, 0.0});
    layout.length = length;
    return layout;
}

// Reads the first stage only, so stages appended later do not change the tag. A layout without
// stages gives "?".
inline std::string tag_of(const tracer::NestLayout& layout)
{
    return layout.stages.empty() ? std::string("?") : layout.stages.front().name;
}

// What the engine does with an improvement it reports: hand it to the sink and
// remember it as the last report.
inline void report_through(ProgressReporter* reporter, const tracer::NestLayout& layout)
{
    // The reporter must not be null. Recording the length after the delivery marks this layout as
    // already reported, which matters to later steps that look for something shorter than the last
    // report.
    reporter->deliver(layout);
    reporter->best_reported = layout.length;
}

// One recorded run_nest call.
struct NestCall {
    // The quality is that of the pass, which can be lower than the depth the task was asked for.
    std::uint64_t quality = 0;
    double seed_length = 0.0;
    std::chrono::nanoseconds budget{0};
};

// Left alone, the engine offers 1000 and 900 and passes layouts through, so a run ends with
// "rectangular". Tests must set the scripted members before the task starts, because they are read
// without a lock. The recorded calls are guarded by mutex_, since the main run and the search may
// record from different threads.
class ScriptedEngine : public OptimiserEngine {
public:
    using Step = std::function<tracer::Result<tracer::NestLayout>(const tracer::NestLayout& input)>;

    tracer::Result<tracer::NestLayout> conventional = tagged("conventional", 1000);
    tracer::Result<tracer::NestLayout> rectangular = tagged("rectangular", 900);
    // run_nest by quality of the pass; unset returns the seed, retagged.
    std::function<tracer::Result<tracer::NestLayout>(const tracer::NestLayout& seed, std::uint64_t quality,
                                                     ProgressReporter* reporter)>
        nest;
    Step rotations;
    Step compact;
    std::set<std::string> invalid_tags;     // layouts carrying these tags fail validation
    std::string invalid_text = "Production geometry overlaps or violates spacing";
    std::size_t threads = 1;
    std::optional<std::string> handoff_value;
    // The parallel search: sends whatever it likes on the candidate sender.
    std::function<void(const NestSearchInputs&, tracer::NestSearchSender&)> search;

    // A frozen clock unless a test advances it.
    std::atomic<std::int64_t> clock_ns{0};

    tracer::Result<tracer::NestLayout> layout_conventional(const std::vector<tracer::NestDesign>&,
                                                           const tracer::NestMedia& media) override
    {
        // Works on a copy, so the scripted result stays as the test set it. An error has no media
        // to fill in and goes back unchanged.
        auto r = conventional;
        if (r)
            r->media = media;
        return r;
    }
    tracer::Result<tracer::NestLayout> layout_rectangular(const std::vector<tracer::NestDesign>&,
                                                          const tracer::NestMedia& media) override
    {
        auto r = rectangular;
        if (r) {
            r->media = media;
            // The rectangular layout serves as its own baseline, so its recorded baseline equals
            // its length.
            r->baseline_length = r->length;
        }
        return r;
    }
    tracer::Result<tracer::NestLayout> run_nest(const std::vector<tracer::NestDesign>&, const tracer::NestMedia& media,
                                                tracer::NestLayout seed, ProgressReporter* reporter,
                                                std::chrono::nanoseconds budget) override
    {
        {
            // The lock covers the recording alone. The `nest` callback may call shared(), which
            // takes the same non-recursive mutex, so holding it during the callback would
            // deadlock.
            std::lock_guard lock(mutex_);
            nest_calls_.push_back(NestCall{media.quality, seed.length, budget});
        }
        if (nest)
            return nest(seed, media.quality, reporter);
        // The seed keeps its tag and length; only its media changes to that of the pass, including
        // the pass's quality.
        seed.media = media;
        return seed;
    }
    tracer::Result<tracer::NestLayout> search_rotations(const std::vector<tracer::NestDesign>&, const tracer::NestMedia&,
                                                        tracer::NestLayout layout, ProgressReporter&) override
    {
        // Recorded before the callback runs, so the step is listed even if the callback fails or
        // throws.
        note("rotations");
        return rotations ? rotations(layout) : tracer::Result<tracer::NestLayout>(layout);
    }
    tracer::Result<tracer::NestLayout> compact_gaps(const std::vector<tracer::NestDesign>&,
                                                    const tracer::NestLayout& layout) override
    {
        note("compact");
        return compact ? compact(layout) : tracer::Result<tracer::NestLayout>(layout);
    }
    tracer::Result<void> validate_layout(const std::vector<tracer::NestDesign>&,
                                         const tracer::NestLayout& layout) const override
    {
        if (invalid_tags.count(tag_of(layout)))
            return tracer::fail(invalid_text);
        return {};
    }
    std::size_t thread_count() override { return threads; }
    std::optional<std::string> handoff_variable() override { return handoff_value; }
    void run_nest_search(const NestSearchInputs& inputs, tracer::NestSearchSender sender,
                         tracer::NestHandoffSlot& slot) override
    {
        note("search");
        {
            std::lock_guard lock(mutex_);
            search_workers_ = inputs.workers;
            // Keeps the address of an object the engine does not own. It may be used only while
            // the search inputs' shared best is alive, as in a callback during the run.
            shared_ = &inputs.shared;
        }
        // The slot is set before the script runs, so a script that blocks or throws cannot leave
        // it unset.
        slot.set(nullptr);
        if (search)
            search(inputs, sender);
    }
    void handoff_nest_search(const NestSearchInputs&, tracer::NestSearchSender, tracer::NestHandoffSlot&) override
    {
        note("handoff");
    }
    std::chrono::steady_clock::time_point now() const override
    {
        // The extra hour keeps the frozen time away from the clock's epoch, so going back a short
        // interval still gives a positive time.
        return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(clock_ns.load())) +
               std::chrono::hours(1);
    }

    std::vector<NestCall> nest_calls() const
    {
        std::lock_guard lock(mutex_);
        return nest_calls_;
    }
    std::vector<std::string> steps() const
    {
        std::lock_guard lock(mutex_);
        return steps_;
    }
    std::size_t search_workers() const
    {
        std::lock_guard lock(mutex_);
        return search_workers_;
    }
    // The search's shared best once the search started (null before).
    tracer::SharedBest* shared() const
    {
        // The mutex guards the pointer, not the object behind it, which is used after the lock is
        // gone.
        std::lock_guard lock(mutex_);
        return shared_;
    }

private:
    // Takes the mutex itself, so it must not be called with mutex_ already held.
    void note(std::string step)
    {
        std::lock_guard lock(mutex_);
        steps_.push_back(std::move(step));
    }

    mutable std::mutex mutex_;
    std::vector<NestCall> nest_calls_;
    std::vector<std::string> steps_;
    std::size_t search_workers_ = 0;
    tracer::SharedBest* shared_ = nullptr;
};

} // namespace kl::scripted
