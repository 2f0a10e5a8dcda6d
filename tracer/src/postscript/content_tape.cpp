/*
 * Turns a recorded list of drawing operations into PDF content-stream text, and works out the
 * values a reader of that text gets back. The tape keeps operations apart from one flat run of
 * numbers that has no marks between operations, so how many numbers belong to an operation has to
 * follow from the operation itself. Writing walks both sequences in step. The rounding helpers use
 * the same number formatting as the writer, so a value can be matched with its printed form
 * without parsing the stream.
 */
#include "tracer/postscript/content_tape.h"

#include "tracer/postscript/page.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace tracer::postscript {

// The count has to agree with what append_text takes for the same operation, or the operands of
// all later operations shift. Caps and joins fall to the default because their value sits in
// op.arg, not among the numbers.
std::size_t ContentTape::number_count(const ContentTapeOp& op)
{
    switch (op.code) {
    case ContentOp::move:
    case ContentOp::line: return 2;
    case ContentOp::curve:
    case ContentOp::matrix: return 6;
    case ContentOp::line_width:
    case ContentOp::miter_limit:
    case ContentOp::gray: return 1;
    case ContentOp::rgb: return 3;
    case ContentOp::cmyk: return 4;
    // The dash lengths and then the phase: [3 2] with phase 0 has arg 2 and takes three numbers.
    case ContentOp::dash: return std::size_t{op.arg} + 1;
    case ContentOp::colour: return op.pattern ? 0 : 1;
    default: return 0;
    }
}

std::string_view content_operator_name(const ContentTapeOp& op)
{
    const bool s = op.stroking;
    switch (op.code) {
    case ContentOp::save: return "q";
    case ContentOp::restore: return "Q";
    case ContentOp::move: return "m";
    case ContentOp::line: return "l";
    case ContentOp::curve: return "c";
    case ContentOp::close: return "h";
    case ContentOp::clip: return "W";
    case ContentOp::clip_even_odd: return "W*";
    case ContentOp::end_path: return "n";
    case ContentOp::fill: return "f";
    case ContentOp::fill_even_odd: return "f*";
    case ContentOp::stroke: return "S";
    case ContentOp::matrix: return "cm";
    case ContentOp::line_width: return "w";
    case ContentOp::line_cap: return "J";
    case ContentOp::line_join: return "j";
    case ContentOp::miter_limit: return "M";
    case ContentOp::dash: return "d";
    case ContentOp::gray: return s ? "G" : "g";
    case ContentOp::rgb: return s ? "RG" : "rg";
    case ContentOp::cmyk: return s ? "K" : "k";
    case ContentOp::space: return s ? "CS" : "cs";
    case ContentOp::colour: return s ? "SCN" : "scn";
    case ContentOp::image: return "Do";
    case ContentOp::shading: return "sh";
    }
    return "n";
}

std::string content_operand_name(const ContentTapeOp& op)
{
    switch (op.code) {
    case ContentOp::space: return op.pattern ? "/Pattern" : "/Sp" + std::to_string(op.arg);
    case ContentOp::colour: return op.pattern ? "/P" + std::to_string(op.arg) : std::string();
    case ContentOp::image: return "/Im" + std::to_string(op.arg);
    case ContentOp::shading: return "/Sh" + std::to_string(op.arg);
    default: return {};
    }
}

double content_number_as_read(double value)
{
    if (!std::isfinite(value))
        return 0.0;
    // The same rounding the writer does, then the one exact division a reader of
    // at most 15 digits makes.
    if (std::fabs(value) < 1e9) {
        // Below 1e9 the millionths stay within about 1e15, which a double holds exactly, so only
        // the division rounds: 2.5 becomes 2500000 and comes back as 2.5.
        const std::int64_t scaled = pdf_millionths(value);
        return scaled == 0 ? 0.0 : static_cast<double>(scaled) / 1e6;
    }
    char buf[kPdfNumberChars];
    char* end = format_pdf_number(buf, value);
    double read = 0;
    std::from_chars(buf, end, read);
    return read;
}

void content_numbers_as_read(const double* numbers, std::size_t count, double* out)
{
    for (std::size_t i = 0; i < count; ++i)
        out[i] = content_number_as_read(numbers[i]);
}

void ContentTape::append_text(std::string& out) const
{
    // Runs on across operations and is never reset; each call of number() takes the next value.
    std::size_t k = 0;
    // One character more than a number needs, for the separator written straight after it.
    char buf[kPdfNumberChars + 1];
    auto number = [&](char after) {
        char* end = format_pdf_number(buf, numbers[k++]);
        *end++ = after;
        out.append(buf, static_cast<std::size_t>(end - buf));
    };
    for (const ContentTapeOp& op : ops) {
        switch (op.code) {
        // No newline here: the clip operator only takes effect with the path-painting operator
        // that follows, so both share a line.
        case ContentOp::clip: out += "W "; continue;
        case ContentOp::clip_even_odd: out += "W* "; continue;
        case ContentOp::line_cap:
        case ContentOp::line_join:
            // Makes one digit, which holds only while arg is 0 to 9.
            out += static_cast<char>('0' + op.arg);
            out += ' ';
            out += content_operator_name(op);
            out += ' ';
            continue;
        case ContentOp::line_width:
            number(' ');
            out += "w ";
            continue;
        case ContentOp::dash:
            out += '[';
            // The last length is followed by the bracket instead of a space, so lengths 3 and 2
            // with phase 0 give "[3 2] 0 d". With no lengths the loop writes nothing and the
            // bracket is added below.
            for (std::uint32_t i = 0; i < op.arg; ++i)
                number(i + 1 < op.arg ? ' ' : ']');
            if (op.arg == 0)
                out += ']';
            out += ' ';
            number(' ');
            out += "d\n";
            continue;
        case ContentOp::space:
            out += content_operand_name(op);
            out += ' ';
            out += content_operator_name(op);
            out += ' ';
            continue;
        case ContentOp::image:
        case ContentOp::shading:
            out += content_operand_name(op);
            out += ' ';
            break;
        case ContentOp::colour:
            if (op.pattern)
                out += content_operand_name(op) + ' ';
            else
                number(' ');
            break;
        default:
            for (std::size_t i = number_count(op); i > 0; --i)
                number(' ');
            break;
        }
        out += content_operator_name(op);
        out += '\n';
    }
}

} // namespace tracer::postscript
