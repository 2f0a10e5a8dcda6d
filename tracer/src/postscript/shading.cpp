/*
 * Turns PostScript shading dictionaries and spot colours into PDF objects built with qpdf. A
 * shading goes through read_shading, which first brings mesh data into string form, then settles
 * the colour space, then converts the remaining dictionary recursively and finally writes the
 * replaced colour keys over the result. Spot and CIE-based colours depend on procedures carried by
 * the document, so those paths run the interpreter and share its operand stack, which they cut
 * back after a run that succeeds. New dictionaries and strings are put in the interpreter's arena,
 * while finished streams and objects go to the page's document. Helpers that run procedures pass
 * on the interpreter's outcome; the plain converters give a message that read_shading turns into a
 * PostScript error.
 */
#include "tracer/postscript/shading.h"

#include "tracer/postscript/data_block.h"
#include "tracer/postscript/interpreter.h"
#include "tracer/postscript/page.h"
#include "utf8.h"

#include <algorithm>
#include <cmath>

namespace tracer::postscript {

namespace {

// NaN needs its own test because std::clamp compares with less-than, which is false for NaN and
// would let it through.
double clamp01(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

// The number goes to qpdf as text, so append_pdf_number alone decides how it is written.
QPDFObjectHandle pdf_real(double v)
{
    std::string text;
    append_pdf_number(text, v);
    return QPDFObjectHandle::newReal(text);
}

QPDFObjectHandle pdf_name(std::string_view bytes)
{
    // qpdf expects the leading slash as part of a name, so callers pass the bare bytes.
    std::string name = "/";
    for (char c : bytes)
        name += c == '\0' ? '_' : c; // a PDF name cannot hold NUL
    return QPDFObjectHandle::newName(name);
}

// The family text of a colour-space operand: a name, string or integer, or the
// first element of an array; empty otherwise.
std::string family_text(PsInterpreter& ps, const PsValue& v)
{
    if (v.kind == PsKind::array) {
        const auto& elements = ps.arena.array(v.handle);
        if (elements.empty())
            return {};
        // A first element without key text gives an empty family, which matches none of the names
        // the callers compare with.
        return ps.dictionary_key_text(elements[0]).value_or("");
    }
    return ps.dictionary_key_text(v).value_or("");
}

} // namespace

// Builds a Separation space whose tint function is a straight line from no ink to the given CMYK.
// With cmyk (0, 1, 0.5, 0), a tint of 0.5 gives (0, 0.5, 0.25, 0).
QPDFObjectHandle separation_resource(const std::string& name, const std::array<double, 4>& cmyk)
{
    auto function = QPDFObjectHandle::newDictionary();
    function.replaceKey("/FunctionType", QPDFObjectHandle::newInteger(2));
    function.replaceKey("/Domain", QPDFObjectHandle::newArray({pdf_real(0), pdf_real(1)}));
    function.replaceKey("/C0", QPDFObjectHandle::newArray({pdf_real(0), pdf_real(0), pdf_real(0), pdf_real(0)}));
    function.replaceKey("/C1", QPDFObjectHandle::newArray(
                                   {pdf_real(cmyk[0]), pdf_real(cmyk[1]), pdf_real(cmyk[2]), pdf_real(cmyk[3])}));
    // An exponent of 1 makes the type 2 function linear between C0 and C1.
    function.replaceKey("/N", QPDFObjectHandle::newInteger(1));
    return QPDFObjectHandle::newArray({QPDFObjectHandle::newName("/Separation"), pdf_name(name),
                                       QPDFObjectHandle::newName("/DeviceCMYK"), function});
}

// Follows the CIE-based ABC steps in their fixed order: clamp, decode and matrix for ABC, the same
// for LMN, then white scaling and the step to sRGB. An absent or misshapen range, decode array or
// matrix leaves the values as they are. A decode procedure that doesn't continue ends the
// conversion with its outcome.
PsResult<std::array<double, 3>> cie_abc_to_rgb(PsInterpreter& ps, Handle dict, std::array<double, 3> abc)
{
    // Gives nothing unless the entry is an array of exactly n elements, so callers can index the
    // result without further checks. An element that isn't a number counts as 0.
    const auto numbers = [&](std::string_view key, std::size_t n) -> std::optional<std::vector<double>> {
        const PsValue* v = ps.arena.dict_find(dict, key);
        if (!v || v->kind != PsKind::array || ps.arena.array(v->handle).size() != n)
            return std::nullopt;
        std::vector<double> out;
        for (const PsValue& e : ps.arena.array(v->handle))
            out.push_back(e.is_number() ? e.as_double() : 0.0);
        return out;
    };
    // Each value through its procedure of the named array, when it has one.
    const auto decode = [&](std::string_view key, std::array<double, 3>& v) -> PsResult<void> {
        const PsValue* procs = ps.arena.dict_find(dict, key);
        if (!procs || procs->kind != PsKind::array || ps.arena.array(procs->handle).size() != 3)
            return {};
        for (std::size_t i = 0; i < 3; ++i) {
            const PsValue proc = ps.arena.array(procs->handle)[i];
            // Taken before the value is pushed, so anything above this height afterwards is the
            // procedure's result. If the procedure consumes its input and leaves nothing, v[i]
            // keeps its old value.
            const std::size_t height = ps.operands.size();
            ps.push(PsValue::make_real(v[i]));
            OperatorOutcome ran = proc.is_procedure() ? ps.run_procedure(proc) : ps.execute_value(proc);
            if (!ran.is_continue())
                return std::unexpected(std::move(ran));
            if (ps.operands.size() > height && ps.operands.back().is_number())
                v[i] = ps.operands.back().as_double();
            // The smaller size matters: resizing to height alone would add made-up operands if the
            // procedure had taken more than its input.
            ps.operands.resize(std::min(ps.operands.size(), height));
        }
        return {};
    };
    // Raising the upper limit to at least the lower one keeps std::clamp within its precondition.
    // A reversed pair such as 1 0 therefore pins the value to 1.
    const auto clamp_to = [&](std::string_view key, std::array<double, 3>& v) {
        if (const auto range = numbers(key, 6))
            for (std::size_t i = 0; i < 3; ++i)
                v[i] = std::clamp(v[i], (*range)[2 * i], std::max((*range)[2 * i], (*range)[2 * i + 1]));
    };
    // The nine numbers are stored column by column: the first three are what v[0] adds to each of
    // the three results. The default is the identity matrix.
    const auto times = [&](std::string_view key, const std::array<double, 3>& v) {
        const auto m = numbers(key, 9).value_or(std::vector<double>{1, 0, 0, 0, 1, 0, 0, 0, 1});
        return std::array<double, 3>{v[0] * m[0] + v[1] * m[3] + v[2] * m[6], v[0] * m[1] + v[1] * m[4] + v[2] * m[7],
                                     v[0] * m[2] + v[1] * m[5] + v[2] * m[8]};
    };
    // Infinite or NaN inputs become 0 before any procedure sees them.
    for (double& x : abc)
        x = std::isfinite(x) ? x : 0.0;
    clamp_to("RangeABC", abc);
    if (auto r = decode("DecodeABC", abc); !r)
        return std::unexpected(std::move(r).error());
    std::array<double, 3> lmn = times("MatrixABC", abc);
    clamp_to("RangeLMN", lmn);
    if (auto r = decode("DecodeLMN", lmn); !r)
        return std::unexpected(std::move(r).error());
    std::array<double, 3> xyz = times("MatrixLMN", lmn);
    // From the space's white to daylight's (D65), scaling each of X, Y and Z.
    const auto white = numbers("WhitePoint", 3).value_or(std::vector<double>{0.9505, 1, 1.089});
    const std::array<double, 3> d65{0.9505, 1.0, 1.089};
    // A white component of 0 or less leaves its axis unscaled, which avoids dividing by zero. With
    // a white X of 0.9642, an X of 0.9642 becomes 0.9505, so white stays white.
    for (std::size_t i = 0; i < 3; ++i)
        xyz[i] *= white[i] > 0 ? d65[i] / white[i] : 1.0;
    // The standard matrix from D65 XYZ to linear sRGB, which is why the white had to be adapted
    // first.
    const std::array<double, 3> linear{3.2406 * xyz[0] - 1.5372 * xyz[1] - 0.4986 * xyz[2],
                                       -0.9689 * xyz[0] + 1.8758 * xyz[1] + 0.0415 * xyz[2],
                                       0.0557 * xyz[0] - 0.2040 * xyz[1] + 1.0570 * xyz[2]};
    std::array<double, 3> rgb{};
    for (std::size_t i = 0; i < 3; ++i) {
        const double c = clamp01(linear[i]);
        // The sRGB transfer curve, straight near black and a power above that. A linear 0.5 comes
        // out at about 0.735. Colours outside the sRGB gamut have already been clamped.
        rgb[i] = c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055;
    }
    return rgb;
}

// Finds the ink's full-strength CMYK by running the tint transform once, at tint 1. The shape of
// the transform between 0 and 1 isn't kept. The array must have at least four elements, since at()
// throws otherwise; read_shading checks this before calling.
PsResult<PsColourSpace> read_separation(PsInterpreter& ps, Handle array)
{
    // A copy, because elements are still read after the tint transform has run and may have
    // changed the arena.
    const std::vector<PsValue> elements = ps.arena.array(array);
    const auto name = ps.dictionary_key_text(elements.at(1));
    if (!name)
        return std::unexpected(OperatorOutcome::error("bad spot colour name"));
    const std::string alternate = family_text(ps, elements.at(2));

    // Operands below this height belong to the caller. Results are counted from here, and the
    // stack is cut back to it.
    const std::size_t height = ps.operands.size();
    ps.push(PsValue::make_real(1.0));
    const PsValue transform = elements.at(3);
    OperatorOutcome outcome = transform.is_procedure() ? ps.run_procedure(transform) : ps.execute_value(transform);
    if (!outcome.is_continue())
        return std::unexpected(std::move(outcome));
    std::vector<double> results;
    for (std::size_t i = height; i < ps.operands.size(); ++i)
        if (ps.operands[i].is_number())
            results.push_back(ps.operands[i].as_double());
    if (ps.operands.size() > height)
        ps.operands.resize(height);

    // The number of results must suit the alternate space: four for CMYK, one for gray, three for
    // RGB or CIE-based ABC. Any other pairing is an error and not a guess. Gray becomes black ink
    // alone, so 0.3 gives a K of 0.7.
    std::array<double, 4> cmyk{};
    if (alternate == "DeviceCMYK" && results.size() == 4) {
        cmyk = {results[0], results[1], results[2], results[3]};
    } else if (alternate == "DeviceGray" && results.size() == 1) {
        cmyk = {0, 0, 0, 1 - results[0]};
    } else if ((alternate == "DeviceRGB" || alternate == "CIEBasedABC") && results.size() == 3) {
        // A calibrated alternate (L*a*b* as PDF converters write it) is taken through its own conversion.
        if (alternate == "CIEBasedABC") {
            // The family text comes from the first element alone, so the array must still be shown
            // to hold a dictionary as its second before that dictionary is used.
            const PsValue space = elements.at(2);
            if (space.kind != PsKind::array || ps.arena.array(space.handle).size() != 2 ||
                ps.arena.array(space.handle)[1].kind != PsKind::dictionary)
                return std::unexpected(OperatorOutcome::error("spot colour " + *name + " with alternate " + alternate));
            const auto& parts = ps.arena.array(space.handle);
            if (parts.size() != 2)
                return std::unexpected(OperatorOutcome::error("spot colour " + *name + " with alternate " + alternate));
            const auto rgb = cie_abc_to_rgb(ps, parts[1].handle, {results[0], results[1], results[2]});
            if (!rgb)
                return std::unexpected(rgb.error());
            // From here on the calibrated colour is treated exactly like a DeviceRGB result.
            results = {(*rgb)[0], (*rgb)[1], (*rgb)[2]};
        }
        // Moves the gray part common to all three into K. RGB (0.8, 0.4, 0.2) gives K 0.2 and s
        // 0.8, hence CMYK (0, 0.5, 0.75, 0.2).
        const double k = 1 - std::max({results[0], results[1], results[2]});
        // For black, 1 - k is 0; the small floor keeps the divisions below at 0 / 1e-9 = 0 instead
        // of NaN.
        const double s = std::max(1 - k, 1e-9);
        cmyk = {(1 - results[0] - k) / s, (1 - results[1] - k) / s, (1 - results[2] - k) / s, k};
    } else {
        return std::unexpected(OperatorOutcome::error("spot colour " + *name + " with alternate " + alternate));
    }
    // A transform may return values outside 0 to 1, or NaN, so all four are limited before they
    // are stored.
    for (double& v : cmyk)
        v = clamp01(v);
    PsColourSpace space;
    space.type = PsColourSpace::Type::separation;
    space.colorant = *name;
    space.full_tint_cmyk = cmyk;
    return space;
}

namespace {

// A definition that refers to one array many times would otherwise be converted
// once per reference, which grows without bound with the nesting.
constexpr std::size_t kMaxGradientValues = 100'000;

// Converts one value and whatever it contains. The depth limit ends a definition that contains
// itself, and the count, shared by reference through the whole recursion, limits its total size.
Result<QPDFObjectHandle> convert_gradient_value(PsInterpreter& ps, const PsValue& value, int depth,
                                                std::size_t& converted)
{
    if (depth > 32)
        return fail("a gradient definition nests too deeply");
    // Counted before conversion, so exactly kMaxGradientValues values pass and the next one fails.
    if (++converted > kMaxGradientValues)
        return fail("a gradient definition is too large");
    switch (value.kind) {
    case PsKind::integer: return QPDFObjectHandle::newInteger(value.integer);
    case PsKind::real:
        // PDF number syntax has no form for infinity or NaN.
        if (!std::isfinite(value.real))
            return fail("a gradient holds a number that isn't finite");
        return pdf_real(value.real);
    case PsKind::boolean: return QPDFObjectHandle::newBool(value.boolean);
    case PsKind::null: return QPDFObjectHandle::newNull();
    case PsKind::name: return pdf_name(ps.arena.name_text(value.handle));
    case PsKind::string: return QPDFObjectHandle::newString(ps.arena.string(value.handle));
    case PsKind::array: {
        const std::vector<PsValue> elements = ps.arena.array(value.handle);
        // A device space may be written as a one-element array. PDF wants the plain name, so
        // [/DeviceRGB] becomes /DeviceRGB, while other one-name arrays stay arrays.
        if (elements.size() == 1 && elements[0].kind == PsKind::name) {
            const std::string_view text = ps.arena.name_text(elements[0].handle);
            if (text.size() >= 6 && text.starts_with("Device"))
                return pdf_name(text);
        }
        auto array = QPDFObjectHandle::newArray();
        for (const PsValue& e : elements)
            array.appendItem(TRY(convert_gradient_value(ps, e, depth + 1, converted)));
        return array;
    }
    case PsKind::dictionary: {
        std::vector<std::pair<std::string, PsValue>> entries;
        for (const auto& [key, v] : ps.arena.dictionary(value.handle))
            entries.emplace_back(std::string(ps.arena.name_text(key)), v);
        // Sorting by key text makes the output the same whatever order the dictionary is stored
        // in.
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        auto dict = QPDFObjectHandle::newDictionary();
        std::optional<std::string> data;
        for (const auto& [key, v] : entries) {
            // DataSource becomes the bytes of a stream and not a key. Mesh data from files and
            // number arrays has been made a string by mesh_with_data; in a nested dictionary, such
            // as a sampled function, only a string is accepted.
            if (key == "DataSource") {
                if (v.kind != PsKind::string)
                    return fail("gradient data from a file or procedure");
                data = ps.arena.string(v.handle);
                continue;
            }
            dict.replaceKey(pdf_name(key).getName(), TRY(convert_gradient_value(ps, v, depth + 1, converted)));
        }
        // With data the result is a stream whose dictionary holds the other entries, so callers
        // have to handle both a stream and a plain dictionary.
        if (!data)
            return dict;
        return ps.page.document.add_stream(std::move(*data), dict);
    }
    default: return fail("unsupported value in a gradient");
    }
}

} // namespace

// Starts a new count for each call, so the size limit applies to one definition and not to the
// whole document.
Result<QPDFObjectHandle> gradient_value_to_pdf(PsInterpreter& ps, const PsValue& value, int depth)
{
    std::size_t converted = 0;
    return convert_gradient_value(ps, value, depth, converted);
}

namespace {

// Components of a colour in a shading's space, for mesh data given as numbers.
std::optional<std::size_t> shading_components(PsInterpreter& ps, const PsValue& space)
{
    const std::string family = family_text(ps, space);
    if (family == "DeviceGray" || family == "CIEBasedA" || family == "Separation" || family == "Indexed")
        return 1;
    if (family == "DeviceRGB" || family == "CIEBasedABC" || family == "CIEBasedDEF")
        return 3;
    if (family == "DeviceCMYK" || family == "CIEBasedDEFG")
        return 4;
    if (family == "DeviceN" && space.kind == PsKind::array) {
        const auto& elements = ps.arena.array(space.handle);
        if (elements.size() >= 2 && elements[1].kind == PsKind::array)
            return ps.arena.array(elements[1].handle).size();
    }
    return std::nullopt;
}

// The mesh of a shading of type 4 to 7 given as an array of numbers (PostScript
// alone allows that) packed as a page's shading stream holds it: flags of 8 bits,
// coordinates of 32 and colour components of 16, over the ranges the numbers span.
Result<void> pack_mesh_numbers(PsInterpreter& ps, PsDictionary& dict, std::int64_t type,
                               const std::vector<PsValue>& numbers, std::size_t components)
{
    std::vector<double> v;
    v.reserve(numbers.size());
    for (const PsValue& n : numbers) {
        if (!n.is_number() || !std::isfinite(n.as_double()))
            return fail("a mesh gradient's data holds something other than finite numbers");
        v.push_back(n.as_double());
    }
    // Each number's role: 0 flag, 1 x, 2 y, 3 + k colour component k.
    std::vector<std::uint8_t> role;
    role.reserve(v.size());
    auto take_points = [&](std::size_t n) { for (std::size_t i = 0; i < n; ++i) role.insert(role.end(), {1, 2}); };
    auto take_colours = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t k = 0; k < components; ++k)
                role.push_back(static_cast<std::uint8_t>(3 + k));
    };
    // Each round takes a whole vertex or patch, so the roles can run past the numbers. Type 4 in
    // RGB uses 1 + 2 + 3 = 6 numbers a vertex: 13 numbers get 18 roles, and the size check after
    // the loop rejects them.
    while (role.size() < v.size()) {
        if (type == 4 || type == 5) {
            if (type == 4)
                role.push_back(0);
            take_points(1);
            take_colours(1);
            continue;
        }
        // The count of roles so far is also the index of the next number, here the patch's flag.
        // Flag 0 starts a free patch; any other shares an edge with the one before and so omits 4
        // points and 2 colours. A type 6 patch in RGB has 1 + 24 + 12 = 37 numbers when free and 1
        // + 16 + 6 = 23 when joined.
        const bool first = role.size() < v.size() && v[role.size()] == 0;
        role.push_back(0);
        const std::size_t points = type == 6 ? 12 : 16;
        take_points(first ? points : points - 4);
        take_colours(first ? 4 : 2);
    }
    if (role.size() != v.size())
        return fail("a mesh gradient's data ends inside a vertex or patch");
    // Indexed by role, so x, y and each colour component get ranges of their own, spanning the
    // whole mesh.
    std::vector<double> low(3 + components, INFINITY), high(3 + components, -INFINITY);
    for (std::size_t i = 0; i < v.size(); ++i)
        low[role[i]] = std::min(low[role[i]], v[i]), high[role[i]] = std::max(high[role[i]], v[i]);
    std::string packed;
    packed.reserve(v.size() * 4);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const std::uint8_t r = role[i];
        if (r == 0) {
            packed += static_cast<char>(std::clamp(v[i], 0.0, 3.0));
            continue;
        }
        // When all values of a role are equal the span would be 0. Using 1 avoids the division and
        // matches the lo + 1 written to Decode below.
        const double span = high[r] > low[r] ? high[r] - low[r] : 1.0;
        const int bytes = r <= 2 ? 4 : 2;
        const double top = r <= 2 ? 4294967295.0 : 65535.0;
        // Maps the value's place in its range to the full integer range. With x running from 100
        // to 300, 150 lies at 0.25 and becomes 1073741824, stored as the bytes 40 00 00 00.
        const auto q = static_cast<std::uint64_t>(std::llround(std::clamp((v[i] - low[r]) / span, 0.0, 1.0) * top));
        // Highest byte first, the order in which PDF reads multi-byte samples.
        for (int b = bytes - 1; b >= 0; --b)
            packed += static_cast<char>((q >> (8 * b)) & 0xff);
    }
    std::vector<PsValue> decode;
    // Starts at 1 because flags have no Decode pair. These pairs must describe the same ranges as
    // the packing above, or a reader would put points and colours elsewhere. A role without
    // numbers gets 0 to 1.
    for (std::size_t r = 1; r < low.size(); ++r) {
        const double lo = std::isfinite(low[r]) ? low[r] : 0.0;
        const double hi = high[r] > low[r] ? high[r] : lo + 1.0;
        decode.insert(decode.end(), {PsValue::make_real(lo), PsValue::make_real(hi)});
    }
    ps.arena.note_bytes(packed.size());
    dict.insert_or_assign(ps.arena.intern("DataSource"), PsValue::make_string(ps.arena.new_string(std::move(packed))));
    dict.insert_or_assign(ps.arena.intern("BitsPerCoordinate"), PsValue::make_integer(32));
    dict.insert_or_assign(ps.arena.intern("BitsPerComponent"), PsValue::make_integer(16));
    // Type 5 is a lattice of vertices without flags, and none were packed for it.
    if (type != 5)
        dict.insert_or_assign(ps.arena.intern("BitsPerFlag"), PsValue::make_integer(8));
    dict.insert_or_assign(ps.arena.intern("Decode"), PsValue::make_array(ps.arena.new_array(std::move(decode)), false));
    return {};
}

// A mesh shading's data as the bytes a page's stream holds: a file's decoded
// bytes, or numbers packed.
Result<PsValue> mesh_with_data(PsInterpreter& ps, const PsValue& value, std::int64_t type)
{
    const PsValue* source = ps.arena.dict_find(value.handle, "DataSource");
    if (!source)
        return fail("a mesh gradient without its data");
    if (source->kind == PsKind::string)
        return value;
    PsDictionary dict = ps.arena.dictionary(value.handle);
    if (source->kind == PsKind::file) {
        const Handle file = source->handle;
        // The data is taken up to the end of the file, which for the program's own file would
        // include the code that follows.
        if (ps.arena.file(file).reads_program())
            return fail("a mesh gradient's data read straight from the program");
        TRY(load_file(ps, file));
        PsFile& f = ps.arena.file(file);
        // A reusable file is read from its start and its position stays put. Any other gives what
        // is left and is then marked as read to the end. The minimum keeps substr from throwing
        // when the position lies past the data.
        const std::size_t from = f.reusable ? 0 : std::min(f.read_at, f.data->size());
        dict.insert_or_assign(ps.arena.intern("DataSource"), PsValue::make_string(ps.arena.new_string(f.data->substr(from))));
        if (!f.reusable)
            f.read_at = f.data->size();
    } else if (source->kind == PsKind::array) {
        const PsValue* space = ps.arena.dict_find(value.handle, "ColorSpace");
        // With a Function, each vertex carries one parameter for it in place of a full colour, so
        // there is one component whatever the colour space.
        const bool by_function = ps.arena.dict_find(value.handle, "Function") != nullptr;
        const auto components = by_function ? std::optional<std::size_t>(1)
                                            : space ? shading_components(ps, *space) : std::nullopt;
        // Zero components would leave vertices without colour. The upper limit also keeps the
        // roles, 3 + k, well within a byte.
        if (!components || *components == 0 || *components > 32)
            return fail("a mesh gradient in a colour space of unknown components");
        TRY(pack_mesh_numbers(ps, dict, type, ps.arena.array(source->handle), *components));
    } else {
        return fail("gradient data from a file or procedure");
    }
    return PsValue::make_dictionary(ps.arena.new_dictionary(std::move(dict)));
}

// The value of an exponential function (type 2) or of a stitching of them (type 3)
// at t; nothing for other kinds.
std::optional<std::vector<double>> simple_function_at(PsInterpreter& ps, Handle f, double t, int depth = 0)
{
    const auto numbers = [&](std::string_view key) {
        std::vector<double> out;
        if (const PsValue* v = ps.arena.dict_find(f, key); v && v->kind == PsKind::array)
            for (const PsValue& e : ps.arena.array(v->handle))
                out.push_back(e.is_number() ? e.as_double() : 0.0);
        return out;
    };
    const PsValue* type = ps.arena.dict_find(f, "FunctionType");
    if (!type || type->kind != PsKind::integer || depth > 4)
        return std::nullopt;
    std::vector<double> domain = numbers("Domain");
    // The input is limited to the domain first; taking the smaller and larger end lets a reversed
    // domain work too.
    if (domain.size() >= 2)
        t = std::clamp(t, std::min(domain[0], domain[1]), std::max(domain[0], domain[1]));
    if (type->integer == 2) {
        std::vector<double> c0 = numbers("C0"), c1 = numbers("C1");
        if (c0.empty())
            c0 = {0};
        if (c1.empty())
            c1 = {1};
        const PsValue* n = ps.arena.dict_find(f, "N");
        const double e = n && n->is_number() ? n->as_double() : 1.0;
        // A negative base with a fractional exponent would give NaN, hence the floor at 0. A
        // missing N counts as 1, a straight line.
        const double k = std::pow(std::max(t, 0.0), e);
        std::vector<double> out(std::min(c0.size(), c1.size()));
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = c0[i] + k * (c1[i] - c0[i]);
        return out;
    }
    if (type->integer == 3 && domain.size() >= 2) {
        const PsValue* parts = ps.arena.dict_find(f, "Functions");
        if (!parts || parts->kind != PsKind::array || ps.arena.array(parts->handle).empty())
            return std::nullopt;
        const std::vector<PsValue> functions = ps.arena.array(parts->handle);
        const std::vector<double> bounds = numbers("Bounds"), encode = numbers("Encode");
        std::size_t k = 0;
        // A t equal to a bound belongs to the part on its right.
        while (k < bounds.size() && t >= bounds[k])
            ++k;
        // Guards against more bounds than functions. The list was checked to be non-empty, so the
        // subtraction can't wrap round.
        k = std::min(k, functions.size() - 1);
        const double lo = k == 0 ? domain[0] : bounds[k - 1], hi = k < bounds.size() ? bounds[k] : domain[1];
        double u = t;
        // Maps t from its part's interval to the part's Encode pair. With domain 0 1, Bounds
        // [0.5], Encode [0 1 1 0] and t 0.75, k is 1 and u is 1 + 0.5 * (0 - 1) = 0.5. An interval
        // of no width takes the pair's first value; without enough Encode numbers t is passed on
        // as it is.
        if (encode.size() >= 2 * (k + 1))
            u = hi > lo ? encode[2 * k] + (t - lo) / (hi - lo) * (encode[2 * k + 1] - encode[2 * k]) : encode[2 * k];
        if (functions[k].kind != PsKind::dictionary)
            return std::nullopt;
        return simple_function_at(ps, functions[k].handle, u, depth + 1);
    }
    return std::nullopt;
}

// A gradient's function of L*a*b* (or other CIE-based ABC) values as a sampled
// function of sRGB values over the same domain, 256 samples of 8 bits.
PsResult<QPDFObjectHandle> sampled_in_rgb(PsInterpreter& ps, Handle function, Handle space)
{
    std::vector<double> domain{0, 1};
    if (const PsValue* d = ps.arena.dict_find(function, "Domain"); d && d->kind == PsKind::array) {
        const auto& v = ps.arena.array(d->handle);
        if (v.size() >= 2 && v[0].is_number() && v[1].is_number())
            domain = {v[0].as_double(), v[1].as_double()};
    }
    constexpr int kSamples = 256;
    std::string data;
    for (int i = 0; i < kSamples; ++i) {
        // Dividing by one less than the sample count puts the first and last samples exactly on
        // the ends of the domain.
        const double t = domain[0] + (domain[1] - domain[0]) * i / (kSamples - 1);
        const auto abc = simple_function_at(ps, function, t);
        if (!abc || abc->size() != 3)
            return std::unexpected(OperatorOutcome::error("a gradient in L*a*b* colour with a function other than "
                                                          "an exponential or stitched one"));
        const auto rgb = cie_abc_to_rgb(ps, space, {(*abc)[0], (*abc)[1], (*abc)[2]});
        if (!rgb)
            return std::unexpected(rgb.error());
        // Three bytes a sample in R, G, B order, 768 in all. A component of 0.5 is stored as 128.
        for (double c : *rgb)
            data += static_cast<char>(std::lround(clamp01(c) * 255));
    }
    auto dict = QPDFObjectHandle::newDictionary();
    dict.replaceKey("/FunctionType", QPDFObjectHandle::newInteger(0));
    // The source's own domain is kept, so the gradient's parameter needs no remapping.
    dict.replaceKey("/Domain", QPDFObjectHandle::newArray({pdf_real(domain[0]), pdf_real(domain[1])}));
    // Three pairs in Range are what tell a reader that the function has three outputs.
    dict.replaceKey("/Range", QPDFObjectHandle::newArray({pdf_real(0), pdf_real(1), pdf_real(0), pdf_real(1),
                                                          pdf_real(0), pdf_real(1)}));
    dict.replaceKey("/Size", QPDFObjectHandle::newArray({QPDFObjectHandle::newInteger(kSamples)}));
    dict.replaceKey("/BitsPerSample", QPDFObjectHandle::newInteger(8));
    return ps.page.document.add_stream(std::move(data), dict);
}

} // namespace

// The order of steps matters: mesh data becomes a string before the general conversion, which
// accepts nothing else, and replaced colour keys are set afterwards, on the converted object.
PsResult<QPDFObjectHandle> read_shading(PsInterpreter& ps, const PsValue& value)
{
    auto error = [](std::string text) { return std::unexpected(OperatorOutcome::error(std::move(text))); };
    if (value.kind != PsKind::dictionary)
        return error("shfill needs a shading dictionary");
    // Returns a copy of the value, so nothing here holds a pointer into the dictionary while later
    // steps add to the arena.
    auto entry = [&](std::string_view key) -> std::optional<PsValue> {
        const PsValue* v = ps.arena.dict_find(value.handle, key);
        return v ? std::optional<PsValue>(*v) : std::nullopt;
    };
    const auto type = entry("ShadingType");
    // A missing or non-integer type becomes 0 and fails the range test below. A real such as 2.0
    // is refused too; its value is formatted just for the message.
    const std::int64_t type_number = type && type->kind == PsKind::integer ? type->integer : 0;
    if (type_number < 1 || type_number > 7) {
        std::string shown;
        if (type && type->kind == PsKind::integer)
            shown = std::to_string(type->integer);
        else if (type && type->kind == PsKind::real)
            append_pdf_number(shown, type->real);
        return error("shading type " + shown);
    }
    // A Separation space carries a PostScript tint transform, which a PDF cannot
    // hold: it becomes the page's own Separation with the CMYK equivalent.
    std::optional<QPDFObjectHandle> spot_space;
    // The dictionary that will be converted. It may be replaced several times below, while value
    // and entry() go on reading the program's original.
    PsValue source = value;
    if (type_number >= 4) {
        auto meshed = mesh_with_data(ps, value, type_number);
        if (!meshed)
            return error(meshed.error().message);
        source = *meshed;
    }
    std::optional<Handle> lab; // a CIE-based ABC space whose function values are converted to RGB
    if (const auto space = entry("ColorSpace"); space && space->kind == PsKind::array) {
        const std::vector<PsValue> elements = ps.arena.array(space->handle);
        const std::string family = elements.empty() ? "" : ps.dictionary_key_text(elements[0]).value_or("");
        // Starts as the space itself; a DeviceN space of one ink replaces it with an equivalent
        // Separation array, so both take the same path below.
        Handle separation = space->handle;
        if (family == "DeviceN" && elements.size() >= 4 && elements[1].kind == PsKind::array) {
            // One ink is that spot; the four process inks in order are CMYK; other mixes have no one ink.
            const std::vector<PsValue> names = ps.arena.array(elements[1].handle);
            // The joined names serve both as the test for the four process inks, where order
            // counts, and as the text of the error. An ink without key text shows as a question
            // mark.
            std::string listed;
            for (const PsValue& n : names)
                listed += (listed.empty() ? "" : ", ") + ps.dictionary_key_text(n).value_or("?");
            if (listed == "Cyan, Magenta, Yellow, Black")
                spot_space = QPDFObjectHandle::newName("/DeviceCMYK");
            else if (names.size() == 1)
                separation = ps.arena.new_array({ps.new_name_value("Separation", false), names[0], elements[2],
                                                 elements[3]});
            else
                return error("a gradient mixing several inks (" + listed + ")");
        } else if (family.starts_with("CIEBased") && elements.size() == 2 && elements[1].kind == PsKind::dictionary) {
            static const struct {
                const char* family;
                const char* range;
                const char* device;
            } kCalibrated[] = {{"CIEBasedA", "RangeA", "/DeviceGray"},
                               {"CIEBasedABC", "RangeABC", "/DeviceRGB"},
                               {"CIEBasedDEF", "RangeDEF", "/DeviceRGB"},
                               {"CIEBasedDEFG", "RangeDEFG", "/DeviceCMYK"}};
            for (const auto& c : kCalibrated) {
                if (family != c.family)
                    continue;
                // Components over 0 to 1 are read as device colour, as fills in such a space are.
                const PsValue* range = ps.arena.dict_find(elements[1].handle, c.range);
                // No range entry counts as 0 to 1. Otherwise the limits must alternate 0 and 1: [0
                // 1 0 1 0 1] makes CIEBasedABC plain DeviceRGB, while [0 100 -128 127 -128 127]
                // sends it to the sampled conversion. An empty array doesn't count as 0 to 1.
                bool unit = !range;
                if (range && range->kind == PsKind::array) {
                    const auto& limits = ps.arena.array(range->handle);
                    unit = !limits.empty();
                    for (std::size_t i = 0; i < limits.size(); ++i)
                        unit = unit && limits[i].is_number() && limits[i].as_double() == (i % 2 == 0 ? 0.0 : 1.0);
                }
                if (unit)
                    spot_space = QPDFObjectHandle::newName(c.device);
                else if (family == "CIEBasedABC")
                    lab = elements[1].handle;
                else
                    return error("a gradient in colour space " + family);
            }
        }
        // The space is removed from a copy so that the general converter doesn't meet its
        // contents, such as procedures; the replacement is set after conversion. The name lookup
        // can be dereferenced because the entry was found under that name.
        if (spot_space || lab) {
            PsDictionary rest = ps.arena.dictionary(source.handle);
            rest.erase(*ps.arena.find_name("ColorSpace"));
            source = PsValue::make_dictionary(ps.arena.new_dictionary(std::move(rest)));
        }
        const std::vector<PsValue> as_separation = ps.arena.array(separation);
        // Skipped when a device or calibrated replacement is already chosen. The size test also
        // meets what read_separation needs of its array.
        if (!spot_space && !lab && as_separation.size() == 4 &&
            ps.dictionary_key_text(as_separation[0]).value_or("") == "Separation") {
            auto sep = read_separation(ps, separation);
            if (!sep)
                return std::unexpected(std::move(sep).error());
            spot_space = separation_resource(sep->colorant, sep->full_tint_cmyk);
            // The ink is one of the page's, as a fill in it would make it.
            PsColour ink;
            ink.type = PsColour::Type::spot;
            ink.colorant = sep->colorant;
            ink.values = sep->full_tint_cmyk;
            (void)spot_index(ps, ink);
            PsDictionary rest = ps.arena.dictionary(source.handle);
            rest.erase(*ps.arena.find_name("ColorSpace"));
            source = PsValue::make_dictionary(ps.arena.new_dictionary(std::move(rest)));
        }
    }
    auto converted = gradient_value_to_pdf(ps, source, 0);
    if (!converted)
        return error(converted.error().message);
    QPDFObjectHandle shading = *converted;
    // A shading with data comes back as a stream, whose keys live in its dictionary. The qpdf
    // handle refers to that same dictionary, so replacing keys here changes the shading itself.
    QPDFObjectHandle keys = shading.isStream() ? shading.getDict() : shading;
    if (spot_space)
        keys.replaceKey("/ColorSpace", *spot_space);
    if (lab) {
        // Without a Function the colours sit in the mesh data itself, which this path doesn't
        // convert. An array of functions is refused as well, since the sampler takes a single
        // function that yields all three values.
        const PsValue* function = ps.arena.dict_find(value.handle, "Function");
        if (!function)
            return error("a gradient in L*a*b* colour given vertex by vertex");
        if (function->kind != PsKind::dictionary)
            return error("a gradient in L*a*b* colour with a function other than an exponential or stitched one");
        auto sampled = sampled_in_rgb(ps, function->handle, *lab);
        if (!sampled)
            return std::unexpected(std::move(sampled).error());
        // Function and ColorSpace have to change together: the sampled function yields sRGB
        // values, which would be misread in the original space.
        keys.replaceKey("/Function", *sampled);
        keys.replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
    }
    return ps.page.document.add_object(shading);
}

// Pops from the top down, so the program pushes four CMYK numbers, then the name, then the tint.
Result<PsColour> pop_custom_colour(PsInterpreter& ps)
{
    const double tint = TRY(ps.pop_number());
    const PsValue name = TRY(ps.pop_operand());
    if (name.kind != PsKind::string)
        return fail("custom colour needs a name");
    const std::vector<double> cmyk = TRY(ps.pop_numbers(4));
    PsColour c;
    c.type = PsColour::Type::spot;
    c.colorant = sanitize_utf8(ps.arena.string(name.handle));
    c.values = {cmyk[0], cmyk[1], cmyk[2], cmyk[3]};
    // The operand counts the other way from the stored tint: 0 means full ink and 0.25 gives a
    // tint of 0.75. Values outside 0 to 1 are limited.
    c.tint = clamp01(1 - tint);
    return c;
}

} // namespace tracer::postscript
