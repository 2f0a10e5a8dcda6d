// Images inside a page traced into vector regions: each decoded image object
// is replaced by one filled object per traced region, placed where the image
// was, so that artwork made of placed pictures can be cut like a traced image.
#pragma once

#include <unordered_map>

#include "tracer/error.h"
#include "tracer/import/artwork.h"
#include "tracer/import/pdf_import.h"

namespace tracer::import {

// Traces every decoded image object of the artwork in place. Images larger
// than the limit, and images the trace refuses, stay images with a warning.
// The regions of a stencil mask listed in `stencil_colours` (by object index)
// are filled with the colour it paints.
Result<void> trace_page_images(ImportedArtwork& artwork, const ImportLimits& limits,
                               std::chrono::steady_clock::time_point deadline,
                               const std::unordered_map<std::size_t, ObjectColour>& stencil_colours = {});

} // namespace tracer::import
