// Refitting of offset rings with curves, many rings and the spans of each ring
// fitted at once. The result of every ring is the one fit_curves_to_polyline
// gives, point for point: the ring is cut at the same corners (or halves) and
// every span is fitted alone, which is how the fitter treats them too.
#pragma once

#include <vector>

#include "tracer/flatten.h"
#include "tracer/scene.h"

namespace tracer::cut {

std::vector<ScenePath> refit_rings(const std::vector<const Polyline*>& rings, double corner_angle,
                                   double tolerance);

} // namespace tracer::cut
