/*
 * Reads PDF colour space objects into ColourSpace values, then turns the operands painted in them
 * into RGB, CMYK or spot colours. Reading is a mutual recursion between a name lookup and an array
 * parser, which follows bases and alternates down to a space that needs no other. Painting walks
 * the same base links: resolve_colour settles what concerns named inks and leaves the numbers to
 * process_colour. The painting side uses base, tint and hival without testing them, so it relies
 * on the checks made while reading.
 */
#include "colour_space.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "stream_data.h"

namespace tracer::import {

namespace {

// Depth starts at 0 and read_at refuses anything above this, so nine nested levels pass. The limit
// also ends a space that reaches itself through its own base or alternate.
constexpr int kMaxSpaceDepth = 8;

// The finite test has to come first: std::clamp hands NaN back unchanged, and casting that to an
// integer in byte_of would be undefined. Infinity becomes 0 as well, not 1.
double unit(double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; }

// Rounded half up, as lround does for these non-negative values, without the
// library call: what is left after truncating a value below 256 is exact.
std::uint8_t byte_of(double v)
{
    // For example 0.5 scales to 127.5, truncates to 127 and gains 1 for the remainder, giving 128.
    // An input of 1.0 gives exactly 255, so the sum can't wrap.
    const double scaled = unit(v) * 255.0;
    const auto whole = static_cast<unsigned>(scaled);
    return static_cast<std::uint8_t>(whole + static_cast<unsigned>(scaled - whole >= 0.5));
}

ColourSpacePtr make(ColourSpace::Family family, int components)
{
    auto space = std::make_shared<ColourSpace>();
    space->family = family;
    space->components = components;
    return space;
}

// Expects names without the slash, as plain_name leaves them, and compares case exactly. "All" and
// "None" are not process names and are handled separately in resolve_colour.
bool is_process_name(const std::string& name)
{
    return name == "Cyan" || name == "Magenta" || name == "Yellow" || name == "Black";
}

// QPDF names keep their leading slash, so "/Cyan" becomes "Cyan" here.
std::string plain_name(QPDFObjectHandle name)
{
    std::string n = name.getName();
    return n.empty() ? n : n.substr(1);
}

Result<ColourSpacePtr> read_at(QPDFObjectHandle object, QPDFObjectHandle resources, int depth);

// The resources dictionary is keyed directly by colour space name. An entry found there is read
// with null resources, so names inside it can reach only the built-in spaces: a /G entry whose
// value is the name /G ends as device grey instead of looping.
Result<ColourSpacePtr> named(const std::string& name, QPDFObjectHandle resources, int depth)
{
    // The short names of inline images are ordinary resource names elsewhere:
    // a page's own /G or /RGB space is the one it paints with.
    if ((name == "/G" || name == "/RGB" || name == "/CMYK") && resources.isDictionary() && resources.hasKey(name))
        return read_at(resources.getKey(name), QPDFObjectHandle::newNull(), depth + 1);
    // The full device and Cal names are tested before the general lookup, so a resource entry
    // under one of them is not consulted.
    if (name == "/DeviceGray" || name == "/G" || name == "/CalGray")
        return device_gray();
    if (name == "/DeviceRGB" || name == "/RGB" || name == "/CalRGB")
        return device_rgb();
    if (name == "/DeviceCMYK" || name == "/CMYK")
        return device_cmyk();
    if (name == "/Pattern")
        return make(ColourSpace::Family::Pattern, 0);
    if (resources.isDictionary() && resources.hasKey(name))
        return read_at(resources.getKey(name), QPDFObjectHandle::newNull(), depth + 1);
    // The test for an empty name matters because substr(1) on an empty string throws.
    return fail("the colour space " + name.substr(name.empty() ? 0 : 1) + " is not defined in the page's resources");
}

// Each step into another space passes depth + 1, whereas the calls to named keep the depth because
// named adds the step itself.
Result<ColourSpacePtr> read_at(QPDFObjectHandle object, QPDFObjectHandle resources, int depth)
{
    if (depth > kMaxSpaceDepth)
        return fail("colour spaces refer to each other too deeply");
    if (object.isName())
        return named(object.getName(), resources, depth);
    if (!object.isArray() || object.getArrayNItems() == 0 || !object.getArrayItem(0).isName())
        return fail("a colour space is neither a name nor an array");
    std::string family = object.getArrayItem(0).getName();
    int n = object.getArrayNItems();
    // A missing operand reads as a null object, so a short array fails the type checks below with
    // a proper message instead of being indexed past its end.
    auto item = [&](int i) { return i < n ? object.getArrayItem(i) : QPDFObjectHandle::newNull(); };
    // An array of one name means the same as the bare name, so [/CS0] is also looked up in the
    // resources.
    if (n == 1)
        return named(family, resources, depth);
    // The calibration dictionary is ignored: calibrated grey and RGB are treated as the plain
    // device spaces.
    if (family == "/CalGray")
        return device_gray();
    if (family == "/CalRGB")
        return device_rgb();
    if (family == "/Lab") {
        auto space = std::make_shared<ColourSpace>();
        space->family = ColourSpace::Family::Lab;
        space->components = 3;
        QPDFObjectHandle dict = item(1);
        // Both entries are optional here. A missing dictionary, an array of the wrong length or an
        // element that isn't a number leaves the ColourSpace's initial value in place.
        if (dict.isDictionary()) {
            QPDFObjectHandle white = dict.getKey("/WhitePoint");
            if (white.isArray() && white.getArrayNItems() == 3)
                for (int i = 0; i < 3; ++i)
                    if (white.getArrayItem(i).isNumber())
                        space->white[static_cast<std::size_t>(i)] = white.getArrayItem(i).getNumericValue();
            QPDFObjectHandle range = dict.getKey("/Range");
            if (range.isArray() && range.getArrayNItems() == 4)
                for (int i = 0; i < 4; ++i)
                    if (range.getArrayItem(i).isNumber())
                        space->lab_range[static_cast<std::size_t>(i)] = range.getArrayItem(i).getNumericValue();
        }
        return ColourSpacePtr(space);
    }
    if (family == "/ICCBased") {
        QPDFObjectHandle stream = item(1);
        if (!stream.isStream())
            return fail("an ICC-based colour space has no profile stream");
        QPDFObjectHandle dict = stream.getDict();
        QPDFObjectHandle count = dict.getKey("/N");
        // The profile data is not read; the component count alone picks a device space. It wins
        // over /Alternate, so a three-component profile with a Lab alternate still becomes device
        // RGB. The alternate is used only for other counts.
        int components = count.isInteger() ? static_cast<int>(count.getIntValue()) : 0;
        if (components == 1)
            return device_gray();
        if (components == 3)
            return device_rgb();
        if (components == 4)
            return device_cmyk();
        if (dict.hasKey("/Alternate"))
            return read_at(dict.getKey("/Alternate"), resources, depth + 1);
        return fail("an ICC-based colour space has an unsupported number of components");
    }
    if (family == "/Indexed" || family == "/I") {
        auto space = std::make_shared<ColourSpace>();
        space->family = ColourSpace::Family::Indexed;
        space->base = TRY(read_at(item(1), resources, depth + 1));
        // Separation and DeviceN bases are allowed: the table bytes then serve as tints, and
        // process_colour carries them on to the alternate space.
        if (space->base->family == ColourSpace::Family::Pattern || space->base->family == ColourSpace::Family::Indexed)
            return fail("an indexed colour space has an unusable base");
        QPDFObjectHandle hival = item(2);
        if (!hival.isNumber())
            return fail("an indexed colour space has no highest index");
        // process_colour clamps every index to this value, so it has to stay within 0 to 255.
        space->hival = std::clamp(static_cast<int>(hival.getNumericValue()), 0, 255);
        // The table may be a string or a stream. The largest one that can be addressed has 256
        // entries of 32 components, 8192 bytes.
        QPDFObjectHandle lookup = item(3);
        if (lookup.isString())
            space->lookup = lookup.getStringValue();
        else if (lookup.isStream())
            space->lookup = TRY(decode_stream(lookup, 1u << 16));
        else
            return fail("an indexed colour space has no lookup table");
        return ColourSpacePtr(space);
    }
    if (family == "/Pattern") {
        auto space = std::make_shared<ColourSpace>();
        space->family = ColourSpace::Family::Pattern;
        space->base = TRY(read_at(item(1), resources, depth + 1));
        // The component count is that of the underlying space, whose colour an uncoloured pattern
        // is painted with.
        space->components = space->base->components;
        return ColourSpacePtr(space);
    }
    if (family == "/Separation" || family == "/DeviceN") {
        auto space = std::make_shared<ColourSpace>();
        bool separation = family == "/Separation";
        space->family = separation ? ColourSpace::Family::Separation : ColourSpace::Family::DeviceN;
        QPDFObjectHandle names = item(1);
        if (separation) {
            if (!names.isName())
                return fail("a Separation colour space has no colorant name");
            space->colorants.push_back(plain_name(names));
        } else {
            if (!names.isArray() || names.getArrayNItems() == 0 || names.getArrayNItems() > 32)
                return fail("a DeviceN colour space has no usable colorant names");
            for (int i = 0; i < names.getArrayNItems(); ++i) {
                if (!names.getArrayItem(i).isName())
                    return fail("a DeviceN colour space has a colorant that is not a name");
                space->colorants.push_back(plain_name(names.getArrayItem(i)));
            }
        }
        // One component per colorant, in the same order: resolve_colour uses a colorant's position
        // as the index of its operand.
        space->components = static_cast<int>(space->colorants.size());
        space->base = TRY(read_at(item(2), resources, depth + 1));
        // The alternate has to be grey, RGB, CMYK or Lab, so one evaluation of the tint function
        // gives a colour that process_colour can finish without another table or tint.
        if (space->base->family == ColourSpace::Family::Pattern || space->base->family == ColourSpace::Family::Indexed ||
            space->base->family == ColourSpace::Family::Separation || space->base->family == ColourSpace::Family::DeviceN)
            return fail("a spot colour space has an unusable alternate space");
        auto tint = PdfFunction::parse(item(3));
        if (!tint)
            return fail(tint.error());
        space->tint = std::move(*tint);
        return ColourSpacePtr(space);
    }
    return fail("the colour space " + family.substr(1) + " is not supported");
}

// Goes from Lab to XYZ scaled by the space's white point, then through the standard XYZ to linear
// sRGB matrix, then the sRGB curve. Missing operands count as 0. With L = 0 and a = b = 0, fy is
// 16/116, which equals 4/29, so g gives 0 and the result is black.
RgbColour lab_to_rgb(const ColourSpace& space, const std::vector<double>& c)
{
    double l = c.size() > 0 ? c[0] : 0, a = c.size() > 1 ? c[1] : 0, b = c.size() > 2 ? c[2] : 0;
    double fy = (l + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
    // Inverse of the CIE lightness curve: a cube above 6/29 and a straight line below. The two
    // pieces meet at 216/24389.
    auto g = [](double t) { return t > 6.0 / 29 ? t * t * t : 108.0 / 841 * (t - 4.0 / 29); };
    double x = space.white[0] * g(fx), y = space.white[1] * g(fy), z = space.white[2] * g(fz);
    double r = 3.2406 * x - 1.5372 * y - 0.4986 * z;
    double gg = -0.9689 * x + 1.8758 * y + 0.0415 * z;
    double bb = 0.0557 * x - 0.2040 * y + 1.0570 * z;
    // Values outside the RGB gamut are clipped here, channel by channel. A linear 0.5 becomes
    // about 0.735, which is byte 188.
    auto gamma = [](double v) {
        v = unit(v);
        return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    };
    return {byte_of(gamma(r)), byte_of(gamma(gg)), byte_of(gamma(bb))};
}

// A colour with too few operands reads as if the rest were 0, so callers needn't check the length.
double component(const std::vector<double>& c, std::size_t i) { return i < c.size() ? unit(c[i]) : 0.0; }

} // namespace

// Zero means black in grey and RGB but bare paper in inks, so CMYK starts with full black and spot
// spaces with every tint at 1.
std::vector<double> ColourSpace::initial_colour() const
{
    switch (family) {
    case Family::Cmyk: return {0, 0, 0, 1};
    case Family::Separation:
    case Family::DeviceN: return std::vector<double>(static_cast<std::size_t>(components), 1.0);
    case Family::Lab: return {0, 0, 0};
    case Family::Indexed: return {0};
    case Family::Pattern: return {};
    default: return std::vector<double>(static_cast<std::size_t>(components), 0.0);
    }
}

// Built on the first call and shared by every later caller, so the object must not be changed
// after that. The RGB and CMYK versions work the same way.
ColourSpacePtr device_gray()
{
    static const ColourSpacePtr space = make(ColourSpace::Family::Gray, 1);
    return space;
}
ColourSpacePtr device_rgb()
{
    static const ColourSpacePtr space = make(ColourSpace::Family::Rgb, 3);
    return space;
}
ColourSpacePtr device_cmyk()
{
    static const ColourSpacePtr space = make(ColourSpace::Family::Cmyk, 4);
    return space;
}

Result<ColourSpacePtr> read_colour_space(QPDFObjectHandle object, QPDFObjectHandle resources)
{
    // QPDF reports damaged objects by throwing; those exceptions become ordinary failures here, so
    // callers have one kind of error to handle.
    try {
        return read_at(object, resources, 0);
    } catch (const std::exception& error) {
        return fail(std::string("a colour space can't be read (") + error.what() + ")");
    }
}

// Yields only RgbColour or CmykColour, never a spot; resolve_colour depends on that when it takes
// the alternate apart. CMYK values stay CMYK and are not converted.
ArtworkColour process_colour(const ColourSpace& space, const std::vector<double>& c)
{
    using F = ColourSpace::Family;
    switch (space.family) {
    case F::Gray: {
        std::uint8_t g = byte_of(component(c, 0));
        return RgbColour{g, g, g};
    }
    case F::Rgb: return RgbColour{byte_of(component(c, 0)), byte_of(component(c, 1)), byte_of(component(c, 2))};
    case F::Cmyk:
        return CmykColour{static_cast<float>(component(c, 0)), static_cast<float>(component(c, 1)),
                          static_cast<float>(component(c, 2)), static_cast<float>(component(c, 3))};
    case F::Lab: return lab_to_rgb(space, c);
    case F::Indexed: {
        // Rounded, then clamped: 2.6 selects entry 3 unless hival is lower. An empty or non-finite
        // operand selects entry 0.
        int index = c.empty() || !std::isfinite(c[0]) ? 0 : std::clamp(static_cast<int>(std::lround(c[0])), 0, space.hival);
        auto n = static_cast<std::size_t>(space.base->components);
        std::vector<double> base(n, 0.0);
        for (std::size_t j = 0; j < n; ++j) {
            // Entries lie end to end, so index 2 with three components reads bytes 6, 7 and 8.
            // Bytes beyond a short table count as 0. The unsigned cast keeps bytes above 127 from
            // turning negative where char is signed.
            std::size_t at = static_cast<std::size_t>(index) * n + j;
            base[j] = at < space.lookup.size() ? static_cast<unsigned char>(space.lookup[at]) / 255.0 : 0.0;
        }
        // Table bytes arrive as 0 to 1, but Lab needs its real ranges: L runs from 0 to 100, a
        // uses lab_range[0] and [1], b uses [2] and [3]. With an a range of -100 to 100, byte 0
        // gives -100 and byte 255 gives 100.
        if (space.base->family == F::Lab) {
            for (std::size_t j = 0; j < n && j < 3; ++j) {
                double lo = j == 0 ? 0 : space.base->lab_range[2 * (j - 1)];
                double hi = j == 0 ? 100 : space.base->lab_range[2 * (j - 1) + 1];
                base[j] = lo + base[j] * (hi - lo);
            }
            return lab_to_rgb(*space.base, base);
        }
        return process_colour(*space.base, base);
    }
    case F::Separation:
    case F::DeviceN: {
        // Sized by the space rather than by c, so the tint function gets one input per colorant
        // even when operands are missing.
        std::vector<double> in(static_cast<std::size_t>(space.components));
        for (std::size_t j = 0; j < in.size(); ++j)
            in[j] = component(c, j);
        return process_colour(*space.base, space.tint.evaluate(in));
    }
    case F::Pattern: return RgbColour{};
    }
    return RgbColour{};
}

RgbColour display_rgb(const ArtworkColour& colour);

// Adds the names of spot inks to spots, without duplicates, so one list can be passed through many
// calls. The flag in the result is true only when every colorant is "None".
ResolvedColour resolve_colour(const ColourSpace& space, const std::vector<double>& c, std::vector<std::string>& spots)
{
    using F = ColourSpace::Family;
    auto note_spot = [&](const std::string& name) {
        if (std::find(spots.begin(), spots.end(), name) == spots.end())
            spots.push_back(name);
    };
    if (space.family == F::Pattern)
        return {};
    if (space.family != F::Separation && space.family != F::DeviceN)
        return {process_colour(space, c), false};

    // Positions are kept rather than names because they also index the operands in c.
    std::vector<std::size_t> used;
    for (std::size_t j = 0; j < space.colorants.size(); ++j)
        if (space.colorants[j] != "None")
            used.push_back(j);
    if (used.empty())
        return {std::nullopt, true};

    bool all_process = std::all_of(used.begin(), used.end(), [&](std::size_t j) {
        return is_process_name(space.colorants[j]);
    });
    // Process inks go straight to their channels, bypassing the tint function and alternate space.
    // Colorants Cyan and Black at 0.2 and 0.7 set c to 0.2 and k to 0.7.
    if (all_process) {
        CmykColour cmyk;
        for (std::size_t j : used) {
            auto v = static_cast<float>(component(c, j));
            const std::string& n = space.colorants[j];
            (n == "Cyan" ? cmyk.c : n == "Magenta" ? cmyk.m : n == "Yellow" ? cmyk.y : cmyk.k) = v;
        }
        return {cmyk, false};
    }
    // "All" means every plate, so a tint of 0.4 becomes 0.4 in each of the four inks.
    if (used.size() == 1 && space.colorants[used[0]] == "All") {
        auto t = static_cast<float>(component(c, used[0]));
        return {CmykColour{t, t, t, t}, false};
    }
    // The spots are noted whatever their tints, so an ink at 0, or one that ends up painted
    // through the alternate, is still listed.
    ArtworkColour alternate = process_colour(space, c);
    for (std::size_t j : used)
        if (!is_process_name(space.colorants[j]) && space.colorants[j] != "All")
            note_spot(space.colorants[j]);
    // A DeviceN colour that lays down one spot alone, its other colorants at
    // zero, paints in that spot (a cut line often comes so from the tools
    // that merge spot and process inks into one space).
    std::optional<std::size_t> only;
    for (std::size_t j : used) {
        if (component(c, j) <= 0)
            continue;
        // A second ink above zero rules out a lone spot. The loop must stop here, or a third ink
        // would set only again: tints 0, 0.8, 0 select position 1, while 0.3, 0.8, 0.5 select
        // none.
        if (only) {
            only.reset();
            break;
        }
        only = j;
    }
    // With a single usable colorant the spot is kept even at tint 0, which the loop above would
    // have skipped.
    if (used.size() == 1)
        only = used[0];
    if (!only || is_process_name(space.colorants[*only]) || space.colorants[*only] == "All")
        return {alternate, false};
    ArtworkSpot spot;
    spot.name = space.colorants[*only];
    spot.tint = component(c, *only);
    // The alternate was computed from the operands, so spot.cmyk already includes the tint and is
    // not the ink at full strength.
    if (const auto* cmyk = std::get_if<CmykColour>(&alternate)) {
        spot.cmyk = {cmyk->c, cmyk->m, cmyk->y, cmyk->k};
    } else {
        RgbColour rgb = std::get<RgbColour>(alternate);
        double r = rgb.red / 255.0, g = rgb.green / 255.0, b = rgb.blue / 255.0;
        // Takes out as much black as possible and rescales the rest. RGB 204, 102, 0 gives k = 0.2
        // and d = 0.8, hence c = 0, m = 0.5, y = 1. For pure black d is 0, and the tests below
        // avoid the division and leave only k.
        double k = 1 - std::max({r, g, b});
        double d = 1 - k;
        spot.cmyk = {static_cast<float>(d > 0 ? (1 - r - k) / d : 0), static_cast<float>(d > 0 ? (1 - g - k) / d : 0),
                     static_cast<float>(d > 0 ? (1 - b - k) / d : 0), static_cast<float>(k)};
    }
    spot.preview = display_rgb(alternate);
    return {ArtworkColour(std::move(spot)), false};
}

} // namespace tracer::import
