// The PostScript scanner: reads one object at a time from the program text at a
// reading position that the interpreter shares with its data-block readers, so
// inline data and encrypted font sections continue exactly where the scanner stopped.
// Procedures are built without recursion, under a nesting cap.
#pragma once

#include "tracer/error.h"
#include "tracer/postscript/arena.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace tracer::postscript {

// Braces deeper than this are refused with "procedures nest too deeply".
inline constexpr int kMaxProcedureNesting = 400;

struct PsScanned {
    PsValue value;
    // True for an object produced by `//name`: its value was found when it was read.
    bool immediate = false;
};

class PsScanner {
public:
    // Looks up the value of an immediately evaluated name (`//name`).
    using ImmediateLookup = std::function<Result<PsValue>(NameId)>;

    PsScanner(PsArena& arena, ImmediateLookup lookup) : arena_(arena), lookup_(std::move(lookup)) {}

    // Reads the next object at `position` in `text` into `out`, moving `position`
    // past it; false at the end of the text. A procedure comes back whole as an
    // executable array.
    Result<bool> next(std::string_view text, std::size_t& position, PsScanned& out);

private:
    Result<bool> next_composite(std::string_view text, std::size_t& position, PsScanned& out);

    PsArena& arena_;
    ImmediateLookup lookup_;
};

// White space and delimiters as the scanner sees them (also used by data readers).
bool is_ps_whitespace(unsigned char c);
bool is_ps_delimiter(unsigned char c);

// A number token's value, or nothing when the token is not a number.
std::optional<PsValue> parse_ps_number(std::string_view token);

} // namespace tracer::postscript
