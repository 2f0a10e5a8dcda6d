// Embedded Type 1 font programs: the encrypted section decrypted, its glyph
// programs (charstrings) and subroutines taken out, and a glyph's program run
// into an outline. Only the outline and the width are kept: hints are read and
// passed over.
#pragma once

#include "font_facility.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tracer::postscript {

// Decrypts an eexec section, binary or in hex digits, dropping its four lead bytes.
std::string decrypt_eexec(std::string_view section);

struct Type1Glyphs {
    int len_iv = 4; // lead bytes of each encrypted charstring; -1: not encrypted
    std::vector<std::string> subrs;
    std::map<std::string, std::string, std::less<>> charstrings;
};

// The subroutines and charstrings of a decrypted private section; empty maps when it has none.
Type1Glyphs read_type1_glyphs(std::string_view decrypted);

// Runs a glyph's charstring into the sink (glyph space units); gives its advance
// width, or nothing when the program is malformed.
std::optional<double> draw_type1_glyph(const Type1Glyphs& glyphs, std::string_view charstring,
                                       GlyphOutlineSink& sink);

} // namespace tracer::postscript
