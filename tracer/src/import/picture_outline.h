// Pictures inside a page stay pictures: the window shows their own pixels, as
// the prepared page prints them. What their object outlines (what the cut goes
// round, what a click picks) is what prints of them: the placed picture's
// frame, or, for a picture with clear parts (an image mask's unpainted pixels,
// a soft mask's clear area), the outline of its painted pixels.
#pragma once

#include <chrono>
#include <unordered_map>

#include "tracer/error.h"
#include "tracer/import/artwork.h"
#include "tracer/import/pdf_import.h"

namespace tracer::import {

// Gives every decoded picture of the artwork with clear parts the outline of
// its painted pixels, placed where it was painted. A stencil mask listed in
// `stencil_colours` (by object index) takes the colour it paints as its fill,
// so that a mask in a spot ink counts as that ink.
Result<void> outline_page_pictures(ImportedArtwork& artwork, const ImportLimits& limits,
                                   std::chrono::steady_clock::time_point deadline,
                                   const std::unordered_map<std::size_t, ObjectColour>& stencil_colours = {});

} // namespace tracer::import
