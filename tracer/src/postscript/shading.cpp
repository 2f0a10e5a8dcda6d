#include "tracer/postscript/shading.h"

#include "tracer/postscript/interpreter.h"
#include "utf8.h"

#include <algorithm>
#include <cmath>

namespace tracer::postscript {

namespace {

double clamp01(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

QPDFObjectHandle pdf_real(double v)
{
    std::string text;
    append_pdf_number(text, v);
    return QPDFObjectHandle::newReal(text);
}

QPDFObjectHandle pdf_name(std::string_view bytes)
{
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
        return ps.dictionary_key_text(elements[0]).value_or("");
    }
    return ps.dictionary_key_text(v).value_or("");
}

} // namespace

QPDFObjectHandle separation_resource(const std::string& name, const std::array<double, 4>& cmyk)
{
    auto function = QPDFObjectHandle::newDictionary();
    function.replaceKey("/FunctionType", QPDFObjectHandle::newInteger(2));
    function.replaceKey("/Domain", QPDFObjectHandle::newArray({pdf_real(0), pdf_real(1)}));
    function.replaceKey("/C0", QPDFObjectHandle::newArray({pdf_real(0), pdf_real(0), pdf_real(0), pdf_real(0)}));
    function.replaceKey("/C1", QPDFObjectHandle::newArray(
                                   {pdf_real(cmyk[0]), pdf_real(cmyk[1]), pdf_real(cmyk[2]), pdf_real(cmyk[3])}));
    function.replaceKey("/N", QPDFObjectHandle::newInteger(1));
    return QPDFObjectHandle::newArray({QPDFObjectHandle::newName("/Separation"), pdf_name(name),
                                       QPDFObjectHandle::newName("/DeviceCMYK"), function});
}

PsResult<PsColourSpace> read_separation(PsInterpreter& ps, Handle array)
{
    const std::vector<PsValue> elements = ps.arena.array(array);
    const auto name = ps.dictionary_key_text(elements.at(1));
    if (!name)
        return std::unexpected(OperatorOutcome::error("bad spot colour name"));
    const std::string alternate = family_text(ps, elements.at(2));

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

    std::array<double, 4> cmyk{};
    if (alternate == "DeviceCMYK" && results.size() == 4) {
        cmyk = {results[0], results[1], results[2], results[3]};
    } else if (alternate == "DeviceGray" && results.size() == 1) {
        cmyk = {0, 0, 0, 1 - results[0]};
    } else if (alternate == "DeviceRGB" && results.size() == 3) {
        const double k = 1 - std::max({results[0], results[1], results[2]});
        const double s = std::max(1 - k, 1e-9);
        cmyk = {(1 - results[0] - k) / s, (1 - results[1] - k) / s, (1 - results[2] - k) / s, k};
    } else {
        return std::unexpected(OperatorOutcome::error("spot colour " + *name + " with alternate " + alternate));
    }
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

Result<QPDFObjectHandle> convert_gradient_value(PsInterpreter& ps, const PsValue& value, int depth,
                                                std::size_t& converted)
{
    if (depth > 32)
        return fail("a gradient definition nests too deeply");
    if (++converted > kMaxGradientValues)
        return fail("a gradient definition is too large");
    switch (value.kind) {
    case PsKind::integer: return QPDFObjectHandle::newInteger(value.integer);
    case PsKind::real:
        if (!std::isfinite(value.real))
            return fail("a gradient holds a number that isn't finite");
        return pdf_real(value.real);
    case PsKind::boolean: return QPDFObjectHandle::newBool(value.boolean);
    case PsKind::null: return QPDFObjectHandle::newNull();
    case PsKind::name: return pdf_name(ps.arena.name_text(value.handle));
    case PsKind::string: return QPDFObjectHandle::newString(ps.arena.string(value.handle));
    case PsKind::array: {
        const std::vector<PsValue> elements = ps.arena.array(value.handle);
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
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        auto dict = QPDFObjectHandle::newDictionary();
        std::optional<std::string> data;
        for (const auto& [key, v] : entries) {
            if (key == "DataSource") {
                if (v.kind != PsKind::string)
                    return fail("gradient data from a file or procedure");
                data = ps.arena.string(v.handle);
                continue;
            }
            dict.replaceKey(pdf_name(key).getName(), TRY(convert_gradient_value(ps, v, depth + 1, converted)));
        }
        if (!data)
            return dict;
        return ps.page.document.add_stream(std::move(*data), dict);
    }
    default: return fail("unsupported value in a gradient");
    }
}

} // namespace

Result<QPDFObjectHandle> gradient_value_to_pdf(PsInterpreter& ps, const PsValue& value, int depth)
{
    std::size_t converted = 0;
    return convert_gradient_value(ps, value, depth, converted);
}

PsResult<QPDFObjectHandle> read_shading(PsInterpreter& ps, const PsValue& value)
{
    auto error = [](std::string text) { return std::unexpected(OperatorOutcome::error(std::move(text))); };
    if (value.kind != PsKind::dictionary)
        return error("shfill needs a shading dictionary");
    auto entry = [&](std::string_view key) -> std::optional<PsValue> {
        const PsValue* v = ps.arena.dict_find(value.handle, key);
        return v ? std::optional<PsValue>(*v) : std::nullopt;
    };
    const auto type = entry("ShadingType");
    const std::int64_t type_number = type && type->kind == PsKind::integer ? type->integer : 0;
    if (type_number < 1 || type_number > 3) {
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
    PsValue source = value;
    if (const auto space = entry("ColorSpace"); space && space->kind == PsKind::array) {
        const auto& elements = ps.arena.array(space->handle);
        if (elements.size() == 4 && ps.dictionary_key_text(elements[0]).value_or("") == "Separation") {
            auto sep = read_separation(ps, space->handle);
            if (!sep)
                return std::unexpected(std::move(sep).error());
            spot_space = separation_resource(sep->colorant, sep->full_tint_cmyk);
            PsDictionary rest = ps.arena.dictionary(value.handle);
            rest.erase(*ps.arena.find_name("ColorSpace"));
            source = PsValue::make_dictionary(ps.arena.new_dictionary(std::move(rest)));
        }
    }
    auto converted = gradient_value_to_pdf(ps, source, 0);
    if (!converted)
        return error(converted.error().message);
    QPDFObjectHandle shading = *converted;
    if (spot_space)
        shading.replaceKey("/ColorSpace", *spot_space);
    return ps.page.document.add_object(shading);
}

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
    c.tint = clamp01(1 - tint);
    return c;
}

} // namespace tracer::postscript
