// The interpreter's graphics state: colour, line style, the current path and the
// clip list, all held in device space, and the CTM. Copied whole by gsave and save.
#pragma once

#include "tracer/postscript/value.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tracer::postscript {

struct PsPathElement {
    enum class Type : std::uint8_t { move, line, curve, close };
    Type type = Type::move;
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0; // move and line use x1, y1
};

// The current path: its elements, and where its last subpath starts, kept as
// elements are added, so the current point is found without a walk of the path
// (relative operators ask for it once per segment).
class PsPath {
public:
    PsPath() = default;
    PsPath(std::vector<PsPathElement> elements) { assign(std::move(elements)); }
    PsPath(const PsPath&) = default;
    PsPath& operator=(const PsPath&) = default;
    PsPath(PsPath&& other) noexcept
        : elements_(std::move(other.elements_)), last_move_(std::exchange(other.last_move_, kNone))
    {
        other.elements_.clear();
    }
    PsPath& operator=(PsPath&& other) noexcept
    {
        if (this != &other) {
            elements_ = std::move(other.elements_);
            other.elements_.clear();
            last_move_ = std::exchange(other.last_move_, kNone);
        }
        return *this;
    }
    PsPath& operator=(std::vector<PsPathElement> elements)
    {
        assign(std::move(elements));
        return *this;
    }

    // A move right after a move takes its place, as in PostScript: text shown
    // again and again from moved points leaves one move, not a path that every
    // gsave copies whole.
    void push_back(const PsPathElement& e)
    {
        if (e.type == PsPathElement::Type::move) {
            if (ends_in_move()) {
                elements_.back() = e;
                return;
            }
            last_move_ = elements_.size();
        }
        elements_.push_back(e);
    }
    // A move or a line to a device point, written in place: building the element
    // apart and copying it in costs a stall on every segment.
    void add_point(PsPathElement::Type type, double x, double y)
    {
        if (type == PsPathElement::Type::move) {
            if (ends_in_move()) {
                elements_.back().x1 = x;
                elements_.back().y1 = y;
                return;
            }
            last_move_ = elements_.size();
        }
        make_room();
        PsPathElement& e = elements_.emplace_back();
        e.type = type;
        e.x1 = x;
        e.y1 = y;
    }
    void add_curve(double x1, double y1, double x2, double y2, double x3, double y3)
    {
        make_room();
        PsPathElement& e = elements_.emplace_back();
        e.type = PsPathElement::Type::curve;
        e.x1 = x1, e.y1 = y1, e.x2 = x2, e.y2 = y2, e.x3 = x3, e.y3 = y3;
    }
    void add_close()
    {
        make_room();
        elements_.emplace_back().type = PsPathElement::Type::close;
    }
    void append(const std::vector<PsPathElement>& more)
    {
        elements_.reserve(elements_.size() + more.size());
        for (const PsPathElement& e : more)
            push_back(e);
    }
    void clear()
    {
        elements_.clear();
        last_move_ = kNone;
    }

    // The current point in device space: the last move, line or curve end, or
    // after a close the start of that subpath; none on an empty path.
    std::optional<std::array<double, 2>> end_point() const
    {
        if (elements_.empty())
            return std::nullopt;
        const PsPathElement& e = elements_.back();
        switch (e.type) {
        case PsPathElement::Type::move:
        case PsPathElement::Type::line: return std::array{e.x1, e.y1};
        case PsPathElement::Type::curve: return std::array{e.x3, e.y3};
        case PsPathElement::Type::close: break;
        }
        if (last_move_ == kNone)
            return std::nullopt;
        return std::array{elements_[last_move_].x1, elements_[last_move_].y1};
    }

    const std::vector<PsPathElement>& elements() const { return elements_; }
    operator const std::vector<PsPathElement>&() const { return elements_; }
    std::size_t size() const { return elements_.size(); }
    bool empty() const { return elements_.empty(); }
    const PsPathElement& back() const { return elements_.back(); }
    const PsPathElement& operator[](std::size_t i) const { return elements_[i]; }
    auto begin() const { return elements_.begin(); }
    auto end() const { return elements_.end(); }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    bool ends_in_move() const { return !elements_.empty() && elements_.back().type == PsPathElement::Type::move; }
    void make_room()
    {
        if (elements_.size() == elements_.capacity()) [[unlikely]]
            grow();
    }
    // Doubles the room; a long path's new room is offered large pages, as it is
    // fresh memory written from end to end.
    void grow();
    void assign(std::vector<PsPathElement> elements)
    {
        elements_ = std::move(elements);
        last_move_ = kNone;
        for (std::size_t i = elements_.size(); i-- > 0;)
            if (elements_[i].type == PsPathElement::Type::move) {
                last_move_ = i;
                break;
            }
    }

    std::vector<PsPathElement> elements_;
    std::size_t last_move_ = kNone;
};

enum class PsFillRule : std::uint8_t { nonzero, even_odd };

struct PsClipEntry {
    std::vector<PsPathElement> path;
    std::uint64_t sequence = 0;
    PsFillRule rule = PsFillRule::nonzero;
};

// Kept at its size: graphics states are copied often and the interpreter's hot
// members follow the current one.
struct PsColourSpace {
    enum class Type : std::uint8_t { gray, rgb, cmyk, separation, indexed, pattern, process_inks, cie_abc };
    Type type = Type::gray;
    // indexed: the device space of the table; pattern: the space of an uncoloured
    // pattern's colour (gray, rgb, cmyk or separation), or pattern when it has none.
    Type base = Type::rgb;
    std::uint16_t hival = 0; // indexed only: the highest index
    std::uint32_t cie = 0;   // cie_abc only: the space's dictionary in the arena
    // separation (and a pattern space over one): the colorant name; indexed: the table, (hival + 1) colours of one
    // byte per component of the base space; process_inks: per component, its place
    // among cyan, magenta, yellow and black (0 to 3), or 255 for an ink named None.
    std::string colorant;
    std::array<double, 4> full_tint_cmyk{}; // separation, and a pattern space over one
};

// set_colour copies a colour field by field (page.cpp): a field added here must be
// copied there too.
struct PsColour {
    enum class Type : std::uint8_t { gray, rgb, cmyk, spot, pattern };
    Type type = Type::gray;
    // pattern only: the kind of colour an uncoloured pattern is painted in, which
    // the fields below then hold; pattern when the pattern has its own colours.
    Type base = Type::pattern;
    std::array<double, 4> values{}; // gray: [0]; rgb: [0..2]; cmyk and spot's full tint: [0..3]
    double tint = 1.0;              // spot only
    std::string colorant;           // spot only
    Handle pattern = 0;             // pattern only
};

using PsClipList = std::vector<std::shared_ptr<const PsClipEntry>>;

struct PsGraphicsState {
    PsColourSpace colour_space;
    PsColour fill_colour;
    PsColour stroke_colour;
    std::vector<double> dash;
    double dash_phase = 0;
    PsPath path;
    PsClipList clips;
    std::vector<PsClipList> saved_clips;
    std::array<double, 6> ctm{1, 0, 0, 1, 0, 0};
    double line_width = 1;
    int line_cap = 0;
    int line_join = 0;
    double miter_limit = 10;
    std::optional<Handle> font; // the current font in the arena; none at the start
};

} // namespace tracer::postscript
