// Offsetting of oriented rings with our own corner joins.
#pragma once

#include "tracer/cutline.h"

namespace tracer::cut {

// The area of the polygons grown by the style's offsets (outer rings by
// outer_offset, holes by inner_offset), corners joined as the style says.
PolygonSet offset_area(const PolygonSet& polygons, const OffsetStyle& style);

// The polygon layer's result, or the end of the program: with finite input
// (all input here is filtered first) the layer cannot fail.
PolygonSet must(Result<PolygonSet> result);

// Finite rings of three or more points, consecutive repeats removed.
Polyline clean_ring(const Polyline& ring);

} // namespace tracer::cut
