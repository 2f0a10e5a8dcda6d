// The check that the PDF and EPS writers run before they write a byte: a scene
// whose numbers cannot be written (not finite, or beyond what a 32-bit float
// holds), whose line widths are negative, or whose images hold fewer pixels
// than their size says is refused with a message.
#pragma once

#include "tracer/error.h"
#include "tracer/scene.h"

namespace tracer {

Result<void> check_scene_for_export(const Scene& scene);

} // namespace tracer
