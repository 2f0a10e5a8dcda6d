// The timed true-shape nesting run: row shifts and single moves of the seed's
// copies towards the start of the roll, complete rebuilds in several design
// orders, then gap compaction. Every improvement is offered to the progress
// sink; the run returns the shortest valid layout it reached.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "tracer/error.h"
#include "tracer/nest/layout.h"

namespace tracer {

// The run's time source; tests pass their own to step through the stages.
using NestClock = std::function<std::chrono::steady_clock::time_point()>;

Result<NestLayout> run_nest(const std::vector<NestDesign>& designs, const NestMedia& media, NestLayout seed,
                            NestProgressSink* sink, std::chrono::nanoseconds budget, const NestClock& clock = {});

} // namespace tracer
