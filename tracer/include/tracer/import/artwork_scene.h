// Imported artwork turned into what the rest of the document works with: the
// scene of the objects that remain, their outline, the paths of picked
// objects, the mask of objects a bleed may continue, and the page background.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tracer/cut_outline.h"
#include "tracer/error.h"
#include "tracer/flatten.h"
#include "tracer/import/artwork.h"
#include "tracer/scene.h"
#include "tracer/topology.h"

namespace tracer::import {

// The mask extended to every object that shares a removed object's group and
// to every object painted in the colorant "None" (1 = removed).
std::vector<std::uint8_t> expand_removal_mask(const std::vector<ArtworkObject>& objects,
                                              const std::vector<std::uint8_t>& removal_mask);

// The scene of the objects that remain (mask expanded first; objects the
// importer removed and non-printing ones left out) on the artwork's page. The
// file's own cut lines become cut layers when `cut_lines` is set and are left
// out otherwise. None when nothing remains.
std::optional<Scene> artwork_to_scene(const ImportedArtwork& artwork, const std::vector<std::uint8_t>& removal_mask,
                                      bool cut_lines);

// The same, given the shapes of this artwork's scene made with no mask: when the
// mask removes nothing more, the scene holds those very shapes (shared, not
// copied) and only its cut lines are made.
std::optional<Scene> artwork_to_scene(const ImportedArtwork& artwork, const std::vector<std::uint8_t>& removal_mask,
                                      bool cut_lines, const SceneShapes& unmasked);

// What the preparation adds to the artwork's scene.
struct PreparedLayers {
    std::vector<InkLayer> ink_layers;
    std::vector<CutLayer> cut_layers;
    std::vector<SceneShape> bleed;
    std::vector<std::uint64_t> bleed_sources;
    std::optional<std::vector<ScenePath>> trim_path;
    bool program_cut_layers = false; // the cut layers are the program's, even when empty
};

// The remaining objects with the prepared layers, on the given page.
Scene artwork_prepared_scene(const ImportedArtwork& artwork, const std::vector<std::uint8_t>& removal_mask,
                             const PreparedLayers& layers, const std::optional<TrimBox>& trim_box, PageSize page);

// The fill paths of the listed objects (sorted indices) not removed by the
// expanded mask.
std::vector<ScenePath> artwork_shape_paths(const ImportedArtwork& artwork, const std::vector<std::uint64_t>& indices,
                                           const std::vector<std::uint8_t>& expanded_mask);

struct ArtworkShape {
    std::uint32_t index = 0;
    std::vector<Polyline> rings; // even-odd
    BoundingBox bounds;
    bool has_fill = false;
    PaintKind paint = PaintKind::Fill;
};

struct ArtworkShapeSet {
    std::vector<ArtworkShape> shapes;    // in painting order
    std::optional<BoundingBox> bounds;   // of all of them
};

// The objects selected by the mask (1 = selected) with their flattened rings.
ArtworkShapeSet artwork_shape_set(const ImportedArtwork& artwork, const std::vector<std::uint8_t>& mask);

// 1 for the objects whose colours a bleed may continue: kept, printing, not
// excluded, flat-filled.
std::vector<std::uint8_t> bleed_source_mask(const ImportedArtwork& artwork,
                                            const std::vector<std::uint8_t>& removal_mask);

struct ArtworkBackground {
    std::vector<std::uint64_t> objects;
    RgbColour colour;
};

// The objects at the bottom of the page that cover the whole trim box (or page)
// in one colour; (200, 200, 200) when they carry none.
std::optional<ArtworkBackground> detect_artwork_background(const ImportedArtwork& artwork);

// Whether the objects together run past the trim box on every side.
bool background_runs_past_trim(const ImportedArtwork& artwork, const std::vector<std::uint64_t>& indices);

// An ink layer from picked objects: 0 white, 1 gloss; none without paths.
std::optional<InkLayer> new_picked_ink_layer(std::uint32_t ink, const std::vector<std::uint64_t>& picked,
                                             const std::vector<ScenePath>& paths);

// The outer outline of the objects that remain (removal mask and the optional
// exclusion mask, 1 = left out): their union flattened at 0.01 px, fitted with
// curves at 0.04 px; `covers_image` tells that it is the page edge itself. An
// error, naming the shape, when the area of one that prints could not be worked
// out, or when the union of them all could not: an outline without it would
// leave that artwork uncut.
Result<CutOutline> outline_artwork(const ImportedArtwork& artwork, const std::vector<std::uint8_t>& removal_mask,
                                   const std::vector<std::uint8_t>& exclusion_mask);

// The same, asking `stopped` (possibly from worker threads) between blocks of
// shapes, rings and edges: empty when it said yes, with nothing half made. On
// a traced photo the outline takes seconds.
Result<std::optional<CutOutline>> outline_artwork(const ImportedArtwork& artwork,
                                                  const std::vector<std::uint8_t>& removal_mask,
                                                  const std::vector<std::uint8_t>& exclusion_mask,
                                                  const StopProbe& stopped);

// The scene colour of an artwork colour: spot colours keep their name, with
// their alternate at the painted tint and their preview.
SceneColour scene_colour(const ArtworkColour& colour);

} // namespace tracer::import
