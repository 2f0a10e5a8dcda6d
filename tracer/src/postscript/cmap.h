// Character maps of CID-keyed fonts: the operators a CMap resource is written
// with (begincmap … endcmap, the code-space, CID and notdef ranges, usefont,
// usecmap) store its ranges in the dictionary being defined, and a shown
// string is read through them code by code.
#pragma once

#include "tracer/postscript/interpreter.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tracer::postscript {

void add_cmap_operators(std::vector<PsOperator>& table);

// One character of a string shown in a CID-keyed font.
struct CidCharacter {
    std::uint32_t code = 0;   // the code's bytes, big-endian
    std::size_t length = 1;   // bytes it took
    std::uint32_t cid = 0;    // 0 (the notdef glyph) when no range maps the code
    std::int64_t font = 0;    // index into the font's FDepVector
};

// Reads `text` through the CMap dictionary `cmap`: each code is as long as the
// code-space range its first bytes fall in (one byte when none holds them).
std::vector<CidCharacter> read_cid_codes(PsInterpreter& ps, Handle cmap, std::string_view text);

// The dictionary of an identity CMap (two-byte codes that are their own CIDs),
// for files that name Identity-H or Identity-V without defining it.
Handle identity_cmap(PsInterpreter& ps, bool vertical);

} // namespace tracer::postscript
