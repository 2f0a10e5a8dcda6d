// Tracing runs: the options read from the window into a copy of the settings, the
// engine's option record, one detached worker per run answering on its own
// channel, the job numbers that make late results stale, the automatic retrace
// 280 ms after the last option change, and the worker-result pump that brings
// openings and traces back to the document on the UI thread.
#pragma once

#include "document/document_state.h"

#include <array>
#include <chrono>
#include <optional>

namespace kl {

inline constexpr std::chrono::milliseconds retrace_delay{280};

// Reads the window's option properties into `settings` (24 keys; the other nine
// keep their values).
void read_trace_options(const MainWindow& window, Settings& settings);

tracer::TraceOptions make_trace_options(const Settings& settings,
                                        const std::optional<std::array<std::uint8_t, 4>>& transparency_key);

// The tracing run of the current source image (what start_trace does unless a
// step replaces it).
void start_trace_run(const DocumentContext& ctx);

// The worker body: sends one TraceMessage unless the engine saw the cancel flag.
// `unflattened` is the image before its alpha was flattened, where the trace
// removes a matte: its rims' cover places the edges beside the matte.
void trace_task(tracer::TraceOptions options, tracer::Sender<TraceMessage> sender,
                std::shared_ptr<const tracer::RgbRaster> image, StopFlag cancel, std::uint64_t job,
                std::shared_ptr<const tracer::RgbaRaster> unflattened = nullptr);

void schedule_retrace(const DocumentContext& ctx);

// One tick of the 30 ms pump (also: a new render revision once the vector or
// ORIGINAL pane has tiles drawn behind to show).
void pump_worker_results(const DocumentContext& ctx);

// After a switch of mode: the notice line, while it still shows the last trace's
// summary as the other mode words it, in the words of the mode now shown (the
// Wizard's "Click Next…" is no result line for the Advanced view).
void reword_trace_notice(const DocumentContext& ctx);

// "{:.0} ms" below a second, else "{:.2} s".
std::string trace_time_text(double milliseconds);

} // namespace kl
