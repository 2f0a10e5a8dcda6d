// The system font facility behind text: installed fonts found by a PostScript
// font name through fontconfig, and fonts read from a file's own bytes; glyphs
// looked up and drawn through HarfBuzz.
// Faces are opened once per process and never change, so runs on several
// threads share them.
#pragma once

#include "tracer/postscript/graphics_state.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tracer::postscript {

class SystemFont;

// Receives one glyph's outline in font units (1,000 to the em) and appends it,
// mapped through the glyph-to-device matrix, to its path.
struct GlyphOutlineSink {
    std::vector<PsPathElement> path;
    std::array<double, 6> matrix{1, 0, 0, 1, 0, 0};
    float last_x = 0, last_y = 0;

    void move_to(float x, float y);
    void line_to(float x, float y);
    void quadratic_to(float qx, float qy, float x, float y);
    void cubic_to(float x1, float y1, float x2, float y2, float x, float y);
    void close();
};

// The installed fonts that can stand in for a font name, best first; empty when
// the system has none that can be read.
std::vector<const SystemFont*> candidate_fonts(std::string_view font_name);

// A font read from a font file's bytes, such as the TrueType program that a
// Type 42 font carries; nothing when its outlines can't be read.
std::shared_ptr<const SystemFont> font_from_file_bytes(std::string bytes);

// The font's own PostScript name ("NimbusSans-Regular").
std::string_view system_font_name(const SystemFont* font);
// The glyph for a glyph name, looked up by the name first and then by its character.
std::optional<std::uint32_t> find_glyph(const SystemFont* font, std::string_view glyph_name,
                                        std::optional<char32_t> character);
std::uint32_t glyph_count(const SystemFont* font);

// What a font dictionary tells of the face that stands in for a font, read from
// the face's own tables, lengths in thousandths of the em.
struct FaceFacts {
    std::array<double, 4> box{}; // FontBBox: llx lly urx ury
    std::string family, full_name, weight, version, notice;
    double italic_angle = 0, underline_position = -100, underline_thickness = 50;
    bool fixed_pitch = false;
    std::vector<std::string> glyph_names; // in glyph order; unnamed glyphs left out
};
FaceFacts face_facts(const SystemFont* font);
// Advance width in font units (1,000 to the em).
double glyph_advance(const SystemFont* font, std::uint32_t glyph);
void draw_glyph(const SystemFont* font, std::uint32_t glyph, GlyphOutlineSink& sink);

// The character a glyph name stands for: one-character names, "space", "uniXXXX"
// and a few common punctuation names.
std::optional<char32_t> glyph_name_character(std::string_view glyph_name);

} // namespace tracer::postscript
