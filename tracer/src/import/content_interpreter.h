// The content-stream interpreter: runs a page's operators over qpdf's parser
// and records every painted path as an artwork object in px.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "tracer/import/artwork.h"
#include "tracer/import/file_source.h"
#include "tracer/import/pdf_import.h"
#include "tracer/import/pdf_values.h"
#include "tracer/postscript/content_tape.h"

namespace tracer::import {

struct PageSetup {
    QPDFObjectHandle page;
    QPDFObjectHandle resources;
    Affine base{1, 0, 0, 1, 0, 0}; // PDF user space to px, rotation included
    PageSize size;
    ObjectRefSet hidden;
    ObjectRefSet non_printing;
    FileSource* files = nullptr; // installed fonts are read through it; plain POSIX reads without
    // The page's first content stream as operations, run in place of its (empty) text.
    const postscript::ContentTape* content = nullptr;
    // Where objects can show when that is not the page: a pattern's cell.
    std::optional<BoundingBox> area;
};

struct InterpretNotes {
    std::size_t skipped_operators = 0; // malformed operands or unknown resources
    std::size_t skipped_streams = 0;   // content that could not be decoded
    std::string shown_text;            // the first few kilobytes of text shown
    std::size_t images_not_decoded = 0;
    // Stencil masks by object index: the colour each paints, which their
    // traced regions take (a spot such as white ink stays that spot).
    std::unordered_map<std::size_t, ObjectColour> stencil_colours;
};

Result<InterpretNotes> interpret_page(QPDF& pdf, const PageSetup& setup, const ImportLimits& limits,
                                      ImportedArtwork& artwork);

// Maps (x, y) by the matrix.
inline Point apply(const Affine& m, double x, double y)
{
    return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}

// `first` applied, then `then`.
inline Affine concat(const Affine& first, const Affine& then)
{
    return {first[0] * then[0] + first[1] * then[2], first[0] * then[1] + first[1] * then[3],
            first[2] * then[0] + first[3] * then[2], first[2] * then[1] + first[3] * then[3],
            first[4] * then[0] + first[5] * then[2] + then[4], first[4] * then[1] + first[5] * then[3] + then[5]};
}

} // namespace tracer::import
