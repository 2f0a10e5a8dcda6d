// Prepared files: the artwork with the program's bleed, special inks and cut
// lines, written as the PDF or EPS that goes to the cutter's RIP.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tracer/error.h"
#include "tracer/import/artwork.h"
#include "tracer/import/artwork_scene.h"
#include "tracer/import/process.h"

namespace tracer::import {

// True when the preparation leaves the artwork as it is: nothing removed by
// the mask, no trim clip, no ink layers, and for artwork with cut lines of its
// own, no cut layer with paths and the program's cut layers off.
bool artwork_unchanged(const ImportedArtwork& artwork, const std::vector<std::uint8_t>& removal_mask,
                       const PreparedLayers& layers);

// Sets the first page's Rotate to degrees modulo 360; 0 gives the bytes as they are.
Result<std::string> set_pdf_rotation(std::string_view pdf, int degrees);

// The artwork's original first page copied into a new document: removed
// objects cut out of its content, clipped to the trim box, bleed and white
// under it, gloss and cut lines over it (overprinting); MediaBox and TrimBox
// are the scene's trim box (the whole page without one); Rotate and
// annotations are kept.
Result<std::string> write_prepared_pdf_page(const ImportedArtwork& artwork,
                                            const std::vector<std::uint8_t>& removal_mask,
                                            const PreparedLayers& layers, const std::optional<TrimBox>& trim_box,
                                            PageSize page, std::string_view title);

Result<std::string> save_prepared_pdf(const ImportedArtwork& artwork, const std::vector<std::uint8_t>& removal_mask,
                                      const PreparedLayers& layers, const std::optional<TrimBox>& trim_box,
                                      PageSize page, std::string_view title);

struct PreparedEps {
    std::string bytes;
    std::string description;
};

// `ghostscript` is the program to convert unedited PDF pages with; `programs`
// runs it (plain POSIX when none is given).
Result<PreparedEps> save_prepared_eps(const ImportedArtwork& artwork, const std::vector<std::uint8_t>& removal_mask,
                                      const PreparedLayers& layers, const std::optional<TrimBox>& trim_box,
                                      PageSize page, const std::optional<std::string>& ghostscript,
                                      std::string_view title, ProcessRunner* programs = nullptr);

} // namespace tracer::import
