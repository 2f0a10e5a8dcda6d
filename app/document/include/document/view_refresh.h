// The view refresh: from the prepared scene of the last rebuild and the window's
// cut, bleed and ink settings it builds the output scene (cut layer, trim, bleed,
// special inks, page fit) and the preview overlay, writes the hints and result
// properties, and stores the output scene (its SVG text is written only for the
// source view, see refresh_svg_source; a large design's is put together on a
// worker and lands through the result pump, see pump_cut_preview). The outer silhouette and the bleed are
// kept against a hash of their inputs so that a refresh that changes neither
// costs no geometry.
#pragma once

#include "document/document_state.h"
#include "tracer/bleed.h"
#include "tracer/cut_outline.h"
#include "tracer/import/artwork_scene.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kl {

// SipHash-1-3 with zero keys over bytes fed piece by piece.
class SipHasher13 {
public:
    void write(std::span<const std::uint8_t> bytes);
    void write(std::string_view text);
    void write_byte(std::uint8_t b) { write(std::span(&b, 1)); }
    void write_f64(double v);
    void write_u64(std::uint64_t v);
    void write_rings(std::span<const tracer::ScenePath> rings);
    std::uint64_t finish() const;

private:
    void compress(std::uint64_t m);
    std::uint64_t v0_ = 0x736f6d6570736575ULL, v1_ = 0x646f72616e646f6dULL, v2_ = 0x6c7967656e657261ULL,
                  v3_ = 0x7465646279746573ULL;
    std::uint64_t tail_ = 0;
    std::uint64_t length_ = 0;
};

// The hash of a cut outline's rings, the first part of its cut lines' key.
std::uint64_t cut_outline_hash(const std::vector<tracer::ScenePath>& outers, const std::vector<tracer::ScenePath>& holes);

// What paint lies at a point of imported artwork: the objects of the first shape
// set, then of the second, each looked up in a grid of their boxes, topmost first.
tracer::BleedSampler make_artwork_bleed_sampler(const tracer::import::ImportedArtwork& artwork,
                                                tracer::import::ArtworkShapeSet first,
                                                tracer::import::ArtworkShapeSet second);

// What the kept objects of opened artwork bring to a prepared design of it (white
// or gloss spot ink of their own, the printed objects' box): a scan of every
// object, made by the worker that prepares a large design, so that its landing
// does not hold the window's thread for it.
KeptArtworkFacts artwork_facts(const std::shared_ptr<const PreparedScene>& prepared,
                               const std::shared_ptr<const tracer::import::ImportedArtwork>& art);
// The Wizard's step checks, supplied by the Wizard stage; nothing when unset.
void refresh_wizard_steps(const DocumentContext& ctx);

// The SVG source view's text (output_svg_text): the stored output scene's SVG
// while the source view shows (preview_mode 3), written the first time it is
// needed and kept with the scene; empty otherwise, so that a refresh nobody
// reads the text of does not write it.
void refresh_svg_source(const DocumentContext& ctx);

// Keeps the window's cut_offset_text the formatted cut_offset_mm ("+2.0", "-1.5")
// from now on, whether or not a document is open to refresh: the offset the
// settings bring at start-up, a slider moved with nothing open.
void keep_cut_offset_text(MainWindow& window);

// The refresh of this library (what refresh_view runs unless a step replaces it).
// Decides, from the thread and the window, whether to run at all.
void refresh_view_now(const DocumentContext& ctx);

// The preview overlay's SVG text of the last refresh (written now if no pane drew
// it yet); empty for none.
std::string overlay_svg_text(const DocumentState& doc);

// True while the output scene of the last view refresh is still being copied.
bool output_copy_pending(const DocumentState& doc);

// Drops a copy still running (its result is let go on the releasing thread);
// whether there was one.
bool drop_output_copy(DocumentState& doc);

// For the result pump: puts the copied output scene in place, with the texts and
// the preview drawing that wait for it; a copy of an older refresh never lands.
void pump_cut_preview(const DocumentContext& ctx);

// Raises the SVG size texts (result_stats_5, vector_summary_text) once the size
// counted behind the last refresh is known; waits for the count when `wait`.
// A count for a scene no longer shown is dropped. True when texts were raised.
bool raise_counted_svg_size(const DocumentContext& ctx, bool wait = false);

} // namespace kl
