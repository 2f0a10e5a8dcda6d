// The core's painting services: the page being written while a program runs
// (content, clipping groups, spot colours, shadings, patterns) and the path,
// clip and colour services that the painting operators share.
#pragma once

#include "tracer/error.h"
#include "tracer/postscript/content_tape.h"
#include "tracer/postscript/graphics_state.h"
#include "tracer/postscript/pdf_document.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace tracer::postscript {

class PsInterpreter;

struct PsSpot {
    std::string name;
    std::array<double, 4> full_tint_cmyk{};
};

// The sines and cosines of the last arc's angles. Drawings repeat an arc over
// and over (every circle has the same angles, whatever its size or place), and
// these are most of an arc's work; the same angles give the same values, so
// taking them again changes nothing.
struct PsArcAngles {
    std::uint64_t from = 0, to = 0; // the angles' bits, after the sweep is set
    bool held = false;
    double k = 0;                   // the control points' distance, per radius
    double cos_from = 0, sin_from = 0;
    std::vector<std::array<double, 4>> segments; // cos t, sin t, cos u, sin u
};

struct PsPage {
    PdfDocument document;
    std::vector<PsSpot> spot_colours;           // one per colorant name, in order of first use
    std::vector<QPDFObjectHandle> shadings;     // "/Sh<i>"
    std::vector<QPDFObjectHandle> patterns;     // "/P<i>"; a pattern value holds its index
    std::vector<QPDFObjectHandle> images;       // "/Im<i>"
    // Small images by their dictionary and samples: one painted again with the
    // same samples (a glyph drawn as a picture at each use of its letter) is
    // the same image of the page.
    std::unordered_map<std::string, std::size_t> image_by_content;
    std::vector<std::uint64_t> open_clips;      // sequence numbers of the open clipping groups
    // When set, the painting services record the content on `tape` instead of
    // writing `page_content`, until another painter writes text; the tape then
    // becomes text ahead of it and writing goes on as text.
    bool record_operations = false;
    bool redo_as_text = false; // recording gave up where only text gives the page
    bool tape_advised = false; // the tape's reserved room was offered large pages
    ContentTape tape;
    ContentTape path_scratch; // a painting's path, recorded before the page changes
};

inline constexpr std::size_t kMaxClipEntries = 20'000;
inline constexpr std::size_t kMaxSavedClips = 20'000;

// Points and the CTM.
struct PsPoint {
    double x = 0, y = 0;
};
// Inline: every path segment goes through them.
inline PsPoint to_device(const std::array<double, 6>& m, double x, double y)
{
    return {m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]};
}
// False for a singular matrix.
inline bool to_user(const std::array<double, 6>& m, double x, double y, PsPoint& user)
{
    const double det = m[0] * m[3] - m[1] * m[2];
    if (!(std::fabs(det) >= 1e-12)) [[unlikely]]
        return false;
    const double dx = x - m[4], dy = y - m[5];
    const double ux = m[3] * dx - m[2] * dy, uy = m[0] * dy - m[1] * dx;
    // Dividing by exactly 1 changes no bit, and most pages are drawn in a space
    // of determinant 1: the two divisions are most of a relative segment's cost.
    if (det == 1.0)
        user = {ux, uy};
    else
        user = {ux / det, uy / det};
    return true;
}
Result<PsPoint> to_user(const std::array<double, 6>& m, double x, double y); // "singular matrix"
std::array<double, 6> multiply(const std::array<double, 6>& m, const std::array<double, 6>& ctm);

// Path services.
Result<PsPoint> current_point(const PsInterpreter& ps); // in user space
Result<void> append_line(PsInterpreter& ps, double x, double y);
Result<void> append_curve(PsInterpreter& ps, double x1, double y1, double x2, double y2, double x3, double y3);
Result<void> append_arc(PsInterpreter& ps, double x, double y, double r, double a1, double a2, bool clockwise);
void push_clip(PsInterpreter& ps, PsFillRule rule);

// Painting services: they write page content and count paintings.
Result<void> fill_path(PsInterpreter& ps, PsFillRule rule);
Result<void> stroke_path(PsInterpreter& ps);
void sync_clip(PsInterpreter& ps);
void write_colour_operator(PsInterpreter& ps, const PsColour& colour, bool stroke);
// The colour a painting in `colour` is painted in: inside an uncoloured pattern's
// cell, the colour given with the pattern.
const PsColour& painted_colour(const PsInterpreter& ps, const PsColour& colour);
void set_colour(PsInterpreter& ps, const PsColour& colour);
// Paints the page resource /Im<index> (`ContentOp::image`) or /Sh<index>
// (`ContentOp::shading`) under `matrix` (finite), in the fill colour for a mask:
// "q [colour] matrix cm /Name Do|sh Q", recorded while the page records.
void paint_resource(PsInterpreter& ps, const std::array<double, 6>& matrix, ContentOp op, std::size_t index,
                    bool in_fill_colour);

// Numbers in page content: shortest fixed-point form, never an exponent.
void append_pdf_number(std::string& out, double value);
// The same form written into a buffer of at least kPdfNumberChars; returns its end.
inline constexpr std::size_t kPdfNumberChars = 400;
char* format_pdf_number(char* out, double value);

// A number of magnitude below 1e9 in millionths, rounded half away from zero (as
// llround, without the library call: the fraction a double keeps after truncation is
// exact). Page content writes numbers in this form, so what is recorded reads back alike.
inline std::int64_t pdf_millionths(double value)
{
    const double millionths = value * 1e6;
    const auto scaled = static_cast<std::int64_t>(millionths);
    const double rest = millionths - static_cast<double>(scaled);
    // Without a branch: whether a written decimal lies just above or just below
    // its millionth is as good as random, and a mispredicted jump costs more
    // than the rest of the rounding.
    return scaled + static_cast<std::int64_t>(rest >= 0.5) - static_cast<std::int64_t>(rest <= -0.5);
}

// Closes the open clipping groups and makes the page of the PDF from what was painted.
// A page still on its tape gets an empty content stream: the tape is its content.
// The page's entry for a spot colour's colorant, added at its first use.
std::size_t spot_index(PsInterpreter& ps, const PsColour& colour);

Result<void> finish_page(PsInterpreter& ps, const std::array<double, 4>& media_box);

} // namespace tracer::postscript
