#include "tracer/postscript/page.h"

#include "tracer/postscript/interpreter.h"
#include "tracer/postscript/shading.h"
#include "tracer/polygon.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace tracer::postscript {

namespace {

// A large page's tape and a long path are written front to back into fresh
// memory: taken in small pages, their first writes fault once per 4 KB, a good
// part of the run's time. Large pages cut that; where the system has none,
// nothing changes.
template <typename T>
void advise_large_pages(const std::vector<T>& room)
{
#ifdef MADV_HUGEPAGE
    constexpr std::size_t kWorthAdvising = std::size_t{8} << 20;
    const std::size_t bytes = room.capacity() * sizeof(T);
    if (bytes < kWorthAdvising)
        return;
    const auto page = static_cast<std::uintptr_t>(std::max<long>(::sysconf(_SC_PAGESIZE), 1));
    const auto base = reinterpret_cast<std::uintptr_t>(room.data());
    const std::uintptr_t begin = (base + page - 1) / page * page;
    const std::uintptr_t end = (base + bytes) / page * page;
    if (end > begin)
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)room;
#endif
}

} // namespace

void PsPath::grow()
{
    // The new room is advised before the elements are copied into it.
    std::vector<PsPathElement> room;
    room.reserve(std::max<std::size_t>(64, 2 * elements_.capacity()));
    advise_large_pages(room);
    room.insert(room.end(), elements_.begin(), elements_.end());
    elements_.swap(room);
}

Result<PsPoint> to_user(const std::array<double, 6>& m, double x, double y)
{
    PsPoint user;
    if (!to_user(m, x, y, user))
        return fail("singular matrix");
    return user;
}

std::array<double, 6> multiply(const std::array<double, 6>& m, const std::array<double, 6>& c)
{
    return {m[0] * c[0] + m[1] * c[2],        m[0] * c[1] + m[1] * c[3],
            m[2] * c[0] + m[3] * c[2],        m[2] * c[1] + m[3] * c[3],
            m[4] * c[0] + m[5] * c[2] + c[4], m[4] * c[1] + m[5] * c[3] + c[5]};
}

std::size_t spot_index(PsInterpreter& ps, const PsColour& colour)
{
    auto& spots = ps.page.spot_colours;
    for (std::size_t i = 0; i < spots.size(); ++i)
        if (spots[i].name == colour.colorant)
            return i;
    spots.push_back({colour.colorant, colour.values});
    return spots.size() - 1;
}

namespace {

// The current point in device space: the last move, line or curve end, or after
// a close the start of that subpath.
std::optional<PsPoint> device_current_point(const PsPath& path)
{
    const auto end = path.end_point();
    if (!end)
        return std::nullopt;
    return PsPoint{(*end)[0], (*end)[1]};
}

bool has_current_point(const PsPath& path) { return path.end_point().has_value(); }

void append_move(PsInterpreter& ps, PsPoint user)
{
    const PsPoint d = to_device(ps.graphics.ctm, user.x, user.y);
    ps.graphics.path.add_point(PsPathElement::Type::move, d.x, d.y);
}

bool finite(double v) { return std::isfinite(v); }

// Why a point cannot be written.
enum class PointFault : std::uint8_t { none, singular, not_finite };

std::string point_failure(PointFault fault)
{
    return fault == PointFault::singular ? "singular matrix" : "the drawing has a coordinate that isn't a finite number";
}

// A path point as page content holds it (in user space when given); refuses a
// coordinate that is not a finite number, so no file ever holds one. Inline and
// without a result object: every point of every painting comes through here.
inline PointFault content_point(double x, double y, const std::array<double, 6>* to_user_space, PsPoint& p)
{
    p = {x, y};
    if (to_user_space && !to_user(*to_user_space, x, y, p)) [[unlikely]]
        return PointFault::singular;
    if (!finite(p.x) || !finite(p.y)) [[unlikely]]
        return PointFault::not_finite;
    return PointFault::none;
}

// Writes the path; fails on a coordinate that is not a finite number, so no file
// ever holds one.
Result<void> write_path(std::string& out, const std::vector<PsPathElement>& path,
                        const std::array<double, 6>* to_user_space)
{
    auto point = [&](double x, double y) -> Result<void> {
        PsPoint p;
        if (const PointFault fault = content_point(x, y, to_user_space, p); fault != PointFault::none)
            return fail(point_failure(fault));
        char buf[2 * kPdfNumberChars + 2];
        char* end = format_pdf_number(buf, p.x);
        *end++ = ' ';
        end = format_pdf_number(end, p.y);
        *end++ = ' ';
        out.append(buf, static_cast<std::size_t>(end - buf));
        return {};
    };
    for (const PsPathElement& e : path) {
        switch (e.type) {
        case PsPathElement::Type::move: TRY(point(e.x1, e.y1)); out += "m\n"; break;
        case PsPathElement::Type::line: TRY(point(e.x1, e.y1)); out += "l\n"; break;
        case PsPathElement::Type::curve:
            TRY(point(e.x1, e.y1));
            TRY(point(e.x2, e.y2));
            TRY(point(e.x3, e.y3));
            out += "c\n";
            break;
        case PsPathElement::Type::close: out += "h\n"; break;
        }
    }
    return {};
}

void append_numbers(std::string& out, std::initializer_list<double> values)
{
    char buf[kPdfNumberChars + 1];
    for (double v : values) {
        char* end = format_pdf_number(buf, finite(v) ? v : 0.0);
        *end++ = ' ';
        out.append(buf, static_cast<std::size_t>(end - buf));
    }
}


// From here on the page is written as text: what the tape holds becomes the text
// ahead of anything another painter wrote since the last recording.
void record_as_text(PsInterpreter& ps)
{
    PsPage& page = ps.page;
    if (!page.record_operations)
        return;
    std::string text;
    page.tape.append_text(text);
    ps.page_content.insert(0, text);
    page.tape = {};
    page.record_operations = false;
}

// The tape to record on, or none when the page is written as text. Text that
// another painter wrote follows everything on the tape, so the page turns to text.
ContentTape* recording(PsInterpreter& ps)
{
    if (!ps.page.record_operations)
        return nullptr;
    if (!ps.page_content.empty()) {
        record_as_text(ps);
        return nullptr;
    }
    // What a glyph procedure paints is taken back out of the page text when its
    // text is only measured, which a tape cannot follow; a glyph inside a glyph may
    // be inside a measured one. Such a page is made again as text from the start.
    if (ps.glyph_run.depth > 1 || (ps.glyph_run.depth == 1 && ps.glyph_run.measuring)) {
        ps.page.redo_as_text = true;
        ps.page.tape = {};
        ps.page.record_operations = false;
        return nullptr;
    }
    if (!ps.page.tape_advised) [[unlikely]] {
        ps.page.tape_advised = true;
        advise_large_pages(ps.page.tape.ops);
        advise_large_pages(ps.page.tape.numbers);
    }
    return &ps.page.tape;
}

// Makes room for `more` elements, at least doubling as a vector does, and at
// least `expected` in all, with the new room advised before the elements are
// copied into it.
template <typename T>
void make_room(std::vector<T>& v, std::size_t more, std::size_t expected = 0)
{
    if (v.capacity() - v.size() >= more)
        return;
    std::vector<T> room;
    room.reserve(std::max({2 * v.capacity(), v.size() + more, expected}));
    advise_large_pages(room);
    room.insert(room.end(), v.begin(), v.end());
    v.swap(room);
}

// Before a painting: a tape grown past what a page may hold becomes text, which
// the run's own limit then sees. Otherwise the tape gets room for what the
// painting of this path records, ahead of the writes.
void check_tape_size(PsInterpreter& ps)
{
    if (!ps.page.record_operations)
        return;
    if (ps.page.tape.bytes() > kMaxPageBytes) {
        record_as_text(ps);
        return;
    }
    // A stroke's style and colour take a few operations and numbers, and a point
    // at most six numbers per element.
    constexpr std::size_t kStyle = 32;
    const std::size_t elements = ps.graphics.path.size();
    // A tape that outgrows its room is given what the whole program would take at
    // the rate so far, so that a long page is copied once, not at every doubling.
    // Room that is never written costs no memory.
    const double rate = 1.25 * static_cast<double>(ps.program.size()) / static_cast<double>(std::max<std::size_t>(ps.position, 1));
    auto expected = [&](std::size_t now, std::size_t most) {
        return static_cast<std::size_t>(std::min(rate * static_cast<double>(now), static_cast<double>(most)));
    };
    ContentTape& tape = ps.page.tape;
    if (tape.ops.capacity() - tape.ops.size() < elements + kStyle)
        make_room(tape.ops, elements + kStyle, expected(tape.ops.size(), kMaxPageBytes / sizeof(ContentTapeOp)));
    const std::size_t numbers = 6 * elements + kStyle + ps.graphics.dash.size();
    if (tape.numbers.capacity() - tape.numbers.size() < numbers)
        make_room(tape.numbers, numbers, expected(tape.numbers.size(), kMaxPageBytes / sizeof(double)));
}

[[gnu::always_inline]] inline void record(ContentTape& tape, ContentOp code, bool stroking = false, std::uint32_t arg = 0, bool pattern = false)
{
    tape.ops.push_back({code, stroking, pattern, arg});
}

[[gnu::flatten]] void record_numbers(ContentTape& tape, std::initializer_list<double> values)
{
    for (double v : values)
        tape.numbers.push_back(finite(v) ? v : 0.0);
}

// The path as `write_path` writes it, with the same failures.
Result<void> record_path(ContentTape& out, const std::vector<PsPathElement>& path,
                         const std::array<double, 6>* to_user_space)
{
    PointFault fault = PointFault::none;
    // False at the first point that cannot be written: what came before it stays recorded.
    auto point = [&](double x, double y) {
        PsPoint p;
        fault = content_point(x, y, to_user_space, p);
        if (fault != PointFault::none) [[unlikely]]
            return false;
        out.numbers.push_back(p.x);
        out.numbers.push_back(p.y);
        return true;
    };
    for (const PsPathElement& e : path) {
        switch (e.type) {
        case PsPathElement::Type::move:
        case PsPathElement::Type::line:
            if (!point(e.x1, e.y1))
                return fail(point_failure(fault));
            record(out, e.type == PsPathElement::Type::move ? ContentOp::move : ContentOp::line);
            break;
        case PsPathElement::Type::curve:
            if (!point(e.x1, e.y1) || !point(e.x2, e.y2) || !point(e.x3, e.y3))
                return fail(point_failure(fault));
            record(out, ContentOp::curve);
            break;
        case PsPathElement::Type::close: record(out, ContentOp::close); break;
        }
    }
    return {};
}

// A path of device points known to be finite, as record_path records it
// without a transform: room is made once and nothing can fail.
[[gnu::flatten]] void record_device_path(ContentTape& out, const PsPath& path)
{
    out.ops.reserve(out.ops.size() + path.size() + 2);
    out.numbers.reserve(out.numbers.size() + 6 * path.size());
    for (const PsPathElement& e : path) {
        switch (e.type) {
        case PsPathElement::Type::move:
        case PsPathElement::Type::line:
            out.numbers.push_back(e.x1);
            out.numbers.push_back(e.y1);
            record(out, e.type == PsPathElement::Type::move ? ContentOp::move : ContentOp::line);
            break;
        case PsPathElement::Type::curve:
            out.numbers.insert(out.numbers.end(), {e.x1, e.y1, e.x2, e.y2, e.x3, e.y3});
            record(out, ContentOp::curve);
            break;
        case PsPathElement::Type::close: record(out, ContentOp::close); break;
        }
    }
}

void append_tape(ContentTape& to, const ContentTape& from)
{
    to.ops.insert(to.ops.end(), from.ops.begin(), from.ops.end());
    to.numbers.insert(to.numbers.end(), from.numbers.begin(), from.numbers.end());
}

} // namespace

char* format_pdf_number(char* out, double value)
{
    if (!std::isfinite(value))
        value = 0;
    // Most page numbers are small: millionths as a 64-bit integer are exact enough
    // and far quicker to print than the general fixed-point conversion.
    if (std::fabs(value) < 1e9) {
        const std::int64_t scaled = pdf_millionths(value);
        if (scaled == 0) {
            *out++ = '0';
            return out;
        }
        const std::uint64_t magnitude =
            scaled < 0 ? static_cast<std::uint64_t>(-scaled) : static_cast<std::uint64_t>(scaled);
        char* p = out;
        if (scaled < 0)
            *p++ = '-';
        p = std::to_chars(p, p + 24, magnitude / 1'000'000).ptr;
        if (std::uint64_t fraction = magnitude % 1'000'000; fraction != 0) {
            char digits[6];
            for (int i = 5; i >= 0; --i) {
                digits[i] = static_cast<char>('0' + fraction % 10);
                fraction /= 10;
            }
            int n = 6;
            while (digits[n - 1] == '0')
                --n;
            *p++ = '.';
            for (int i = 0; i < n; ++i)
                *p++ = digits[i];
        }
        return p;
    }
    auto [p, ec] = std::to_chars(out, out + kPdfNumberChars, value, std::chars_format::fixed, 6);
    if (ec != std::errc()) {
        *out++ = '0';
        return out;
    }
    while (p[-1] == '0')
        --p;
    if (p[-1] == '.')
        --p;
    return p;
}

void append_pdf_number(std::string& out, double value)
{
    char buf[kPdfNumberChars];
    out.append(buf, static_cast<std::size_t>(format_pdf_number(buf, value) - buf));
}

Result<PsPoint> current_point(const PsInterpreter& ps)
{
    const auto d = device_current_point(ps.graphics.path);
    if (!d)
        return fail("no current point");
    return to_user(ps.graphics.ctm, d->x, d->y);
}

Result<void> append_line(PsInterpreter& ps, double x, double y)
{
    if (!has_current_point(ps.graphics.path))
        return fail("lineto without a current point");
    const PsPoint d = to_device(ps.graphics.ctm, x, y);
    ps.graphics.path.add_point(PsPathElement::Type::line, d.x, d.y);
    return {};
}

Result<void> append_curve(PsInterpreter& ps, double x1, double y1, double x2, double y2, double x3, double y3)
{
    if (!has_current_point(ps.graphics.path))
        return fail("curveto without a current point");
    const auto& m = ps.graphics.ctm;
    const PsPoint a = to_device(m, x1, y1), b = to_device(m, x2, y2), c = to_device(m, x3, y3);
    ps.graphics.path.add_curve(a.x, a.y, b.x, b.y, c.x, c.y);
    return {};
}

Result<void> append_arc(PsInterpreter& ps, double x, double y, double r, double a1, double a2, bool clockwise)
{
    constexpr double kTurn = 6.283185307179586;
    constexpr double kMaxSweep = 1000 * kTurn; // more than this is no drawing, only work
    a1 *= 0.017453292519943295;
    a2 *= 0.017453292519943295;
    if (!finite(x) || !finite(y) || !finite(r) || !finite(a1) || !finite(a2))
        return fail("arc needs finite numbers");
    // Far from zero a turn is below the angles' precision and the normalisation
    // below would never end.
    if (std::fabs(a2 - a1) > kMaxSweep || std::fabs(a1) > 1e9 || std::fabs(a2) > 1e9)
        return fail("arc sweeps too far");
    if (!clockwise)
        while (a1 > a2)
            a2 += kTurn;
    else
        while (a1 < a2)
            a2 -= kTurn;
    PsArcAngles& angles = ps.arc_angles;
    if (!angles.held || angles.from != std::bit_cast<std::uint64_t>(a1) || angles.to != std::bit_cast<std::uint64_t>(a2)) {
        angles.held = true;
        angles.from = std::bit_cast<std::uint64_t>(a1);
        angles.to = std::bit_cast<std::uint64_t>(a2);
        angles.cos_from = std::cos(a1);
        angles.sin_from = std::sin(a1);
        const double sweep = a2 - a1;
        const int n = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / 1.5707963267948966)));
        const double step = sweep / n;
        angles.k = 1.3333333333333333 * std::tan(step / 4);
        angles.segments.resize(static_cast<std::size_t>(n));
        for (int i = 0; i < n; ++i) {
            const double t = a1 + step * i, u = t + step;
            angles.segments[static_cast<std::size_t>(i)] = {std::cos(t), std::sin(t), std::cos(u), std::sin(u)};
        }
    }
    const PsPoint start{x + r * angles.cos_from, y + r * angles.sin_from};
    if (has_current_point(ps.graphics.path)) {
        const PsPoint d = to_device(ps.graphics.ctm, start.x, start.y);
        ps.graphics.path.add_point(PsPathElement::Type::line, d.x, d.y);
    } else {
        append_move(ps, start);
    }
    const double k = angles.k;
    const auto& m = ps.graphics.ctm;
    for (const auto& [cos_t, sin_t, cos_u, sin_u] : angles.segments) {
        const PsPoint p1 = to_device(m, x + r * (cos_t - k * sin_t), y + r * (sin_t + k * cos_t));
        const PsPoint p2 = to_device(m, x + r * (cos_u + k * sin_u), y + r * (sin_u - k * cos_u));
        const PsPoint p3 = to_device(m, x + r * cos_u, y + r * sin_u);
        ps.graphics.path.add_curve(p1.x, p1.y, p2.x, p2.y, p3.x, p3.y);
    }
    return {};
}

void push_clip(PsInterpreter& ps, PsFillRule rule)
{
    if (ps.graphics.path.empty() || ps.graphics.clips.size() >= kMaxClipEntries)
        return;
    auto entry = std::make_shared<PsClipEntry>();
    entry->path = ps.graphics.path;
    // Each entry holds its own copy of the path: counted like the run's other values.
    ps.arena.note_bytes(entry->path.size() * sizeof(PsPathElement) + sizeof(PsClipEntry));
    entry->sequence = ++ps.clip_sequence;
    entry->rule = rule;
    ps.graphics.clips.push_back(std::move(entry));
}

namespace {

// True when the page's open clipping groups are those of the graphics state, so
// sync_clip has nothing to write.
bool clips_in_step(const PsInterpreter& ps)
{
    const auto& open = ps.page.open_clips;
    const auto& clips = ps.graphics.clips;
    if (open.size() != clips.size())
        return false;
    for (std::size_t i = 0; i < open.size(); ++i)
        if (open[i] != clips[i]->sequence)
            return false;
    return true;
}

} // namespace

void sync_clip(PsInterpreter& ps)
{
    auto& open = ps.page.open_clips;
    const auto& clips = ps.graphics.clips;
    std::size_t same = 0;
    while (same < open.size() && same < clips.size() && open[same] == clips[same]->sequence)
        ++same;
    if (ContentTape* tape = recording(ps)) {
        for (std::size_t i = same; i < open.size(); ++i)
            record(*tape, ContentOp::restore);
        open.resize(same);
        for (std::size_t i = same; i < clips.size(); ++i) {
            record(*tape, ContentOp::save);
            if (!record_path(*tape, clips[i]->path, nullptr)) {
                record_numbers(*tape, {0, 0});
                record(*tape, ContentOp::move);
            }
            record(*tape, clips[i]->rule == PsFillRule::even_odd ? ContentOp::clip_even_odd : ContentOp::clip);
            record(*tape, ContentOp::end_path);
            open.push_back(clips[i]->sequence);
        }
        return;
    }
    for (std::size_t i = same; i < open.size(); ++i)
        ps.page_content += "Q\n";
    open.resize(same);
    for (std::size_t i = same; i < clips.size(); ++i) {
        std::string group = "q\n";
        if (!write_path(group, clips[i]->path, nullptr))
            group += "0 0 m\n"; // a clip of unusable coordinates clips everything away
        group += clips[i]->rule == PsFillRule::even_odd ? "W* n\n" : "W n\n";
        ps.page_content += group;
        open.push_back(clips[i]->sequence);
    }
}

const PsColour& painted_colour(const PsInterpreter& ps, const PsColour& colour)
{
    return ps.cell_colour ? *ps.cell_colour : colour;
}

void write_colour_operator(PsInterpreter& ps, const PsColour& given, bool stroke)
{
    const PsColour& c = painted_colour(ps, given);
    if (ContentTape* tape = recording(ps)) {
        switch (c.type) {
        case PsColour::Type::gray:
            record_numbers(*tape, {c.values[0]});
            record(*tape, ContentOp::gray, stroke);
            break;
        case PsColour::Type::rgb:
            record_numbers(*tape, {c.values[0], c.values[1], c.values[2]});
            record(*tape, ContentOp::rgb, stroke);
            break;
        case PsColour::Type::cmyk:
            record_numbers(*tape, {c.values[0], c.values[1], c.values[2], c.values[3]});
            record(*tape, ContentOp::cmyk, stroke);
            break;
        case PsColour::Type::spot:
            record(*tape, ContentOp::space, stroke, static_cast<std::uint32_t>(spot_index(ps, c)));
            record_numbers(*tape, {c.tint});
            record(*tape, ContentOp::colour, stroke);
            break;
        case PsColour::Type::pattern:
            record(*tape, ContentOp::space, stroke, 0, true);
            record(*tape, ContentOp::colour, stroke, static_cast<std::uint32_t>(c.pattern), true);
            break;
        }
        return;
    }
    std::string& out = ps.page_content;
    switch (c.type) {
    case PsColour::Type::gray:
        append_numbers(out, {c.values[0]});
        out += stroke ? "G\n" : "g\n";
        break;
    case PsColour::Type::rgb:
        append_numbers(out, {c.values[0], c.values[1], c.values[2]});
        out += stroke ? "RG\n" : "rg\n";
        break;
    case PsColour::Type::cmyk:
        append_numbers(out, {c.values[0], c.values[1], c.values[2], c.values[3]});
        out += stroke ? "K\n" : "k\n";
        break;
    case PsColour::Type::spot: {
        const std::size_t i = spot_index(ps, c);
        out += "/Sp" + std::to_string(i) + (stroke ? " CS " : " cs ");
        append_numbers(out, {c.tint});
        out += stroke ? "SCN\n" : "scn\n";
        break;
    }
    case PsColour::Type::pattern:
        out += std::string("/Pattern ") + (stroke ? "CS" : "cs") + " /P" + std::to_string(c.pattern) +
               (stroke ? " SCN\n" : " scn\n");
        break;
    }
}

void paint_resource(PsInterpreter& ps, const std::array<double, 6>& matrix, ContentOp op, std::size_t index,
                    bool in_fill_colour)
{
    sync_clip(ps);
    check_tape_size(ps);
    if (ContentTape* tape = recording(ps)) {
        record(*tape, ContentOp::save);
        if (in_fill_colour)
            write_colour_operator(ps, ps.graphics.fill_colour, false);
        tape->numbers.insert(tape->numbers.end(), matrix.begin(), matrix.end());
        record(*tape, ContentOp::matrix);
        record(*tape, op, false, static_cast<std::uint32_t>(index));
        record(*tape, ContentOp::restore);
        ++tape->paints;
    } else {
        std::string& out = ps.page_content;
        out += "q\n";
        if (in_fill_colour)
            write_colour_operator(ps, ps.graphics.fill_colour, false);
        append_numbers(out, {matrix[0], matrix[1], matrix[2], matrix[3], matrix[4], matrix[5]});
        out += "cm\n";
        out += content_operand_name({op, false, false, static_cast<std::uint32_t>(index)});
        out += op == ContentOp::image ? " Do\nQ\n" : " sh\nQ\n";
    }
    ++ps.paintings;
}

namespace {

// Field by field: a device colour set again and again has no colorant to copy.
void assign_colour(PsColour& to, const PsColour& from)
{
    to.type = from.type;
    to.base = from.base;
    to.values = from.values;
    to.tint = from.tint;
    to.pattern = from.pattern;
    if (!to.colorant.empty() || !from.colorant.empty())
        to.colorant = from.colorant;
}

void set_device_space(PsColourSpace& space, PsColourSpace::Type type)
{
    space.type = type;
    space.colorant.clear();
    space.full_tint_cmyk = {};
}

} // namespace

void set_colour(PsInterpreter& ps, const PsColour& colour)
{
    assign_colour(ps.graphics.fill_colour, colour);
    assign_colour(ps.graphics.stroke_colour, colour);
    switch (colour.type) {
    case PsColour::Type::gray: set_device_space(ps.graphics.colour_space, PsColourSpace::Type::gray); break;
    case PsColour::Type::rgb: set_device_space(ps.graphics.colour_space, PsColourSpace::Type::rgb); break;
    case PsColour::Type::cmyk: set_device_space(ps.graphics.colour_space, PsColourSpace::Type::cmyk); break;
    default: break;
    }
}

// A glyph procedure run for charpath paints nothing: its path joins the text's.
Result<void> add_to_charpath(PsInterpreter& ps)
{
    const auto& path = ps.graphics.path.elements();
    ps.glyph_run.charpath->insert(ps.glyph_run.charpath->end(), path.begin(), path.end());
    ps.graphics.path.clear();
    return {};
}

namespace {

// Cells of one fill: beyond this the fill is refused rather than drawn cell by cell.
constexpr double kMostTiles = 20'000;

bool is_tiling(const PsInterpreter& ps, const PsColour& c)
{
    const PsColour& painted = painted_colour(ps, c);
    return painted.type == PsColour::Type::pattern && painted.pattern >= kTilingPatternBase;
}

// A fill in a tiling pattern: inside the path, the pattern's procedure paints each
// cell of the grid that meets the path's bounds, clipped to the cell's box. An
// uncoloured pattern's cells are painted in the colour given with the pattern,
// whatever colours the procedure sets.
Result<void> fill_with_tiles(PsInterpreter& ps, PsFillRule rule, const PsColour& pattern_colour)
{
    const PsTilingPattern t = ps.tiling_patterns.at(pattern_colour.pattern - kTilingPatternBase);
    std::optional<PsColour> cell_colour = ps.cell_colour;
    if (t.uncoloured) {
        cell_colour = pattern_colour;
        cell_colour->type = pattern_colour.base;
    }
    double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    auto take = [&](double x, double y) {
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    };
    for (const PsPathElement& e : ps.graphics.path) {
        if (e.type == PsPathElement::Type::close)
            continue;
        take(e.x1, e.y1);
        if (e.type == PsPathElement::Type::curve)
            take(e.x2, e.y2), take(e.x3, e.y3);
    }
    if (!finite(x0) || !finite(y0) || !finite(x1) || !finite(y1))
        return fail("the drawing has a coordinate that isn't a finite number");
    // The path's bounds in pattern space, and the steps whose cell can meet them.
    double u0 = INFINITY, v0 = INFINITY, u1 = -INFINITY, v1 = -INFINITY;
    for (const auto& [x, y] : {std::pair{x0, y0}, std::pair{x1, y0}, std::pair{x0, y1}, std::pair{x1, y1}}) {
        const PsPoint p = TRY(to_user(t.matrix, x, y));
        u0 = std::min(u0, p.x), v0 = std::min(v0, p.y), u1 = std::max(u1, p.x), v1 = std::max(v1, p.y);
    }
    const double i0 = std::floor((u0 - std::max(t.box[0], t.box[2])) / t.x_step);
    const double i1 = std::ceil((u1 - std::min(t.box[0], t.box[2])) / t.x_step);
    const double j0 = std::floor((v0 - std::max(t.box[1], t.box[3])) / t.y_step);
    const double j1 = std::ceil((v1 - std::min(t.box[1], t.box[3])) / t.y_step);
    if (!((i1 - i0 + 1) * (j1 - j0 + 1) <= kMostTiles))
        return fail("a pattern fill of more than 20,000 tiles");
    // A procedure that fills with its own pattern nests like any other.
    if (ps.name_depth >= kMaxNameNesting)
        return fail(std::string(kNestsTooDeeply));
    const NestingLevel level{ps.name_depth};

    ps.save_graphics_state();
    push_clip(ps, rule);
    ps.graphics.path.clear();
    for (double i = i0; i <= i1; ++i)
        for (double j = j0; j <= j1; ++j) {
            ps.save_graphics_state();
            ps.graphics.ctm = multiply({1, 0, 0, 1, i * t.x_step, j * t.y_step}, t.matrix);
            assign_colour(ps.graphics.fill_colour, t.colour);
            assign_colour(ps.graphics.stroke_colour, t.colour);
            ps.graphics.path.clear();
            const auto corner = [&](double x, double y) { return to_device(ps.graphics.ctm, x, y); };
            const PsPoint a = corner(t.box[0], t.box[1]), b = corner(t.box[2], t.box[1]),
                          c = corner(t.box[2], t.box[3]), d = corner(t.box[0], t.box[3]);
            ps.graphics.path.add_point(PsPathElement::Type::move, a.x, a.y);
            for (const PsPoint p : {b, c, d})
                ps.graphics.path.add_point(PsPathElement::Type::line, p.x, p.y);
            ps.graphics.path.push_back({PsPathElement::Type::close});
            push_clip(ps, PsFillRule::nonzero);
            ps.graphics.path.clear();
            ps.push(t.dictionary);
            std::swap(ps.cell_colour, cell_colour);
            const OperatorOutcome outcome = ps.run_procedure(t.paint_procedure);
            std::swap(ps.cell_colour, cell_colour);
            ps.restore_graphics_state();
            if (!outcome.is_continue()) {
                ps.restore_graphics_state();
                return fail(outcome.message().empty() ? std::string(kStoppedUnexpectedly) : outcome.message());
            }
        }
    ps.restore_graphics_state();
    // The saved state brought the fill's path back; a fill ends its path.
    ps.graphics.path.clear();
    return {};
}

// A line's width, miter limit and dash that overflowed (1e400, 1e300 1e300
// mul) are refused as such a coordinate is: the page would hold them as some
// other line, or not at all.
std::optional<std::string> line_style_failure(const PsGraphicsState& g)
{
    if (!finite(g.line_width))
        return "the drawing has a line width that isn't a finite number";
    if (!finite(g.miter_limit))
        return "the drawing has a miter limit that isn't a finite number";
    if (!finite(g.dash_phase) || !std::all_of(g.dash.begin(), g.dash.end(), [](double d) { return finite(d); }))
        return "the drawing has a dash that isn't a finite number";
    return std::nullopt;
}

// A line drawn in a tiling pattern: the area the line covers, as the line's
// width, joins and ends make it, filled with the pattern's cells.
Result<void> stroke_with_tiles(PsInterpreter& ps)
{
    const auto& g = ps.graphics;
    if (!g.dash.empty())
        return fail("a dashed line drawn in a tiling pattern");
    std::vector<Polyline> lines;
    std::vector<bool> closed;
    Point at{};
    for (const PsPathElement& e : g.path) {
        switch (e.type) {
        case PsPathElement::Type::move:
            lines.emplace_back();
            closed.push_back(false);
            at = {e.x1, e.y1};
            lines.back().push_back(at);
            break;
        case PsPathElement::Type::line:
            at = {e.x1, e.y1};
            if (!lines.empty())
                lines.back().push_back(at);
            break;
        case PsPathElement::Type::curve: {
            if (lines.empty())
                break;
            // Enough pieces that each is short against the curve's size on the page.
            const double reach = std::hypot(e.x1 - at.x, e.y1 - at.y) + std::hypot(e.x2 - e.x1, e.y2 - e.y1) +
                                 std::hypot(e.x3 - e.x2, e.y3 - e.y2);
            const int pieces = static_cast<int>(std::clamp(std::ceil(reach / 2), 4.0, 64.0));
            for (int i = 1; i <= pieces; ++i) {
                const double t = static_cast<double>(i) / pieces, u = 1 - t;
                const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
                lines.back().push_back({a * at.x + b * e.x1 + c * e.x2 + d * e.x3,
                                        a * at.y + b * e.y1 + c * e.y2 + d * e.y3});
            }
            at = {e.x3, e.y3};
            break;
        }
        case PsPathElement::Type::close:
            if (!closed.empty())
                closed.back() = true;
            break;
        }
    }
    for (const Polyline& line : lines)
        for (const Point& p : line)
            if (!finite(p.x) || !finite(p.y))
                return fail("the drawing has a coordinate that isn't a finite number");
    StrokeStyle style;
    style.join = g.line_join == 0 ? StrokeStyle::Join::Miter
                 : g.line_join == 1 ? StrokeStyle::Join::Round
                                    : StrokeStyle::Join::Bevel;
    style.cap = g.line_cap == 0 ? StrokeStyle::Cap::Butt : g.line_cap == 1 ? StrokeStyle::Cap::Round
                                                                           : StrokeStyle::Cap::Square;
    style.miter_limit = std::max(g.miter_limit, 1.0);
    style.arc_tolerance = 0.05;
    // The width on the page; a line of width 0 is the thinnest one that shows.
    const double scale = std::sqrt(std::fabs(g.ctm[0] * g.ctm[3] - g.ctm[1] * g.ctm[2]));
    const auto area = TRY(stroke_area(lines, closed, std::max(g.line_width * scale, 0.25), style));
    PsPath outline;
    for (const Polyline& ring : rings_of(area)) {
        for (std::size_t i = 0; i < ring.size(); ++i)
            outline.add_point(i ? PsPathElement::Type::line : PsPathElement::Type::move, ring[i].x, ring[i].y);
        outline.add_close();
    }
    ps.graphics.path = std::move(outline);
    if (ps.graphics.path.empty())
        return {};
    return fill_with_tiles(ps, PsFillRule::nonzero, painted_colour(ps, ps.graphics.stroke_colour));
}

} // namespace

Result<void> fill_path(PsInterpreter& ps, PsFillRule rule)
{
    if (ps.glyph_run.charpath)
        return add_to_charpath(ps);
    if (ps.graphics.path.empty())
        return {};
    if (is_tiling(ps, ps.graphics.fill_colour))
        return fill_with_tiles(ps, rule, painted_colour(ps, ps.graphics.fill_colour));
    check_tape_size(ps);
    // Written before anything changes, so a bad coordinate leaves the state as it was.
    if (ContentTape* tape = recording(ps)) {
        // Device coordinates are recorded as they are, so once they are known to be
        // finite the path goes straight to the tape after the clip and colour.
        const auto finite_element = [](const PsPathElement& e) {
            switch (e.type) {
            case PsPathElement::Type::close: return true;
            case PsPathElement::Type::curve:
                return finite(e.x1) && finite(e.y1) && finite(e.x2) && finite(e.y2) && finite(e.x3) && finite(e.y3);
            default: return finite(e.x1) && finite(e.y1);
            }
        };
        if (!std::all_of(ps.graphics.path.begin(), ps.graphics.path.end(), finite_element))
            return fail("the drawing has a coordinate that isn't a finite number");
        sync_clip(ps);
        write_colour_operator(ps, ps.graphics.fill_colour, false);
        record_device_path(*tape, ps.graphics.path);
        ps.graphics.path.clear();
        record(*tape, rule == PsFillRule::even_odd ? ContentOp::fill_even_odd : ContentOp::fill);
        ++tape->paints;
        ++ps.paintings;
        return {};
    }
    std::string& body = ps.paint_scratch;
    body.clear();
    TRY(write_path(body, ps.graphics.path, nullptr));
    ps.graphics.path.clear();
    sync_clip(ps);
    write_colour_operator(ps, ps.graphics.fill_colour, false);
    ps.page_content += body;
    ps.page_content += rule == PsFillRule::even_odd ? "f*\n" : "f\n";
    ++ps.paintings;
    return {};
}

Result<void> stroke_path(PsInterpreter& ps)
{
    if (!ps.glyph_run.charpath && !ps.graphics.path.empty())
        if (auto failure = line_style_failure(ps.graphics))
            return fail(std::move(*failure));
    if (is_tiling(ps, ps.graphics.stroke_colour) && !ps.glyph_run.charpath && !ps.graphics.path.empty())
        return stroke_with_tiles(ps);
    if (ps.glyph_run.charpath)
        return add_to_charpath(ps);
    if (ps.graphics.path.empty())
        return {};
    const auto& g = ps.graphics;
    const double det = g.ctm[0] * g.ctm[3] - g.ctm[1] * g.ctm[2];
    if (!(std::fabs(det) >= 1e-12)) {
        ps.graphics.path.clear();
        return {};
    }
    for (double v : g.ctm)
        if (!finite(v))
            return fail("the drawing has a coordinate that isn't a finite number");
    // A cap or join is written as one digit; anything else is left to the text.
    if (g.line_cap < 0 || g.line_cap > 9 || g.line_join < 0 || g.line_join > 9)
        record_as_text(ps);
    check_tape_size(ps);
    if (ContentTape* tape = recording(ps)) {
        // What comes before the path, in the order the text has it.
        const auto record_style = [&] {
            record(*tape, ContentOp::save);
            record_numbers(*tape, {g.ctm[0], g.ctm[1], g.ctm[2], g.ctm[3], g.ctm[4], g.ctm[5]});
            record(*tape, ContentOp::matrix);
            record_numbers(*tape, {g.line_width});
            record(*tape, ContentOp::line_width);
            record(*tape, ContentOp::line_cap, false, static_cast<std::uint32_t>(g.line_cap));
            record(*tape, ContentOp::line_join, false, static_cast<std::uint32_t>(g.line_join));
            record_numbers(*tape, {std::max(g.miter_limit, 1.0)});
            record(*tape, ContentOp::miter_limit);
            for (double d : g.dash)
                tape->numbers.push_back(d);
            record_numbers(*tape, {g.dash_phase});
            record(*tape, ContentOp::dash, false, static_cast<std::uint32_t>(g.dash.size()));
            write_colour_operator(ps, g.stroke_colour, true);
        };
        if (clips_in_step(ps)) {
            // No clip to open or close first, so the path goes straight onto the
            // tape; a point that cannot be written takes the whole stroke back
            // (and a spot colour it named), leaving the page as it was.
            const std::size_t ops = tape->ops.size(), numbers = tape->numbers.size();
            const std::size_t spots = ps.page.spot_colours.size();
            record_style();
            if (auto recorded = record_path(*tape, ps.graphics.path, &g.ctm); !recorded) {
                tape->ops.resize(ops);
                tape->numbers.resize(numbers);
                ps.page.spot_colours.resize(spots);
                return recorded;
            }
        } else {
            ContentTape& body = ps.page.path_scratch;
            body.clear();
            TRY(record_path(body, ps.graphics.path, &g.ctm));
            sync_clip(ps);
            record_style();
            append_tape(*tape, body);
        }
        ps.graphics.path.clear();
        record(*tape, ContentOp::stroke);
        record(*tape, ContentOp::restore);
        ++tape->paints;
        ++ps.paintings;
        return {};
    }
    std::string& body = ps.paint_scratch;
    body.clear();
    TRY(write_path(body, ps.graphics.path, &g.ctm));
    ps.graphics.path.clear();
    sync_clip(ps);
    std::string& out = ps.page_content;
    out += "q\n";
    append_numbers(out, {g.ctm[0], g.ctm[1], g.ctm[2], g.ctm[3], g.ctm[4], g.ctm[5]});
    out += "cm\n";
    append_numbers(out, {g.line_width});
    out += "w ";
    out += static_cast<char>('0' + g.line_cap);
    out += " J ";
    out += static_cast<char>('0' + g.line_join);
    out += " j ";
    append_numbers(out, {std::max(g.miter_limit, 1.0)});
    out += "M\n[";
    for (std::size_t i = 0; i < g.dash.size(); ++i) {
        if (i)
            out += ' ';
        append_pdf_number(out, g.dash[i]);
    }
    out += "] ";
    append_numbers(out, {g.dash_phase});
    out += "d\n";
    write_colour_operator(ps, g.stroke_colour, true);
    out += body;
    out += "S\nQ\n";
    ++ps.paintings;
    return {};
}

Result<void> finish_page(PsInterpreter& ps, const std::array<double, 4>& box)
{
    ContentTape* tape = recording(ps);
    for (std::size_t i = 0; i < ps.page.open_clips.size(); ++i) {
        if (tape)
            record(*tape, ContentOp::restore);
        else
            ps.page_content += "Q\n";
    }
    ps.page.open_clips.clear();
    try {
        PdfDocument& doc = ps.page.document;
        QPDF& pdf = doc.qpdf();
        auto resources = QPDFObjectHandle::newDictionary();
        if (!ps.page.spot_colours.empty()) {
            auto spaces = QPDFObjectHandle::newDictionary();
            for (std::size_t i = 0; i < ps.page.spot_colours.size(); ++i)
                spaces.replaceKey("/Sp" + std::to_string(i),
                                  separation_resource(ps.page.spot_colours[i].name,
                                                      ps.page.spot_colours[i].full_tint_cmyk));
            resources.replaceKey("/ColorSpace", spaces);
        }
        auto named = [&](const char* key, const char* prefix, const std::vector<QPDFObjectHandle>& list) {
            if (list.empty())
                return;
            auto d = QPDFObjectHandle::newDictionary();
            for (std::size_t i = 0; i < list.size(); ++i)
                d.replaceKey(prefix + std::to_string(i), list[i]);
            resources.replaceKey(key, d);
        };
        named("/Pattern", "/P", ps.page.patterns);
        named("/Shading", "/Sh", ps.page.shadings);
        named("/XObject", "/Im", ps.page.images);
        // Kept uncompressed: the importer reads it from memory; writing the file compresses it.
        auto contents = QPDFObjectHandle::newStream(&pdf, ps.page_content);
        auto page = QPDFObjectHandle::newDictionary();
        page.replaceKey("/Type", QPDFObjectHandle::newName("/Page"));
        page.replaceKey("/MediaBox", QPDFObjectHandle::newArray(QPDFObjectHandle::Rectangle(box[0], box[1], box[2], box[3])));
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", contents);
        pdf.addPage(pdf.makeIndirectObject(page), false);
    } catch (const std::exception& e) {
        return fail(std::string("the page could not be made (") + e.what() + ")");
    }
    return {};
}

} // namespace tracer::postscript
