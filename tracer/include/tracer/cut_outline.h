// The design outline from which cut lines, bleed stickers and Smart Select
// shapes are made: outer rings and hole rings as closed scene paths.
#pragma once

#include <vector>

#include "tracer/scene.h"

namespace tracer {

struct CutOutline {
    std::vector<ScenePath> outers;
    std::vector<ScenePath> holes;
    // The outline is the image frame alone: the kept regions cover the whole
    // image. The cut-line steps only pass it on.
    bool covers_image = false;

    friend bool operator==(const CutOutline&, const CutOutline&) = default;
};

} // namespace tracer
