// A page's content kept as operations with their numbers instead of as text:
// the PostScript painter records what it would write, the content reader runs it
// as it would run the written text, and the text is made only when a writer
// needs the page. A number on the tape is read back as the text would give it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tracer::postscript {

enum class ContentOp : std::uint8_t {
    save,          // q
    restore,       // Q
    move,          // m  x y
    line,          // l  x y
    curve,         // c  x1 y1 x2 y2 x3 y3
    close,         // h
    clip,          // W
    clip_even_odd, // W*
    end_path,      // n
    fill,          // f
    fill_even_odd, // f*
    stroke,        // S
    matrix,        // cm a b c d e f
    line_width,    // w  width
    line_cap,      // J  cap (one digit)
    line_join,     // j  join (one digit)
    miter_limit,   // M  limit
    dash,          // d  `arg` dash lengths, then the phase
    gray,          // g / G      (stroking: `stroking`)
    rgb,           // rg / RG
    cmyk,          // k / K
    space,         // cs / CS    /Sp<arg>, or /Pattern when `pattern`
    colour,        // scn / SCN  a tint, or /P<arg> when `pattern`
    image,         // Do         /Im<arg>
    shading,       // sh         /Sh<arg>
};

struct ContentTapeOp {
    ContentOp code = ContentOp::save;
    bool stroking = false;
    bool pattern = false;
    std::uint32_t arg = 0;
};

struct ContentTape {
    std::vector<ContentTapeOp> ops;
    std::vector<double> numbers; // every op's numbers, in order, as painted (not yet rounded)
    std::size_t paints = 0;      // fills and strokes, so a reader can make room for them at once

    bool empty() const { return ops.empty(); }
    void clear()
    {
        ops.clear();
        numbers.clear();
        paints = 0;
    }
    std::size_t bytes() const { return ops.size() * sizeof(ContentTapeOp) + numbers.size() * sizeof(double); }
    // How many numbers the op takes from `numbers`.
    static std::size_t number_count(const ContentTapeOp& op);
    // The content text the operations stand for, byte for byte what the painter writes.
    void append_text(std::string& out) const;
};

// The operator's name in content text ("re" is never recorded).
std::string_view content_operator_name(const ContentTapeOp& op);

// The name operand the op takes ("/Sp3", "/Pattern", "/P0", "/Im2", "/Sh0"), or
// empty when it takes none.
std::string content_operand_name(const ContentTapeOp& op);

// The value a reader gets from the number as page content writes it: rounded to
// millionths, 0 for a number that is not finite.
double content_number_as_read(double value);
// The same for `count` numbers at once, into `out`.
void content_numbers_as_read(const double* numbers, std::size_t count, double* out);

} // namespace tracer::postscript
