// A preview pane's pictures, drawn by its PaneRenderCache. The window asks for a
// pane's picture while it lays out a frame; a large design's first picture, or a
// zoom of it, took that frame 40-60 ms on a busy machine (the tiles' threads and
// page faults waited for). With the worker on, a request goes to a helper of its
// own, the frame shows the pane's newest picture at once (the previous one, or
// none before the first), and take_ready() says when a drawn picture has landed,
// so that the pane asks again and gets it. Pictures land in the order they were
// asked for: an older one never replaces a newer one. Without the worker (at
// first) a request is drawn before it returns, as the cache draws it.
//
// The cache is only ever used by one thread at a time: the drawing helper while
// the worker is on, else the caller. Everything the helper reads comes with the
// request (the drawings are immutable and shared).
#pragma once

#include "document/preview_render.h"
#include "tracer/parallel_for.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace kl {

class PanePainter {
public:
    // What a picture is drawn from.
    struct Inputs {
        std::shared_ptr<const PreviewDrawing> drawing;
        std::shared_ptr<const PreviewDrawing> overlay;
        PreviewView view;
    };

    PanePainter();
    // Waits for the drawing under way (a held one is let go at once).
    ~PanePainter();
    PanePainter(const PanePainter&) = delete;
    PanePainter& operator=(const PanePainter&) = delete;

    // Draws the pictures on a helper (off at first). Set before the first request.
    void paint_on_worker(bool on) { worker_ = on; }
    // For the window's tests: while this file exists, the helper waits before it
    // draws, so that a test can act while a picture is pending.
    void hold_while(std::filesystem::path file) { hold_ = std::move(file); }

    // The pane's picture of `inputs`. With the worker: the newest landed picture
    // (empty before the first, and after clear), while that of `inputs` is drawn
    // unless it is the one shown or under way. A drawing that failed on the helper
    // is rethrown here, once, as the cache would have thrown it.
    Image paint(const Inputs& inputs);
    // Lets go of the kept pixels and the shown picture; a picture under way is not
    // shown when it lands.
    void clear();
    // As the cache's, in turn with the drawings asked for.
    void draw_behind(bool on);
    void empty_page_first(bool on);
    void draw_ahead(std::shared_ptr<const PreviewDrawing> tree);
    // True once after a picture landed, or after the cache's tiles drawn behind are
    // ready (the shown picture is then drawn again at the next request).
    bool take_ready();

    // For tests and benchmarks: waits until nothing is queued or drawn, then the
    // cache (not to be used while the pane is asked).
    PaneRenderCache& settled_cache();
    std::size_t bytes() { return settled_cache().bytes(); }
    PaneRenderCache::Stats stats() { return settled_cache().stats(); }

private:
    struct Key {
        std::weak_ptr<const PreviewDrawing> drawing, overlay;
        const PreviewDrawing* drawing_at = nullptr;
        const PreviewDrawing* overlay_at = nullptr;
        PreviewView view;
        bool matches(const Inputs& inputs) const;
    };
    static Key key_of(const Inputs& inputs);

    // Queues `op` for the helper (or runs it now without the worker).
    void run(std::function<void(PaneRenderCache&)> op);
    void start_locked_out(); // starts the helper when it is not running; called without the lock
    void drain();
    void wait_for_hold() const;

    std::unique_ptr<PaneRenderCache> cache_ = std::make_unique<PaneRenderCache>();
    bool worker_ = false;
    std::optional<std::filesystem::path> hold_;

    std::mutex mutex_; // guards everything below
    std::deque<std::function<void(PaneRenderCache&)>> ops_;
    std::optional<Inputs> wanted_; // the newest request not yet taken by the helper
    std::uint64_t wanted_generation_ = 0;
    std::optional<Key> asked_; // the newest request, taken or not
    std::uint64_t generation_ = 0;
    Image shown_;
    std::optional<Key> shown_key_;
    std::uint64_t shown_generation_ = 0;
    bool redraw_ = false; // the shown picture is drawn again at the next request
    bool cleared_ = false; // nothing asked since the last clear
    std::exception_ptr failure_;
    bool running_ = false;
    bool stopping_ = false;
    std::atomic<bool> landed_{false};
    std::atomic<bool> stop_{false};

    tracer::HelperTask task_; // the drain under way; only the owner's thread touches it
};

} // namespace kl
