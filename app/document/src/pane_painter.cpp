/*
 * Keeps the latest picture of a pane and, when worker_ is set, has it drawn by drain() on a helper
 * task, so that paint() returns the last finished picture without waiting for a render. Requests
 * and settings pass to the drain under mutex_, while the cache draws outside it. Pictures carry
 * rising generation numbers, which decide whether a late one may still be shown. take_ready()
 * tells the owner when another paint() is worthwhile. Without a worker, the calls go straight to
 * the cache.
 */
#include "document/pane_painter.h"

#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

namespace kl {

namespace {

bool same_view(const PreviewView& a, const PreviewView& b)
{
    return a.width == b.width && a.height == b.height && a.scale == b.scale && a.zoom == b.zoom
           && a.pan_x == b.pan_x && a.pan_y == b.pan_y && a.backdrop == b.backdrop;
}

// The same live object: an address alone could be a later drawing's.
bool same_drawing(const std::weak_ptr<const PreviewDrawing>& kept, const PreviewDrawing* kept_at,
                  const std::shared_ptr<const PreviewDrawing>& now)
{
    // An empty drawing matches only a key made without one; expired() can't tell here, since a
    // weak pointer made from null is expired too.
    if (!now)
        return kept_at == nullptr;
    return kept_at == now.get() && !kept.expired();
}

} // namespace

bool PanePainter::Key::matches(const Inputs& inputs) const
{
    return same_drawing(drawing, drawing_at, inputs.drawing) && same_drawing(overlay, overlay_at, inputs.overlay)
           && same_view(view, inputs.view);
}

PanePainter::Key PanePainter::key_of(const Inputs& inputs)
{
    return Key{inputs.drawing, inputs.overlay, inputs.drawing.get(), inputs.overlay.get(), inputs.view};
}

PanePainter::PanePainter() = default;

// stopping_ is set before stop_, so a drain released from its hold finds stopping_ on its next
// pass and returns. The wait comes last because the drain uses this object's members; a render
// already begun runs to its end.
PanePainter::~PanePainter()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        ops_.clear();
        wanted_.reset();
    }
    stop_ = true;
    task_.wait_quietly();
}

Image PanePainter::paint(const Inputs& inputs)
{
    if (!worker_)
        return cache_->render(inputs.drawing, inputs.overlay.get(), inputs.view);
    bool start = false;
    Image shown;
    {
        const std::lock_guard lock(mutex_);
        if (failure_) {
            // Asked again later, the same request is drawn afresh.
            asked_.reset();
            std::rethrow_exception(std::exchange(failure_, nullptr));
        }
        // redraw_ overrules both matches: the same view must be drawn again once more of its tiles
        // are ready.
        const bool is_shown = shown_key_ && shown_key_->matches(inputs) && !redraw_;
        const bool under_way = asked_ && asked_->matches(inputs) && !redraw_;
        if (!is_shown && !under_way) {
            asked_ = key_of(inputs);
            // One slot, not a queue: if views B and C arrive while A is drawn, C replaces B and B
            // is never drawn.
            wanted_ = inputs;
            wanted_generation_ = ++generation_;
            redraw_ = false;
            cleared_ = false;
            start = !running_;
            running_ = true;
        }
        shown = shown_;
    }
    if (start)
        start_locked_out();
    return shown;
}

void PanePainter::clear()
{
    if (!worker_) {
        cache_->clear();
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        // A pane with nothing open is asked at every repaint.
        if (cleared_)
            return;
        cleared_ = true;
        // A picture under way belongs to what went: it lands under the shown
        // generation and is dropped.
        shown_generation_ = ++generation_;
        shown_ = {};
        shown_key_.reset();
        asked_.reset();
        wanted_.reset();
        redraw_ = false;
    }
    // Queued rather than done here, as the drain may be using the cache at this moment.
    run([](PaneRenderCache& cache) { cache.clear(); });
}

void PanePainter::draw_behind(bool on)
{
    run([on](PaneRenderCache& cache) { cache.draw_behind(on); });
}

void PanePainter::empty_page_first(bool on)
{
    run([on](PaneRenderCache& cache) { cache.empty_page_first(on); });
}

void PanePainter::draw_ahead(std::shared_ptr<const PreviewDrawing> tree)
{
    {
        const std::lock_guard lock(mutex_);
        // The cache may hold something again, so the next clear() must not return early.
        cleared_ = false;
    }
    run([tree = std::move(tree)](PaneRenderCache& cache) { cache.draw_ahead(tree); });
}

bool PanePainter::take_ready()
{
    bool ready = landed_.exchange(false);
    if (cache_->take_tiles_ready()) {
        const std::lock_guard lock(mutex_);
        redraw_ = true;
        ready = true;
    }
    return ready;
}

PaneRenderCache& PanePainter::settled_cache()
{
    task_.wait_quietly();
    return *cache_;
}

// With a worker, an exception from the operation is swallowed by the drain; without one, it
// reaches the caller.
void PanePainter::run(std::function<void(PaneRenderCache&)> op)
{
    if (!worker_) {
        op(*cache_);
        return;
    }
    bool start = false;
    {
        const std::lock_guard lock(mutex_);
        ops_.push_back(std::move(op));
        start = !running_;
        running_ = true;
    }
    if (start)
        start_locked_out();
}

void PanePainter::start_locked_out()
{
    // The last drain has said it ends (running_ went false under the lock), so
    // this waits only for its return.
    task_ = tracer::HelperTask([this] { drain(); });
}

void PanePainter::wait_for_hold() const
{
    // With the error code, a failed file check counts as no file and ends the wait.
    std::error_code ignored;
    while (hold_ && !stop_ && std::filesystem::exists(*hold_, ignored))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

void PanePainter::drain()
{
    for (;;) {
        std::function<void(PaneRenderCache&)> op;
        std::optional<Inputs> inputs;
        std::uint64_t generation = 0;
        {
            const std::lock_guard lock(mutex_);
            // Checked and marked under one lock: a request made earlier is seen here, and a later
            // one finds running_ false and starts a new drain.
            if (stopping_ || (ops_.empty() && !wanted_)) {
                running_ = false;
                return;
            }
            // Settings and clears go first, in the order they were made: each came
            // before the newest request.
            if (!ops_.empty()) {
                op = std::move(ops_.front());
                ops_.pop_front();
            } else {
                inputs = std::move(wanted_);
                // Moving from an optional leaves it engaged, so without the reset the same request
                // would be taken again.
                wanted_.reset();
                generation = wanted_generation_;
            }
        }
        if (op) {
            // A setting that fails (no memory for the tiles drawn ahead) leaves the
            // pane drawing as before.
            try {
                op(*cache_);
            } catch (...) {
            }
            continue;
        }
        wait_for_hold();
        if (stop_)
            continue;
        Image picture;
        std::exception_ptr failure;
        try {
            picture = cache_->render(inputs->drawing, inputs->overlay.get(), inputs->view);
        } catch (...) {
            failure = std::current_exception();
        }
        {
            const std::lock_guard lock(mutex_);
            // If picture 5 is being drawn when clear() sets shown_generation_ to 6, 5 is dropped,
            // failure included; the next request is 7 and lands.
            if (generation <= shown_generation_)
                continue;
            if (failure) {
                failure_ = failure;
                shown_ = {};
                shown_key_.reset();
            } else {
                shown_ = std::move(picture);
                shown_key_ = key_of(*inputs);
            }
            shown_generation_ = generation;
        }
        // Set for a failure too, so that the owner paints again and paint() throws it.
        landed_ = true;
    }
}

} // namespace kl
