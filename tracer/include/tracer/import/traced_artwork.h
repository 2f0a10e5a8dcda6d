// A traced image made into artwork for editing as vector objects: one filled
// object per traced region, on a page of the image's size.
#pragma once

#include "tracer/error.h"
#include "tracer/import/artwork.h"
#include "tracer/topology.h"

namespace tracer::import {

// Artwork of kind Traced; fails with "the trace has no shapes".
Result<ImportedArtwork> traced_image_to_artwork(const TraceResult& result, bool seamless);

} // namespace tracer::import
