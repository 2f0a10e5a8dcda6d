// Text painted as outlines: the page's fonts loaded through FreeType from the
// program the file embeds, or, when it embeds none or it does not load, from
// the installed font that fontconfig matches to its name (reported as a
// replacement); each shown string becomes the glyph outlines in px.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <qpdf/QPDFObjectHandle.hh>

#include "tracer/import/artwork.h"
#include "tracer/import/file_source.h"

namespace tracer::import {

class PdfFont;

// The fonts of one import; FreeType lives as long as this does.
class FontSet {
public:
    explicit FontSet(FileSource& files);
    ~FontSet();
    FontSet(const FontSet&) = delete;
    FontSet& operator=(const FontSet&) = delete;

    // The font of a font dictionary, loaded once; none when nothing can show it.
    PdfFont* font(QPDFObjectHandle dictionary);
    const std::vector<FontReplacement>& replacements() const { return replacements_; }
    const std::vector<std::string>& warnings() const { return warnings_; }

    struct Library;

private:
    FileSource& files_;
    std::unique_ptr<Library> library_;
    std::map<QPDFObjGen, std::unique_ptr<PdfFont>> fonts_;
    std::map<std::string, std::unique_ptr<PdfFont>> direct_fonts_; // fonts given without a reference
    std::vector<FontReplacement> replacements_;
    std::vector<std::string> warnings_;
};

struct TextState {
    double char_spacing = 0, word_spacing = 0, horizontal_scale = 1, leading = 0, rise = 0, size = 0;
    int render_mode = 0;
    PdfFont* font = nullptr;
};

// Shows `text` (a PDF string's bytes) at the text matrix, appending glyph
// outlines in px to `paths` and moving the text matrix past it.
void show_text(const TextState& state, const std::string& text, Affine& text_matrix, const Affine& ctm,
               std::vector<ScenePath>& paths);

// Moves the text matrix by a TJ adjustment (thousandths of the size).
void adjust_text(const TextState& state, double adjustment, Affine& text_matrix);

} // namespace tracer::import
