// The rotation search that follows the nesting run when free angles are
// allowed: one instance at a time, farthest along the roll first, each is
// tried at other angles and positions while the others stay, and moved when
// that shortens the roll or lowers its own top edge.
#pragma once

#include <vector>

#include "tracer/nest/layout.h"
#include "tracer/nest/run.h"

namespace tracer {

// Always a layout: the improved one when it validates, else the input.
NestLayout search_rotations(const std::vector<NestDesign>& designs, const NestMedia& media, NestLayout layout,
                            NestProgressSink& sink, const NestClock& clock = {});

} // namespace tracer
