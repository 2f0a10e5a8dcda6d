// The EPS document of a scene. Drawing happens in scene px under one page
// transform (scale 0.75, y flipped); the prolog binds one-letter names so the
// body stays short. Special inks and cut lines come after the artwork, outside
// the trim clip, in one overprinting graphics state.
#include "tracer/eps_writer.h"

#include <charconv>
#include <chrono>
#include <cmath>

#include "tracer/export_check.h"
#include "tracer/layers.h"
#include "tracer/number_format.h"
#include "tracer/pdf_writer.h"

namespace tracer {
namespace {

// Writes a whole scene as one string, from top to bottom. The scene is checked first and its spot
// names measured, so a refusal comes before any output; then follow header, prolog, page
// transform, bleed, trimmed artwork, inks and cut lines. Helpers append to the same string and use
// the short names the prolog defines. Each gsave needs its grestore at the right depth, which
// write_scene_eps_at tracks with clip_open and overprint because the trim clip has to close before
// overprinting starts.
constexpr std::size_t kTokenColumns = 250;
constexpr std::size_t kDscLine = 255;
// Longest spot-name literal that keeps the header and colour lines within kDscLine.
constexpr std::size_t kMaxSpotLiteral = 100;
// At this limit the title line has 10 characters before the text and 1 after it, 254 in all.
constexpr std::size_t kMaxTitle = kDscLine - 12; // "%%Title: (" + ")"

// Pads with zeros but never shortens: 5 at width 2 gives "05", and a number wider than the width
// keeps all its digits.
std::string digits(std::int64_t value, int width)
{
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string text(buffer, end);
    if (text.size() < std::size_t(width))
        text.insert(0, std::size_t(width) - text.size(), '0');
    return text;
}

std::string four_decimals(double value)
{
    // Large enough for any finite double in fixed notation, which can take 309 digits before the
    // point.
    char buffer[400];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 4);
    return ec == std::errc() ? std::string(buffer, end) : "0";
}

std::string utc_date(std::int64_t unix_seconds)
{
    using namespace std::chrono;
    // Times before 1970 become 1970-01-01 00:00:00.
    if (unix_seconds < 0)
        unix_seconds = 0;
    const sys_seconds t{seconds{unix_seconds}};
    const sys_days day = floor<days>(t);
    const year_month_day ymd{day};
    // What is left after whole days is the time of day: 86461 seconds give day 1970-01-02 and
    // 00:01:01.
    const hh_mm_ss<seconds> time{t - day};
    return digits(int(ymd.year()), 4) + "-" + digits(unsigned(ymd.month()), 2) + "-" +
           digits(unsigned(ymd.day()), 2) + " " + digits(time.hours().count(), 2) + ":" +
           digits(time.minutes().count(), 2) + ":" + digits(time.seconds().count(), 2) + " UTC";
}

// Tells whether a name can follow a slash as it is. Anything else, such as a space or a bracket,
// would end the PostScript name early.
bool plain_name(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
              c == '-'))
            return false;
    return true;
}

std::string spot_token(std::string_view name)
{
    // Other names are written as a string that cvn turns into a name when the file runs, so "Deep
    // Red" becomes (Deep Red) cvn.
    if (!plain_name(name))
        return ps_string_literal(name) + " cvn";
    std::string token = "/"; // not "/" + string: a false overlap warning of g++ 12 at -O3
    token += name;
    return token;
}

std::string fine(float v) { return format_fine_number(static_cast<double>(v)); }

void write_rings(std::string& out, const std::vector<ScenePath>& rings, bool close)
{
    out.append("n");
    // The column starts at 1 for the n already written.
    std::size_t column = 1;
    for (const ScenePath& ring : rings) {
        eps_put_token(out, column, format_number(ring.start.x) + " " + format_number(ring.start.y) + " m");
        for (const PathSegment& s : ring.segments) {
            if (s.is_line()) {
                eps_put_token(out, column, format_number(s.end().x) + " " + format_number(s.end().y) + " l");
            } else {
                const CubicSegment& c = s.as_cubic();
                eps_put_token(out, column,
                              format_number(c.control1.x) + " " + format_number(c.control1.y) + " " +
                                  format_number(c.control2.x) + " " + format_number(c.control2.y) + " " +
                                  format_number(c.end.x) + " " + format_number(c.end.y) + " c");
            }
        }
        if (close)
            eps_put_token(out, column, "h");
    }
    out.push_back('\n');
}

bool has_raster(const SceneShape& s) { return s.image && s.image->pixels; }

// The items are queued in this order, and the drawing loop depends on Artwork coming first.
enum class Kind { Artwork, Ink, Cut };

struct Item {
    const SceneShape* shape;
    Kind kind;
    std::string tag; // the ink's spot name; empty otherwise
};

void write_item(std::string& out, const SceneShape& shape)
{
    if (shape.image) {
        // An image without pixels draws nothing. eps_image_block applies the clip itself, so this
        // branch returns before the one below.
        if (shape.image->pixels)
            eps_image_block(out, *shape.image, shape.clip);
        return;
    }
    if (shape.clip) {
        out.append("gsave\n");
        eps_closed_path(out, *shape.clip);
        // The clip operator leaves its path current, so n clears it before anything is drawn.
        out.append("clip n\n");
    }
    if (shape.fill) {
        eps_set_colour(out, *shape.fill);
        eps_path(out, shape);
        out.append(shape.even_odd ? "f*\n" : "f\n");
    }
    if (shape.stroke) {
        const ShapeStroke& stroke = *shape.stroke;
        // Ends, limit and dashes are the line's own: later lines (the cut) keep the defaults.
        const bool styled = styled_line(stroke);
        if (styled)
            out.append("gsave\n");
        eps_set_colour(out, stroke.colour);
        // Width and join are set for each stroke, so they may stay in force after it; only the
        // styled settings need saving and restoring.
        out.append(format_number(stroke.width))
            .append(" setlinewidth ")
            .append(stroke.round_join ? "1" : stroke.bevel_join ? "2" : "0")
            .append(" setlinejoin\n");
        if (styled) {
            out.append(1, char('0' + std::min<int>(stroke.cap, 2))).append(" setlinecap ");
            // PostScript rejects a mitre limit below 1, hence the lower bound. Without a dash the
            // array stays empty, which means a solid line.
            out.append(format_number(std::max(stroke.miter_limit, 1.0))).append(" setmiterlimit [");
            if (stroke.dash)
                for (std::size_t i = 0; i < stroke.dash->lengths.size(); ++i)
                    out.append(i ? " " : "").append(format_number(stroke.dash->lengths[i]));
            out.append("] ").append(format_number(stroke.dash ? stroke.dash->phase : 0.0)).append(" setdash\n");
        }
        eps_path(out, shape);
        out.append("S\n");
        if (styled)
            out.append("grestore\n");
    }
    if (shape.clip)
        out.append("grestore\n");
}

// "%%DocumentCustomColors:" with its names, continued on "%%+" lines when long.
void custom_colours_comment(std::string& out, const std::vector<PdfSpotColour>& spots)
{
    std::string line = "%%DocumentCustomColors:";
    for (const PdfSpotColour& spot : spots) {
        const std::string literal = ps_string_literal(spot.name);
        // With 200 characters on the line, a literal of 60 would make 261, so it starts a
        // continuation line. The second test keeps a bare "%%+" from being written out with no
        // name on it.
        if (line.size() + 1 + literal.size() > kDscLine && line.size() > 4) {
            out.append(line).push_back('\n');
            line = "%%+";
        }
        line.append(" ").append(literal);
    }
    out.append(line).push_back('\n');
}

} // namespace

// The result is printable ASCII on one line, which lets it stand in header comments as well as in
// code.
std::string ps_string_literal(std::string_view text)
{
    std::string out = "(";
    for (char ch : text) {
        const auto b = static_cast<unsigned char>(ch);
        if (ch == '(' || ch == ')' || ch == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (b < 32 || b > 126) {
            out.push_back('\\');
            // Always three octal digits, so a digit that follows in the text cannot be read as
            // part of the escape: byte 233 gives \351.
            out.push_back(char('0' + (b >> 6)));
            out.push_back(char('0' + ((b >> 3) & 7)));
            out.push_back(char('0' + (b & 7)));
        } else {
            out.push_back(ch);
        }
    }
    out.push_back(')');
    return out;
}

// Gives one character for each character of the input, not for each byte: a two-byte letter
// becomes a single underscore.
std::string printable_ascii(std::string_view utf8)
{
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        std::size_t length = 1;
        if (b >= 0xF0 && b < 0xF8)
            length = 4;
        else if (b >= 0xE0 && b < 0xF0)
            length = 3;
        else if (b >= 0xC0 && b < 0xE0)
            length = 2;
        // A sequence is one character only when its continuation bytes are there.
        for (std::size_t k = 1; k < length; ++k)
            if (i + k >= utf8.size() || (static_cast<unsigned char>(utf8[i + k]) & 0xC0) != 0x80) {
                // A broken sequence is taken byte by byte, so a three-byte character cut off after
                // two bytes gives two underscores and the text after it is still read from its
                // proper start.
                length = 1;
                break;
            }
        out.push_back(length == 1 && b >= 32 && b <= 126 ? char(b) : '_');
        i += length;
    }
    return out;
}

// Writes a token after a space, or on a new line when it would pass the limit, and keeps column in
// step. A token is never split: at column 245 one of 10 characters makes 255 and moves down whole.
// The caller has to pass the same column for the length of one path.
void eps_put_token(std::string& out, std::size_t& column, std::string_view token)
{
    if (column + token.size() <= kTokenColumns) {
        out.push_back(' ');
        out.append(token);
        column += 1 + token.size();
    } else {
        out.push_back('\n');
        out.append(token);
        column = token.size();
    }
}

void eps_path(std::string& out, const SceneShape& shape) { write_rings(out, shape.rings, !shape.open); }

// Closes the rings whatever a shape's open flag says, as clip outlines need.
void eps_closed_path(std::string& out, const std::vector<ScenePath>& rings) { write_rings(out, rings, true); }

void eps_set_colour(std::string& out, const SceneColour& colour)
{
    if (colour.is_rgb()) {
        const RgbColour& c = colour.as_rgb();
        // In this prolog k sets an RGB colour; CMYK uses the full operator name.
        out.append(fine(c.red / 255.0f) + " " + fine(c.green / 255.0f) + " " + fine(c.blue / 255.0f) + " k\n");
    } else if (colour.is_cmyk()) {
        const CmykColour& c = colour.as_cmyk();
        out.append(fine(c.c) + " " + fine(c.m) + " " + fine(c.y) + " " + fine(c.k) + " setcmykcolor\n");
    } else {
        const SpotColour& s = colour.as_spot();
        // The procedure turns one tint value into four inks. Each dup keeps a copy of the tint and
        // exch brings it back on top, so tint t leaves c*t, m*t, y*t and k*t on the stack. The
        // final 1 selects full strength.
        out.append("[/Separation " + spot_token(s.name) + " /DeviceCMYK {dup " + fine(s.cmyk[0]) +
                   " mul exch dup " + fine(s.cmyk[1]) + " mul exch dup " + fine(s.cmyk[2]) + " mul exch " +
                   fine(s.cmyk[3]) + " mul}] setcolorspace 1 setcolor\n");
    }
}

// Takes the time from the system clock. For output that depends on the scene and title alone, call
// write_scene_eps_at with a fixed time.
Result<std::string> write_scene_eps(const Scene& scene, std::string_view title)
{
    using namespace std::chrono;
    const auto now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    return write_scene_eps_at(scene, title, now);
}

Result<std::string> write_scene_eps_at(const Scene& scene, std::string_view title, std::int64_t unix_seconds)
{
    TRY(check_scene_for_export(scene));
    const std::vector<PdfSpotColour> spots = collect_pdf_spot_colours(scene);
    // A long name is refused, not shortened, because the name is what identifies the ink. Its
    // escaped form is measured, where one byte can take four characters.
    for (const PdfSpotColour& spot : spots)
        if (ps_string_literal(spot.name).size() > kMaxSpotLiteral)
            return fail("the drawing was not written: the spot colour name " +
                        printable_ascii(spot.name).substr(0, 40) + "... is too long for EPS.");

    Point min{0, 0};
    Point max{scene.page_size.width, scene.page_size.height};
    if (scene.trim_box) {
        min = scene.trim_box->min;
        max = scene.trim_box->max;
    }
    // Scene px are 1/96 inch and PostScript points 1/72, so 800 px become 600 points.
    const double w = (max.x - min.x) * 72.0 / 96.0;
    const double h = (max.y - min.y) * 72.0 / 96.0;
    // The integer box is rounded up so that it still covers the page: 595.3 becomes 596.
    const auto bound = [](double v) { return std::isnan(v) ? std::string("0") : format_number(std::ceil(v)); };

    std::string safe_title = printable_ascii(title);
    // Brackets and backslashes are replaced, not escaped, so cutting the title to length below
    // cannot split an escape.
    for (char& c : safe_title)
        if (c == '\\' || c == '(' || c == ')')
            c = '_';
    if (safe_title.size() > kMaxTitle)
        safe_title.resize(kMaxTitle);

    // The image data goes through FlateDecode, a LanguageLevel 3 filter, so only a drawing with a
    // raster asks for that level.
    bool level3 = false;
    for (const SceneShape& s : scene.shapes)
        level3 |= has_raster(s);

    std::string out;
    out.append("%!PS-Adobe-3.0 EPSF-3.0\n");
    out.append("%%BoundingBox: 0 0 " + bound(w) + " " + bound(h) + "\n");
    out.append("%%HiResBoundingBox: 0 0 " + four_decimals(w) + " " + four_decimals(h) + "\n");
    out.append("%%Creator: Kestraline\n");
    out.append("%%Title: (" + safe_title + ")\n");
    out.append("%%CreationDate: (" + utc_date(unix_seconds) + ")\n");
    out.append("%%DocumentData: Clean7Bit\n");
    if (!spots.empty()) {
        custom_colours_comment(out, spots);
        for (const PdfSpotColour& s : spots)
            out.append("%%CMYKCustomColor: " + fine(s.cmyk[0]) + " " + fine(s.cmyk[1]) + " " + fine(s.cmyk[2]) + " " +
                       fine(s.cmyk[3]) + " " + ps_string_literal(s.name) + "\n");
    }
    out.append(level3 ? "%%LanguageLevel: 3\n" : "%%LanguageLevel: 2\n");
    out.append("%%Pages: 1\n%%EndComments\n");

    out.append("%%BeginProlog\n");
    // The dictionary has to hold each short name the body uses; nine are defined for its 16
    // places. Binding with load stores the operator itself, so no procedure is run for a call.
    out.append("/TessavalDict 16 dict def TessavalDict begin\n");
    out.append("/m /moveto load def /l /lineto load def /c /curveto load def /h /closepath load def\n");
    out.append("/k /setrgbcolor load def /f /fill load def /f* /eofill load def /S /stroke load def /n /newpath load def\n");
    out.append("end\n%%EndProlog\n");

    out.append("%%Page: 1 1\nTessavalDict begin\ngsave\n");
    const double tx = scene.trim_box ? -0.75 * min.x : 0.0;
    // The y axis is flipped, so a scene y lands at ty - 0.75 * y. For a trim box from y 20 to 420,
    // h is 300 and ty is 315: y 20 goes to 300, the top, and y 420 to 0.
    const double ty = scene.trim_box ? 0.75 * min.y + h : h;
    out.append(format_fine_number(tx) + " " + format_fine_number(ty) + " translate 0.75 -0.75 scale\n");

    // The bleed is drawn before the trim clip opens, as the clip would cut off what reaches past
    // the trim edge.
    for (const SceneShape& s : scene.bleed) {
        if (!s.fill)
            continue;
        eps_set_colour(out, *s.fill);
        eps_path(out, s);
        out.append("f*\n");
    }

    bool clip_open = false;
    if (scene.trim_path) {
        out.append("gsave\n");
        eps_closed_path(out, *scene.trim_path);
        out.append("eoclip n\n");
        clip_open = true;
    }

    // Strokes each filled shape's outline in its own fill colour ahead of the artwork, so the
    // fills drawn later lie over these strokes.
    if (scene.seam_stroke_width) {
        // Saved and restored: the later lines (the cut) keep the default mitre limit.
        out.append("gsave " + format_number(*scene.seam_stroke_width) + " setlinewidth 0 setlinejoin " +
                   format_number(kSeamMiterLimit) + " setmiterlimit\n");
        for (const SceneShape& s : scene.shapes) {
            if (!s.fill)
                continue;
            eps_set_colour(out, *s.fill);
            eps_path(out, s);
            out.append("S\n");
        }
        out.append("grestore\n");
    }

    // Items point into the scene and are used only within this call. Inks and cut lines must stay
    // behind all artwork, because the loop closes the trim clip once and does not open it again.
    std::vector<Item> items;
    for (const SceneShape& s : scene.shapes)
        items.push_back({&s, Kind::Artwork, {}});
    for (const InkLayer& layer : scene.ink_layers)
        for (const SceneShape& s : layer.shapes)
            items.push_back({&s, Kind::Ink, std::string(layer.gloss == 0 ? kWhiteInk : kGlossInk)});
    std::string cut_name(kCutContour);
    for (const SceneShape& s : scene.cut_layers)
        items.push_back({&s, Kind::Cut, {}});
    // The heading names the first spot colour found among the cut strokes; without one the default
    // name stays.
    for (const SceneShape& s : scene.cut_layers)
        if (s.stroke && s.stroke->colour.is_spot()) {
            cut_name = s.stroke->colour.as_spot().name;
            break;
        }

    bool overprint = false;
    std::optional<std::pair<Kind, std::string>> previous_tag;
    for (const Item& item : items) {
        if (item.kind != Kind::Artwork) {
            // Runs at the first ink or cut item only. The trim clip is restored before the new
            // gsave, since a grestore after it would undo the overprint setting and leave the clip
            // in force.
            if (!overprint) {
                if (clip_open) {
                    out.append("grestore\n");
                    clip_open = false;
                }
                out.append("gsave true setoverprint\n");
                overprint = true;
            }
            const std::pair<Kind, std::string> tag{item.kind, item.tag};
            // A heading is written only when the kind or ink changes, so neighbouring layers of
            // the same ink share one. Cut items have an empty tag and get a single heading.
            if (!previous_tag || *previous_tag != tag) {
                if (item.kind == Kind::Ink)
                    out.append("% " + item.tag + " layer: spot-colour ink (filled, even-odd), overprint on\n");
                else
                    out.append("% " + printable_ascii(cut_name) +
                               " layer: spot-colour cut path (stroke), overprint on\n");
                previous_tag = tag;
            }
        }
        write_item(out, *item.shape);
    }

    // Still open only when no ink or cut item came. Opening the overprint state closes the clip,
    // so at most one of these two restores is written.
    if (clip_open)
        out.append("grestore\n");
    if (overprint)
        out.append("grestore\n");
    // Restores the page transform, then takes the dictionary off the stack, matching the gsave and
    // begin after the page comment.
    out.append("grestore\nend\nshowpage\n%%Trailer\n%%EOF\n");
    return out;
}

} // namespace tracer
