// The entry of a design into nesting: its production footprint built from the
// cut lines, the artwork with its strokes, images and clips, grown by a small
// reserve and checked against the prepared single-page PDF, or one refusal
// sentence for the user.
#pragma once

#include <string>

#include "tracer/error.h"
#include "tracer/nest/design.h"
#include "tracer/scene.h"

namespace tracer {

// The scene must be in px at 96 per inch; `pdf` is the design's prepared PDF.
Result<NestDesign> prepare_nest_design(std::string name, Scene scene, std::string pdf);

} // namespace tracer
