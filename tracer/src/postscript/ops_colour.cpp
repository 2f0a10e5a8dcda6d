// Colour, pattern and shading operators.
#include "operators.h"

#include "tracer/postscript/shading.h"
#include "utf8.h"

#include <algorithm>
#include <cmath>

namespace tracer::postscript {

namespace {

using O = OperatorOutcome;
using CS = PsColourSpace::Type;
using C = PsColour::Type;

// NaN is turned into 0 by its own test, since both of clamp's comparisons are false for NaN and it
// would come back unchanged. Out-of-range operands are pulled to the nearest end: -0.2 gives 0 and
// 1.7 gives 1.
double clamp01(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

// Fills the value slots from the front and clamps each one, so callers can pass raw operands. The
// list must have no more than the four values that a colour holds; slots past its end keep what a
// new PsColour has in them.
PsColour device_colour(C type, std::initializer_list<double> values)
{
    PsColour c;
    c.type = type;
    std::size_t i = 0;
    for (double v : values)
        c.values[i++] = clamp01(v);
    return c;
}

// The values hold the ink's CMYK at full strength and the tint stays beside them unmultiplied, so
// the named ink and its strength both survive. current_cmyk() does the multiplication: full ink
// {0, 1, 0.5, 0} at tint 0.5 reads back as {0, 0.5, 0.25, 0}.
PsColour spot_colour(const PsColourSpace& space, double tint)
{
    PsColour c;
    c.type = C::spot;
    c.colorant = space.colorant;
    c.values = space.full_tint_cmyk;
    c.tint = clamp01(tint);
    return c;
}

O op_setgray(PsInterpreter& ps)
{
    const double g = PS_TRY(ps.pop_number());
    set_colour(ps, device_colour(C::gray, {g}));
    return O::ok();
}

// Operands come off the stack last first, so blue is popped before green and red, then the three
// are put back in order. With 0.2 0.4 0.6 on the stack, b is 0.6 and r is 0.2.
O op_setrgbcolor(PsInterpreter& ps)
{
    const double b = PS_TRY(ps.pop_number());
    const double g = PS_TRY(ps.pop_number());
    const double r = PS_TRY(ps.pop_number());
    set_colour(ps, device_colour(C::rgb, {r, g, b}));
    return O::ok();
}

// Black is on top of the stack, hence the pops run k, y, m, c. The colour is set once all four
// have been read, so a missing operand leaves the current colour alone.
O op_setcmykcolor(PsInterpreter& ps)
{
    const double k = PS_TRY(ps.pop_number());
    const double y = PS_TRY(ps.pop_number());
    const double m = PS_TRY(ps.pop_number());
    const double c = PS_TRY(ps.pop_number());
    set_colour(ps, device_colour(C::cmyk, {c, m, y, k}));
    return O::ok();
}

// h s b sethsbcolor: the RGB colour of that hue, saturation and brightness (all
// 0 to 1, the hue a fraction of the colour circle from red).
O op_sethsbcolor(PsInterpreter& ps)
{
    const double b = clamp01(PS_TRY(ps.pop_number()));
    const double s = clamp01(PS_TRY(ps.pop_number()));
    const double h = clamp01(PS_TRY(ps.pop_number()));
    // A hue of 1 is the same red as a hue of 0. Without the wrap it would give sector 6, one past
    // the last row of the table below.
    const double sector = h * 6 >= 6 ? 0 : h * 6;
    const int i = static_cast<int>(sector);
    const double f = sector - i;
    // The row is picked by the sector's whole part and the blend by its fraction. Hue 0.25 at full
    // saturation and brightness gives sector 1.5, so i is 1, f is 0.5, p is 0 and q is 0.5; row 1
    // is {q, b, p}, the yellow-green {0.5, 1, 0}.
    const double p = b * (1 - s), q = b * (1 - s * f), t = b * (1 - s * (1 - f));
    const double rgb[6][3] = {{b, t, p}, {q, b, p}, {p, b, t}, {p, q, b}, {t, p, b}, {b, p, q}};
    set_colour(ps, device_colour(C::rgb, {rgb[i][0], rgb[i][1], rgb[i][2]}));
    return O::ok();
}

// The calibrated names are read as their device counterparts. An empty result means the name is no
// device space, and callers use that to go on to other families or to refuse the space by name.
std::optional<CS> device_space(std::string_view name)
{
    if (name == "DeviceGray" || name == "CalGray")
        return CS::gray;
    if (name == "DeviceRGB" || name == "CalRGB")
        return CS::rgb;
    if (name == "DeviceCMYK")
        return CS::cmyk;
    return std::nullopt;
}

// A CIE-based space whose components each run over 0 to 1 (the spaces PDF
// converters write for calibrated and ICC-profiled colour) is read as the device
// space with that many components, as a reader that ignores the calibration
// would. Spaces with other ranges (CIE L*a*b* among them) give nothing.
std::optional<CS> calibrated_space(PsInterpreter& ps, const std::vector<PsValue>& elements)
{
    // Such a space is a two-element array, the family name and its dictionary. The size test comes
    // first because it makes the two element reads that follow possible, also when the array is
    // empty.
    if (elements.size() != 2 || elements[1].kind != PsKind::dictionary)
        return std::nullopt;
    const std::string family = ps.dictionary_key_text(elements[0]).value_or("");
    static const struct {
        const char* family;
        const char* range;
        CS space;
        std::size_t components;
    } kFamilies[] = {{"CIEBasedA", "RangeA", CS::gray, 1},
                     {"CIEBasedABC", "RangeABC", CS::rgb, 3},
                     {"CIEBasedDEF", "RangeDEF", CS::rgb, 3},
                     {"CIEBasedDEFG", "RangeDEFG", CS::cmyk, 4}};
    for (const auto& f : kFamilies) {
        if (family != f.family)
            continue;
        // A dictionary without a range entry is taken to have components from 0 to 1, and so is
        // accepted. An entry that is there but isn't an array rules the space out.
        const PsValue* range = ps.arena.dict_find(elements[1].handle, f.range);
        if (!range)
            return f.space;
        if (range->kind != PsKind::array)
            return std::nullopt;
        // Limits come in pairs, low then high, for each component: an RGB-like space must give
        // exactly 0 1 0 1 0 1. Even places are compared with 0 and odd ones with 1, with no
        // tolerance, because the operands are later used as device values without rescaling.
        const std::vector<PsValue> limits = ps.arena.array(range->handle);
        if (limits.size() != 2 * f.components)
            return std::nullopt;
        for (std::size_t i = 0; i < limits.size(); ++i)
            if (!limits[i].is_number() || limits[i].as_double() != (i % 2 == 0 ? 0.0 : 1.0))
                return std::nullopt;
        return f.space;
    }
    return std::nullopt;
}

// Choosing a space also resets the current colour to black. In CMYK that is black ink alone, {0,
// 0, 0, 1}. The default case stands for CMYK, as callers pass just what device_space() or
// calibrated_space() returned: gray, RGB or CMYK.
void set_device_space(PsInterpreter& ps, CS space)
{
    switch (space) {
    case CS::gray: set_colour(ps, device_colour(C::gray, {0})); break;
    case CS::rgb: set_colour(ps, device_colour(C::rgb, {0, 0, 0})); break;
    default: set_colour(ps, device_colour(C::cmyk, {0, 0, 0, 1})); break;
    }
}

// Whatever isn't gray or RGB counts as four components, so this must be asked about device spaces
// alone. An indexed space's base meets that, since set_indexed_space() takes no other kind.
int components_of(CS space) { return space == CS::gray ? 1 : space == CS::rgb ? 3 : 4; }

// The colour at an index of an indexed space: its table's bytes in the base space.
PsColour indexed_colour(const PsColourSpace& space, double index)
{
    // For an indexed space the colorant field holds the table's bytes and not an ink name. Entry i
    // starts at byte i * n, so index 2 over RGB reads bytes 6, 7 and 8, and a byte of 51 becomes
    // 0.2. The bytes go through unsigned char, or those above 127 could come out negative.
    const int n = components_of(space.base);
    // The index is rounded and then held between 0 and hival: 2.6 reads entry 3, -1 reads entry 0,
    // and 300 in a 256-entry table reads entry 255. NaN is replaced beforehand because converting
    // it to an integer is undefined.
    const auto i = static_cast<std::size_t>(std::clamp(std::isnan(index) ? 0.0 : std::round(index), 0.0,
                                                       static_cast<double>(space.hival)));
    PsColour c;
    c.type = space.base == CS::gray ? C::gray : space.base == CS::rgb ? C::rgb : C::cmyk;
    for (int k = 0; k < n; ++k)
        c.values[static_cast<std::size_t>(k)] =
            static_cast<unsigned char>(space.colorant[i * static_cast<std::size_t>(n) + static_cast<std::size_t>(k)]) / 255.0;
    return c;
}

// The Separation space `array` made current, both colours at its full tint.
O set_separation_space(PsInterpreter& ps, Handle array)
{
    // The array is read in full before the graphics state is touched, so a bad one leaves the old
    // space and colours in place.
    auto separation = read_separation(ps, array);
    if (!separation)
        return std::move(separation).error();
    ps.graphics.colour_space = *separation;
    const PsColour colour = spot_colour(*separation, 1.0);
    ps.graphics.fill_colour = colour;
    ps.graphics.stroke_colour = colour;
    return O::ok();
}

// [/Indexed base hival lookup]: a device base space and a table given as a string
// (raster EPS writers give their palettes so).
O set_indexed_space(PsInterpreter& ps, const std::vector<PsValue>& elements)
{
    // The caller has checked that there are four elements, which the fixed subscripts here depend
    // on. The base may be a plain name, a one-element array such as [/DeviceRGB], or a CIE-based
    // array that calibrated_space() accepts.
    std::optional<CS> base;
    if (elements[1].kind == PsKind::array) {
        const std::vector<PsValue> inner = ps.arena.array(elements[1].handle);
        if (inner.size() == 1)
            base = device_space(ps.dictionary_key_text(inner[0]).value_or(""));
        else
            base = calibrated_space(ps, inner);
    } else {
        base = device_space(ps.dictionary_key_text(elements[1]).value_or(""));
    }
    if (!base)
        return O::error("colour space Indexed over a base other than gray, RGB or CMYK");
    // The upper bound keeps hival within the 16-bit field it is stored in and keeps the size
    // computed below small.
    if (elements[2].kind != PsKind::integer || elements[2].integer < 0 || elements[2].integer > 4095)
        return O::error("colour space Indexed needs a highest index from 0 to 4095");
    if (elements[3].kind != PsKind::string)
        return O::error("colour space Indexed with a lookup procedure");
    const int hival = static_cast<int>(elements[2].integer);
    const std::string_view table = ps.arena.string(elements[3].handle);
    // hival is the highest index and not the number of entries, hence the + 1: a hival of 255 over
    // RGB needs 256 * 3 = 768 bytes.
    const std::size_t need = static_cast<std::size_t>(hival + 1) * static_cast<std::size_t>(components_of(*base));
    // indexed_colour() reads the table without a bounds test of its own and relies on this check
    // together with its clamped index.
    if (table.size() < need)
        return O::error("colour space Indexed with a lookup table too short");
    PsColourSpace space;
    space.type = CS::indexed;
    space.base = *base;
    space.hival = static_cast<std::uint16_t>(hival);
    // Surplus bytes at the end of the string are dropped, so the stored table is exactly as long
    // as hival and the base call for. The space owns this copy, so it doesn't depend on the string
    // in the arena afterwards.
    space.colorant = std::string(table.substr(0, need));
    ps.arena.note_bytes(need);
    // The starting colour is entry 0. It has to be worked out before the space is moved into the
    // graphics state on the next line, since it reads the table.
    const PsColour colour = indexed_colour(space, 0);
    ps.graphics.colour_space = std::move(space);
    ps.graphics.fill_colour = colour;
    ps.graphics.stroke_colour = colour;
    return O::ok();
}

// A space whose colours are patterns: setcolor then takes a pattern, as
// setpattern does, and for an uncoloured pattern the colour to paint it in, in
// the space under it. The colour stays as it was until one is given.
O set_pattern_space(PsInterpreter& ps, std::optional<PsColourSpace> under = std::nullopt)
{
    PsColourSpace space;
    space.type = CS::pattern;
    // A base of pattern marks that nothing lies under the patterns. set_pattern_colour() then
    // refuses an uncoloured pattern, and op_currentcolorspace() writes [/Pattern] with no second
    // element.
    space.base = CS::pattern;
    if (under) {
        // The outer space's type is already taken by pattern, so the inner space's type goes into
        // base. The ink name and full-tint CMYK come along because a Separation needs both when a
        // tint is given with the pattern.
        space.base = under->type;
        space.colorant = std::move(under->colorant);
        space.full_tint_cmyk = under->full_tint_cmyk;
    }
    ps.graphics.colour_space = std::move(space);
    return O::ok();
}

// The space under a pattern space, [/Pattern under]: a device space, one that
// is read as one, or a Separation.
PsResult<PsColourSpace> space_under_patterns(PsInterpreter& ps, const PsValue& under)
{
    // An array may be a four-element Separation, a device name alone in brackets, or a calibrated
    // family with its dictionary. An empty array matches none of these and falls through to the
    // error, as calibrated_space() wants two elements.
    PsColourSpace space;
    std::optional<CS> device;
    std::string family = ps.dictionary_key_text(under).value_or("");
    if (under.kind != PsKind::array) {
        device = device_space(family);
    } else {
        const std::vector<PsValue> elements = ps.arena.array(under.handle);
        family = elements.empty() ? "" : ps.dictionary_key_text(elements[0]).value_or("");
        // A Separation is returned whole, with its ink name and CMYK equivalent, while the device
        // cases below need just a type.
        if (family == "Separation" && elements.size() == 4)
            return read_separation(ps, under.handle);
        device = elements.size() == 1 ? device_space(family) : calibrated_space(ps, elements);
    }
    if (!device)
        return std::unexpected(O::error("colour space Pattern over " + family));
    space.type = *device;
    return space;
}

O set_pattern_colour(PsInterpreter& ps);

// [/DeviceN names alternate tint-transform (attributes)]. One spot ink is that
// spot, as a Separation space gives it; inks that are all process inks are CMYK.
// A mix of several spot inks, or of spot and process inks, has no one ink to
// keep, so it is refused by the inks' names.
O set_inks_space(PsInterpreter& ps, const std::vector<PsValue>& elements)
{
    // The caller has made sure of four or five elements, so the alternate space and tint transform
    // read further down exist.
    if (elements[1].kind != PsKind::array)
        return O::error("colour space DeviceN needs an array of ink names");
    const std::vector<PsValue> names = ps.arena.array(elements[1].handle);
    if (names.empty() || names.size() > 32)
        return O::error("colour space DeviceN needs from 1 to 32 ink names");
    std::string places, listed;
    std::size_t spots = 0;
    std::optional<PsValue> spot;
    // Builds one byte per ink that tells op_setcolor where its operand goes: 0 to 3 for the CMYK
    // slot, 0xff for None. The names Cyan, None, Black give the bytes 0, 255, 3. The names are
    // also gathered into a readable list for the error below.
    for (const PsValue& name : names) {
        const auto text = ps.dictionary_key_text(name);
        // Having a key text isn't enough: the element's kind must be a name or a string as well,
        // so that other kinds of value aren't taken for an ink.
        if (!text || (name.kind != PsKind::name && name.kind != PsKind::string))
            return O::error("colour space DeviceN needs an array of ink names");
        static const char* const kProcess[] = {"Cyan", "Magenta", "Yellow", "Black"};
        const auto* at = std::find(std::begin(kProcess), std::end(kProcess), std::string_view(*text));
        if (at != std::end(kProcess)) {
            places += static_cast<char>(at - std::begin(kProcess));
        } else if (*text == "None") {
            places += '\xff';
        } else {
            ++spots;
            spot = name;
        }
        listed += (listed.empty() ? "" : ", ") + *text;
    }
    if (spots == 1 && names.size() == 1) {
        // The ink is wrapped up as the equivalent four-element Separation array and sent down the
        // same route as one, so both spellings give the same space and the same full-tint starting
        // colour.
        const Handle as_separation =
            ps.arena.new_array({ps.new_name_value("Separation", false), *spot, elements[2], elements[3]});
        return set_separation_space(ps, as_separation);
    }
    if (spots > 0)
        return O::error("a colour mixed from several inks (" + listed + ")");
    PsColourSpace space;
    space.type = CS::process_inks;
    space.colorant = places;
    ps.graphics.colour_space = std::move(space);
    // No ink at all, the initial colour of such a space.
    const PsColour colour = device_colour(C::cmyk, {0, 0, 0, 0});
    ps.graphics.fill_colour = colour;
    ps.graphics.stroke_colour = colour;
    return O::ok();
}

O op_setcolorspace(PsInterpreter& ps)
{
    // A bare name can stand for a device space or for Pattern; the other families need parameters
    // and so come as arrays. An unknown one is refused by name, with the space and colour as they
    // were.
    const PsValue v = PS_TRY(ps.pop_operand());
    if (v.kind != PsKind::array) {
        const std::string name = ps.dictionary_key_text(v).value_or("");
        if (name == "Pattern")
            return set_pattern_space(ps);
        const auto space = device_space(name);
        if (!space)
            return O::error("colour space " + name);
        set_device_space(ps, *space);
        return O::ok();
    }
    const std::vector<PsValue> elements = ps.arena.array(v.handle);
    const std::string family = elements.empty() ? "" : ps.dictionary_key_text(elements[0]).value_or("");
    // Both conditions matter: a device name counts here just when it is the array's sole element.
    // Longer arrays go on to the tests below.
    if (const auto space = device_space(family); space && elements.size() == 1) {
        set_device_space(ps, *space);
        return O::ok();
    }
    // This has to come before calibrated_space(), which would take a CIEBasedABC space with ranges
    // from 0 to 1 for plain RGB. Here the dictionary's handle is kept instead, and op_setcolor
    // hands it to cie_abc_to_rgb() for the conversion.
    if (family == "CIEBasedABC" && elements.size() == 2 && elements[1].kind == PsKind::dictionary) {
        // Its colours are converted as they are set, and held as RGB.
        PsColourSpace space;
        space.type = CS::cie_abc;
        space.cie = elements[1].handle;
        ps.graphics.colour_space = std::move(space);
        const PsColour colour = device_colour(C::rgb, {0, 0, 0});
        ps.graphics.fill_colour = colour;
        ps.graphics.stroke_colour = colour;
        return O::ok();
    }
    if (const auto space = calibrated_space(ps, elements)) {
        set_device_space(ps, *space);
        return O::ok();
    }
    if (family == "Pattern" && elements.size() <= 2) {
        // With one element there is no space under the patterns, which suits coloured patterns. A
        // second element is read first, and if it can't be used the current space is left alone.
        if (elements.size() == 1)
            return set_pattern_space(ps);
        auto under = space_under_patterns(ps, elements[1]);
        if (!under)
            return std::move(under).error();
        return set_pattern_space(ps, std::move(*under));
    }
    if (family == "DeviceN" && (elements.size() == 4 || elements.size() == 5))
        return set_inks_space(ps, elements);
    if (family == "Indexed" && elements.size() == 4)
        return set_indexed_space(ps, elements);
    // Separation is the last family known here, so anything else, or a Separation array of the
    // wrong length, ends in an error that names the family.
    if (family != "Separation" || elements.size() != 4)
        return O::error("colour space " + family);
    return set_separation_space(ps, v.handle);
}

// setcolor in a pattern space: the pattern, and below it, for an uncoloured
// one, its colour's components in the space under the patterns.
O set_pattern_colour(PsInterpreter& ps)
{
    // The pattern lies on top of its colour components, so it is popped first; its handle then
    // tells whether there are components to pop at all.
    const PsValue v = PS_TRY(ps.pop_operand());
    if (v.kind != PsKind::pattern)
        return O::error("setpattern needs a pattern");
    const PsColourSpace& space = ps.graphics.colour_space;
    PsColour colour;
    colour.type = C::pattern;
    colour.pattern = v.handle;
    // Tiling patterns have handles from kTilingPatternBase up, and shading patterns have small
    // ones that index ps.page.patterns. Handle kTilingPatternBase + 2 is tiling_patterns[2]. The
    // comparison has to come first, as the subtraction makes no sense for a shading pattern's
    // handle.
    const bool uncoloured = v.handle >= kTilingPatternBase &&
                            ps.tiling_patterns.at(v.handle - kTilingPatternBase).uncoloured;
    if (uncoloured) {
        // The base of the pattern space decides how many operands lie under the pattern: one for
        // gray or a tint, three for RGB, four for CMYK. colour.base records which model the values
        // are in, so current_cmyk() and op_currentcolor can read them back.
        switch (space.base) {
        case CS::gray: {
            const double g = PS_TRY(ps.pop_number());
            colour.values = device_colour(C::gray, {g}).values;
            colour.base = C::gray;
            break;
        }
        case CS::rgb: {
            const auto c = PS_TRY(ps.pop_numbers<3>());
            colour.values = device_colour(C::rgb, {c[0], c[1], c[2]}).values;
            colour.base = C::rgb;
            break;
        }
        case CS::cmyk: {
            const auto c = PS_TRY(ps.pop_numbers<4>());
            colour.values = device_colour(C::cmyk, {c[0], c[1], c[2], c[3]}).values;
            colour.base = C::cmyk;
            break;
        }
        // A spot under the pattern keeps its ink name and tint apart from its CMYK values, so the
        // cells are still described by the named ink and not by a process mix.
        case CS::separation: {
            const double tint = PS_TRY(ps.pop_number());
            const PsColour spot = spot_colour(space, tint);
            colour.values = spot.values;
            colour.tint = spot.tint;
            colour.colorant = spot.colorant;
            colour.base = C::spot;
            break;
        }
        default: return O::error("an uncoloured pattern needs a colour space under the patterns");
        }
    }
    // Reached once every operand has been read, so an error above leaves both the fill and the
    // stroke colour unchanged.
    ps.graphics.fill_colour = colour;
    ps.graphics.stroke_colour = colour;
    return O::ok();
}

O op_setcolor(PsInterpreter& ps)
{
    // The current space decides how many operands are popped and how they are read. pop_numbers()
    // gives them back in the order they were pushed, so v[0] is the first component, such as red.
    const PsColourSpace& space = ps.graphics.colour_space;
    PsColour colour;
    switch (space.type) {
    case CS::gray: {
        const double g = PS_TRY(ps.pop_number());
        colour = device_colour(C::gray, {g});
        break;
    }
    case CS::rgb: {
        const auto v = PS_TRY(ps.pop_numbers(3));
        colour = device_colour(C::rgb, {v[0], v[1], v[2]});
        break;
    }
    case CS::cmyk: {
        const auto v = PS_TRY(ps.pop_numbers(4));
        colour = device_colour(C::cmyk, {v[0], v[1], v[2], v[3]});
        break;
    }
    case CS::separation: {
        const double tint = PS_TRY(ps.pop_number());
        colour = spot_colour(space, tint);
        break;
    }
    case CS::indexed: {
        const double index = PS_TRY(ps.pop_number());
        colour = indexed_colour(space, index);
        break;
    }
    // Returns at once because set_pattern_colour() sets the fill and stroke colours itself; the
    // shared assignments below would overwrite them with an empty colour.
    case CS::pattern: return set_pattern_colour(ps);
    case CS::cie_abc: {
        const auto v = PS_TRY(ps.pop_numbers<3>());
        // The conversion can fail, and its error is passed on before the colour is set. Its result
        // is clamped on the way into the RGB colour, so a value outside 0 to 1 doesn't get
        // through.
        const auto rgb = cie_abc_to_rgb(ps, space.cie, {v[0], v[1], v[2]});
        if (!rgb)
            return rgb.error();
        colour = device_colour(C::rgb, {(*rgb)[0], (*rgb)[1], (*rgb)[2]});
        break;
    }
    case CS::process_inks: {
        // One operand is popped for each ink name, as places has a byte for each, and None takes
        // an operand too but puts it nowhere. With the bytes 0, 255, 3 and the operands 0.2 0.9
        // 0.5, the colour is {0.2, 0, 0, 0.5}. An ink named twice takes the later operand.
        const auto v = PS_TRY(ps.pop_numbers(space.colorant.size()));
        std::array<double, 4> cmyk{};
        for (std::size_t i = 0; i < v.size(); ++i)
            if (const auto place = static_cast<unsigned char>(space.colorant[i]); place < 4)
                cmyk[place] = v[i];
        colour = device_colour(C::cmyk, {cmyk[0], cmyk[1], cmyk[2], cmyk[3]});
        break;
    }
    }
    ps.graphics.fill_colour = colour;
    ps.graphics.stroke_colour = colour;
    return O::ok();
}

// pattern setpattern, or comp... pattern setpattern for an uncoloured one: the
// pattern space over the current space (when that is not a pattern space
// already), then setcolor.
O op_setpattern(PsInterpreter& ps)
{
    // A pattern space that is already current keeps its own space underneath, so setting one
    // pattern after another doesn't nest them.
    if (ps.graphics.colour_space.type == CS::pattern)
        return set_pattern_colour(ps);
    // A copy and not a reference, because set_pattern_space() replaces the current space, and this
    // copy is what gets restored if the pattern can't be set.
    const PsColourSpace before = ps.graphics.colour_space;
    std::optional<PsColourSpace> under;
    switch (before.type) {
    case CS::gray:
    case CS::rgb:
    case CS::cmyk:
    case CS::separation: under = before; break;
    // Colours of a CIE space are held as RGB after conversion, so an uncoloured pattern set from
    // there takes three plain RGB numbers.
    case CS::cie_abc: under = PsColourSpace{}, under->type = CS::rgb; break;
    // Likewise, colours mixed from process inks are held as CMYK, so the pattern takes four
    // numbers however many inks the space names.
    case CS::process_inks: under = PsColourSpace{}, under->type = CS::cmyk; break;
    // An indexed space ends up here and leaves nothing under the patterns: coloured patterns work
    // from it, while an uncoloured one gets an error.
    default: break;
    }
    (void)set_pattern_space(ps, std::move(under));
    O outcome = set_pattern_colour(ps);
    // Putting the space back is enough to undo a failed call, since set_pattern_colour() changes
    // the fill and stroke colours as its last step.
    if (!outcome.is_continue())
        ps.graphics.colour_space = before;
    return outcome;
}

O op_shfill(PsInterpreter& ps)
{
    const PsValue v = PS_TRY(ps.pop_operand());
    // Reading the shading and testing the matrix both come before the page is changed, so a
    // refused shading adds nothing to it.
    auto shading = read_shading(ps, v);
    if (!shading)
        return std::move(shading).error();
    for (double m : ps.graphics.ctm)
        if (!std::isfinite(m))
            return O::error("the drawing has a coordinate that isn't a finite number");
    // Must precede the paint call, which refers to the shading by its index in this list, the last
    // one.
    ps.page.shadings.push_back(*shading);
    paint_resource(ps, ps.graphics.ctm, ContentOp::shading, ps.page.shadings.size() - 1, false);
    return O::ok();
}

} // namespace

namespace {

// Each tiling pattern made adds an entry to ps.tiling_patterns, even when the same dictionary is
// used again, so a program that calls makepattern in a loop would otherwise grow the list without
// end.
constexpr std::size_t kMostTilingPatterns = 100'000;

// PatternType 1: kept with its procedure, which a fill in the pattern colour
// runs once per cell (page.cpp); an uncoloured one (PaintType 2) paints the
// cell in the colour given with the pattern.
OperatorOutcome make_tiling_pattern(PsInterpreter& ps, PsValue dict, const std::array<double, 6>& matrix)
{
    // Gives a copy of the entry, or nothing when the key is missing, so that no pointer into the
    // arena is held while the rest of the pattern is read.
    auto entry = [&](std::string_view key) -> std::optional<PsValue> {
        const PsValue* v = ps.arena.dict_find(dict.handle, key);
        return v ? std::optional<PsValue>(*v) : std::nullopt;
    };
    const auto paint_type = entry("PaintType");
    // A pattern is uncoloured on an integer PaintType of 2 alone. Any other value, or none, makes
    // it a coloured one that is set without components.
    const bool uncoloured = paint_type && paint_type->kind == PsKind::integer && paint_type->integer == 2;
    const auto procedure = entry("PaintProc");
    if (!procedure || !procedure->is_procedure())
        return O::error("makepattern needs a PaintProc");
    const auto box = entry("BBox");
    const auto x_step = entry("XStep"), y_step = entry("YStep");
    if (!box || box->kind != PsKind::array || ps.arena.array(box->handle).size() != 4)
        return O::error("makepattern needs a BBox of 4 numbers");
    // The operand matrix is joined with the CTM here and stored, so later changes to the CTM don't
    // move the pattern. The fill colour of this moment is stored too. The box and steps start at
    // zero and are filled in below.
    PsTilingPattern tiling{dict, *procedure, {}, 0, 0, multiply(matrix, ps.graphics.ctm), ps.graphics.fill_colour,
                           uncoloured};
    for (std::size_t i = 0; i < 4; ++i) {
        const PsValue v = ps.arena.array(box->handle)[i];
        if (!v.is_number())
            return O::error("makepattern needs a BBox of 4 numbers");
        tiling.box[i] = v.as_double();
    }
    if (!x_step || !y_step || !x_step->is_number() || !y_step->is_number())
        return O::error("makepattern needs an XStep and a YStep");
    // The sign of a step is dropped, so -10 spaces the cells as 10 does. Zero is refused further
    // down, as cells with no spacing would never cover an area.
    tiling.x_step = std::fabs(x_step->as_double());
    tiling.y_step = std::fabs(y_step->as_double());
    for (double v : tiling.matrix)
        if (!std::isfinite(v))
            return O::error("the drawing has a coordinate that isn't a finite number");
    for (double v : tiling.box)
        if (!std::isfinite(v))
            return O::error("makepattern needs a BBox of 4 numbers");
    // Written as a negated comparison so that NaN is refused along with zero; the isfinite tests
    // then catch infinity.
    if (!(tiling.x_step > 0) || !(tiling.y_step > 0) || !std::isfinite(tiling.x_step) || !std::isfinite(tiling.y_step))
        return O::error("makepattern needs an XStep and a YStep");
    if (ps.tiling_patterns.size() >= kMostTilingPatterns)
        return O::limit_error(std::string(kTooMuchMemory));
    ps.tiling_patterns.push_back(tiling);
    // The handle is the base plus the new entry's index, which set_pattern_colour() undoes by
    // subtraction. The entries must therefore keep their places in the list once a handle has been
    // given out.
    ps.push(PsValue::make_pattern(kTilingPatternBase + static_cast<Handle>(ps.tiling_patterns.size() - 1)));
    return O::ok();
}

} // namespace

// makepattern: shading patterns, and tiling patterns of both paint types. The pattern space is the operand matrix
// followed by the CTM of the moment, which is the page's default space here.
OperatorOutcome op_makepattern(PsInterpreter& ps)
{
    // The matrix is on top of the stack with the dictionary under it, so it is popped first.
    const std::array<double, 6> matrix = PS_TRY(ps.pop_matrix());
    const PsValue dict = PS_TRY(ps.pop_operand());
    if (dict.kind != PsKind::dictionary)
        return O::error("makepattern needs a pattern dictionary");
    auto entry = [&](std::string_view key) -> std::optional<PsValue> {
        const PsValue* v = ps.arena.dict_find(dict.handle, key);
        return v ? std::optional<PsValue>(*v) : std::nullopt;
    };
    const auto type = entry("PatternType");
    // Type 1 goes its own way here, with the dictionary and matrix already popped. Of the
    // remaining types just 2, a shading pattern, gets past the next test; type 3, say, is reported
    // as "pattern type 3", and a missing or non-integer type as a missing PatternType.
    if (type && type->kind == PsKind::integer && type->integer == 1)
        return make_tiling_pattern(ps, dict, matrix);
    if (!type || type->kind != PsKind::integer || type->integer != 2)
        return O::error(type && type->kind == PsKind::integer ? "pattern type " + std::to_string(type->integer)
                                                              : std::string("makepattern needs a PatternType"));
    const auto shading_value = entry("Shading");
    if (!shading_value)
        return O::error("makepattern needs a Shading");
    auto shading = read_shading(ps, *shading_value);
    if (!shading)
        return std::move(shading).error();
    const std::array<double, 6> m = multiply(matrix, ps.graphics.ctm);
    // Tested before the PDF object is built, since a PDF number can't express infinity or NaN.
    for (double v : m)
        if (!std::isfinite(v))
            return O::error("the drawing has a coordinate that isn't a finite number");
    // Unlike a tiling pattern, a shading pattern needs no procedure run later, so it is written
    // out at once as a PDF pattern dictionary and added to the document.
    auto pattern = QPDFObjectHandle::newDictionary();
    pattern.replaceKey("/PatternType", QPDFObjectHandle::newInteger(2));
    pattern.replaceKey("/Shading", *shading);
    auto matrix_array = QPDFObjectHandle::newArray();
    for (double v : m) {
        std::string text;
        append_pdf_number(text, v);
        matrix_array.appendItem(QPDFObjectHandle::newReal(text));
    }
    pattern.replaceKey("/Matrix", matrix_array);
    ps.page.patterns.push_back(ps.page.document.add_object(pattern));
    // The handle is the plain index into ps.page.patterns, with no base added. That is how it is
    // told from a tiling pattern's, so these indices must stay below kTilingPatternBase.
    ps.push(PsValue::make_pattern(static_cast<Handle>(ps.page.patterns.size() - 1)));
    return O::ok();
}

// The current colour read back in another model, as prologs ask for it to
// work out tints: a spot as its process equivalent at its tint, a pattern as
// the colour it is painted in, or black when it has its own.
std::array<double, 4> current_cmyk(const PsColour& c)
{
    // Gray becomes black ink alone, so gray 0.25 gives {0, 0, 0, 0.75}. RGB becomes its plain
    // complement with no black taken out, so RGB black reads as {1, 1, 1, 0}.
    switch (c.type) {
    case C::gray: return {0, 0, 0, 1 - c.values[0]};
    case C::rgb: return {1 - c.values[0], 1 - c.values[1], 1 - c.values[2], 0};
    case C::cmyk: return c.values;
    case C::spot:
        return {clamp01(c.values[0] * c.tint), clamp01(c.values[1] * c.tint), clamp01(c.values[2] * c.tint),
                clamp01(c.values[3] * c.tint)};
    case C::pattern:
        // An uncoloured pattern is read again as a colour of its base type. The base isn't pattern
        // at this point, so the call goes one level deep. A coloured pattern drops to the black at
        // the end.
        if (c.base != C::pattern) {
            PsColour painted = c;
            painted.type = c.base;
            return current_cmyk(painted);
        }
        break;
    }
    return {0, 0, 0, 1};
}

std::array<double, 3> current_rgb(const PsColour& c)
{
    if (c.type == C::gray)
        return {c.values[0], c.values[0], c.values[0]};
    if (c.type == C::rgb)
        return {c.values[0], c.values[1], c.values[2]};
    const auto k = current_cmyk(c);
    return {1 - std::min(1.0, k[0] + k[3]), 1 - std::min(1.0, k[1] + k[3]), 1 - std::min(1.0, k[2] + k[3])};
}

O op_currentgray(PsInterpreter& ps)
{
    const PsColour& c = ps.graphics.fill_colour;
    const auto rgb = current_rgb(c);
    // A gray colour is returned exactly as it was set, with no rounding from the weighted sum.
    // Others are weighted by how bright the eye finds each primary: pure red reads as 0.3 and pure
    // green as 0.59. The weights add up to 1, so white stays 1.
    ps.push(PsValue::make_real(c.type == C::gray ? c.values[0] : 0.3 * rgb[0] + 0.59 * rgb[1] + 0.11 * rgb[2]));
    return O::ok();
}

// The current colour as hue, saturation and brightness, from its RGB.
O op_currenthsbcolor(PsInterpreter& ps)
{
    const auto [r, g, b] = current_rgb(ps.graphics.fill_colour);
    const double most = std::max({r, g, b}), least = std::min({r, g, b}), range = most - least;
    double h = 0;
    // Without a range the colour is a gray, which has no hue, so h stays 0 and the division is
    // avoided. Otherwise the largest component picks the third of the circle: {0.5, 1, 0} has
    // green largest and gives (2 - 0.5) / 6 = 0.25, the hue that sethsbcolor turns back into the
    // same colour.
    if (range > 0) {
        if (most == r)
            h = (g - b) / range / 6;
        else if (most == g)
            h = (2 + (b - r) / range) / 6;
        else
            h = (4 + (r - g) / range) / 6;
        // Reds that lean to blue come out negative: {1, 0, 0.5} gives about -0.083, which is moved
        // up one turn to 0.917.
        if (h < 0)
            h += 1;
    }
    ps.push(PsValue::make_real(h));
    // Black has no largest component to divide by, so its saturation is given as 0.
    ps.push(PsValue::make_real(most > 0 ? range / most : 0));
    ps.push(PsValue::make_real(most));
    return O::ok();
}

O op_currentrgbcolor(PsInterpreter& ps)
{
    // Pushed red first, which leaves blue on top, where setrgbcolor pops it from.
    for (double v : current_rgb(ps.graphics.fill_colour))
        ps.push(PsValue::make_real(v));
    return O::ok();
}

O op_currentcmykcolor(PsInterpreter& ps)
{
    for (double v : current_cmyk(ps.graphics.fill_colour))
        ps.push(PsValue::make_real(v));
    return O::ok();
}

// The current colour space as an array that setcolorspace takes back (prologs
// save and restore it so): a spot's tint transform is made from its process
// equivalent, an indexed space keeps its table.
O op_currentcolorspace(PsInterpreter& ps)
{
    // What is pushed here must agree with op_currentcolor, which gives the components that
    // setcolor needs once this array has been set again.
    const PsColourSpace& space = ps.graphics.colour_space;
    const auto device_name = [&](CS type) {
        return ps.new_name_value(type == CS::gray ? "DeviceGray" : type == CS::rgb ? "DeviceRGB" : "DeviceCMYK", false);
    };
    // A spot's space: tint -> tint*c tint*m tint*y tint*k
    const auto separation = [&] {
        // Before each round the tint is on top. For the first three inks, dup keeps a spare, the
        // multiplication makes the ink's value, and exch brings the spare back up. The last ink
        // uses up the tint itself, so it needs neither. A tint t leaves t*c t*m t*y t*k, with
        // nothing extra on the stack.
        std::vector<PsValue> procedure;
        for (std::size_t i = 0; i < 4; ++i) {
            if (i < 3)
                procedure.push_back(ps.new_name_value("dup", true));
            procedure.push_back(PsValue::make_real(space.full_tint_cmyk[i]));
            procedure.push_back(ps.new_name_value("mul", true));
            if (i < 3)
                procedure.push_back(ps.new_name_value("exch", true));
        }
        return std::vector<PsValue>{ps.new_name_value("Separation", false), ps.new_name_value(space.colorant, false),
                                    device_name(CS::cmyk),
                                    PsValue::make_array(ps.arena.new_array(std::move(procedure)), true)};
    };
    std::vector<PsValue> elements;
    switch (space.type) {
    case CS::gray:
    case CS::rgb:
    case CS::cmyk: elements.push_back(device_name(space.type)); break;
    case CS::separation: elements = separation(); break;
    case CS::indexed: {
        const Handle table = ps.arena.new_string(space.colorant);
        // The same four elements that set_indexed_space() reads, with the trimmed table as the
        // lookup string, so its length check is met when the array is set again.
        elements = {ps.new_name_value("Indexed", false), device_name(space.base),
                    PsValue::make_integer(space.hival), PsValue::make_string(table)};
        break;
    }
    case CS::pattern:
        elements.push_back(ps.new_name_value("Pattern", false));
        // The second element is written when there is a space under the patterns; a Separation
        // there becomes a nested array and a device space a bare name. space_under_patterns()
        // accepts both forms.
        if (space.base != CS::pattern)
            elements.push_back(space.base == CS::separation ? PsValue::make_array(ps.arena.new_array(separation()), false)
                                                            : device_name(space.base));
        break;
    // Its colours are held as CMYK, which currentcolor gives back.
    case CS::process_inks: elements.push_back(device_name(CS::cmyk)); break;
    // A CIE space is given as DeviceRGB because its colours are already converted and read back as
    // RGB. Naming the original space would have those numbers converted a second time when they
    // are set again.
    case CS::cie_abc: elements.push_back(device_name(CS::rgb)); break;
    }
    ps.push(PsValue::make_array(ps.arena.new_array(std::move(elements)), false));
    return O::ok();
}

// The current colour's components in its space, as setcolor takes them.
O op_currentcolor(PsInterpreter& ps)
{
    const PsColour& c = ps.graphics.fill_colour;
    const PsColourSpace& space = ps.graphics.colour_space;
    // A pattern colour is left out because its values aren't a table entry; it is handled by the
    // switch below.
    if (space.type == CS::indexed && c.type != C::pattern) {
        // The colour keeps its table entry, not its index: the entry's place in the table.
        int index = 0;
        // Exact comparison works because the current colour came from indexed_colour() too, and
        // the same bytes give the same doubles. If entries 3 and 7 hold the same bytes, 3 is
        // returned for either, which paints the same colour. With no match the index stays 0.
        for (int i = 0; i <= space.hival; ++i) {
            const PsColour entry = indexed_colour(space, i);
            if (entry.type == c.type && entry.values == c.values) {
                index = i;
                break;
            }
        }
        ps.push(PsValue::make_integer(index));
        return O::ok();
    }
    // An uncoloured pattern's colour comes first, then the pattern.
    switch (c.type == C::pattern ? c.base : c.type) {
    case C::gray: ps.push(PsValue::make_real(c.values[0])); break;
    case C::rgb:
        for (std::size_t i = 0; i < 3; ++i)
            ps.push(PsValue::make_real(c.values[i]));
        break;
    case C::cmyk:
        for (double v : c.values)
            ps.push(PsValue::make_real(v));
        break;
    // Just the tint is pushed, as the ink's name and CMYK equivalent belong to the space and come
    // from op_currentcolorspace.
    case C::spot: ps.push(PsValue::make_real(c.tint)); break;
    case C::pattern: break;
    }
    // The pattern goes on last so that it ends up on top, where set_pattern_colour() looks for it
    // before its components.
    if (c.type == C::pattern)
        ps.push(PsValue::make_pattern(c.pattern));
    return O::ok();
}

// Custom colours as separating files name them: findcmykcustomcolor makes the
// array [c m y k name] and setcustomcolor paints in that spot at a tint (1 is
// full ink), so a cut line named this way stays a named spot and not a process
// colour.
O op_findcmykcustomcolor(PsInterpreter& ps)
{
    // The name is on top of the four CMYK numbers. Either a string or a name will do, and it is
    // stored as it came; op_setcustomcolor turns it into text.
    const PsValue name = PS_TRY(ps.pop_operand());
    if (name.kind != PsKind::string && name.kind != PsKind::name)
        return O::error("custom colour needs a name");
    // The numbers are kept as given; pop_numbers only checks them.
    std::vector<PsValue> elements;
    // The copy has to be made before pop_numbers() takes the operands off the stack. With fewer
    // than four there is nothing to copy, and the pop then ends the operator with its own error.
    if (ps.operands.size() >= 4)
        elements.assign(ps.operands.end() - 4, ps.operands.end());
    (void)PS_TRY(ps.pop_numbers(4));
    elements.push_back(name);
    ps.push(PsValue::make_array(ps.arena.new_array(std::move(elements)), false));
    return O::ok();
}

O op_setcustomcolor(PsInterpreter& ps)
{
    // The tint is on top, with the array from findcmykcustomcolor under it.
    const double tint = PS_TRY(ps.pop_number());
    const PsValue array = PS_TRY(ps.pop_operand());
    const auto bad = O::error("setcustomcolor needs a custom colour array");
    if (array.kind != PsKind::array)
        return bad;
    const std::vector<PsValue>& elements = ps.arena.array(array.handle);
    if (elements.size() != 5 || (elements[4].kind != PsKind::string && elements[4].kind != PsKind::name))
        return bad;
    // Builds the Separation space straight from the array's CMYK numbers, with no tint transform
    // to run. [0 1 0 0 (Cut)] at 0.5 gives the spot Cut at half strength, which current_cmyk()
    // reads as {0, 0.5, 0, 0}. Nothing in the graphics state changes until every element has been
    // checked.
    PsColourSpace space;
    space.type = CS::separation;
    for (std::size_t i = 0; i < 4; ++i) {
        if (!elements[i].is_number())
            return bad;
        space.full_tint_cmyk[i] = clamp01(elements[i].as_double());
    }
    // String operands can hold arbitrary bytes, so they go through sanitize_utf8() before becoming
    // an ink name; the text of a name object is used as it is.
    space.colorant = elements[4].kind == PsKind::string ? sanitize_utf8(ps.arena.string(elements[4].handle))
                                                        : std::string(ps.arena.name_text(elements[4].handle));
    // Made before the space is moved away on the next line, as it copies the ink name and CMYK
    // values from it.
    const PsColour colour = spot_colour(space, tint);
    ps.graphics.colour_space = std::move(space);
    ps.graphics.fill_colour = colour;
    ps.graphics.stroke_colour = colour;
    return O::ok();
}

void add_colour_operators(std::vector<PsOperator>& t)
{
    t.insert(t.end(), {
        {"setgray", op_setgray}, {"setrgbcolor", op_setrgbcolor}, {"setcmykcolor", op_setcmykcolor},
        {"sethsbcolor", op_sethsbcolor},
        {"setcolorspace", op_setcolorspace}, {"setcolor", op_setcolor}, {"setpattern", op_setpattern},
        {"shfill", op_shfill}, {"makepattern", op_makepattern},
    });
}

// A separate group from add_colour_operators() because operator_table() appends it after the
// long-standing groups; merging the two would shift the slots of the groups that follow the colour
// operators.
void add_colour_readback_operators(std::vector<PsOperator>& t)
{
    t.insert(t.end(), {
        {"findcmykcustomcolor", op_findcmykcustomcolor}, {"setcustomcolor", op_setcustomcolor},
        {"currentgray", op_currentgray}, {"currentrgbcolor", op_currentrgbcolor},
        {"currenthsbcolor", op_currenthsbcolor},
        {"currentcmykcolor", op_currentcmykcolor}, {"currentcolorspace", op_currentcolorspace},
        {"currentcolor", op_currentcolor},
    });
}

} // namespace tracer::postscript
