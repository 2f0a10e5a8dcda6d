// Mesh shadings (free-form and lattice triangles, Coons and tensor patches)
// drawn as a picture: an SVG drawing has no meshes, so the mesh is painted
// into a raster in px, colour by colour through its function and colour
// space, and shown with the outline of its patches as the clip that keeps its
// edges sharp. The outline is also where the mesh prints, for the cut.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "tracer/error.h"
#include "tracer/import/artwork.h"
#include "tracer/scene.h"

namespace tracer::import {

struct MeshShading {
    ShapeImage image;               // placed in px
    std::vector<ScenePath> outline; // px, nonzero: where the mesh paints
};

// Whether the shading is a mesh (types 4 to 7).
bool is_mesh_shading(QPDFObjectHandle shading);

// The mesh with `to_px` taking shading space to px, drawn only where it can
// show (`visible`, in px). The raster has at most two pixels per px and at most
// `max_pixels` pixels. None when the mesh paints nothing there.
Result<std::optional<MeshShading>> read_mesh_shading(QPDFObjectHandle shading, QPDFObjectHandle colour_spaces,
                                                     const Affine& to_px, const BoundingBox& visible,
                                                     std::size_t max_pixels);

} // namespace tracer::import
