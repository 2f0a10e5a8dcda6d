// One design prepared for nesting: its drawing, its prepared single-page PDF
// and its production footprint, the area on the roll that one printed and cut
// copy occupies.
#pragma once

#include <cstdint>
#include <string>

#include "tracer/nest/outline.h"
#include "tracer/scene.h"

namespace tracer {

struct NestDesign {
    Scene scene;
    std::string name;
    std::string source_pdf;  // the prepared page, optional content flattened
    Outline footprint;       // page coordinates, px; one contour per shape, no holes
    std::string notes;       // sentences for the user on how the footprint was reserved
    std::uint64_t copies = 1;
};

} // namespace tracer
