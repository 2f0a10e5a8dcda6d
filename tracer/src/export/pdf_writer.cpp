// The file around the page content: fixed object numbers (catalog 1, pages 2,
// page 3, content 4, info 5, overprint state 6, image n at 7 + 2n with its soft
// mask at 8 + 2n), objects in the order 1-4, 6, images, 5, and a classic
// cross-reference table whose free entries form one chain from entry 0.
#include "tracer/pdf_writer.h"

#include <charconv>
#include <memory>
#include <optional>
#include <variant>

#include "tracer/export_check.h"
#include "zlib_stream.h"

namespace tracer {
namespace {

// A dictionary value: a finished token, a dictionary or an array.
struct Value;
using Dict = std::vector<std::pair<std::string, Value>>;
using Array = std::vector<Value>;
// The converting constructors are implicit so that nested braces read as PDF objects. The one for
// const char* is needed because a literal would otherwise take two user conversions. A Dict is a
// vector of pairs, so entries are written in the order given and duplicate keys are not merged.
struct Value {
    std::variant<std::string, Dict, Array> v;
    Value(std::string token) : v(std::move(token)) {}
    Value(const char* token) : v(std::string(token)) {}
    Value(Dict d) : v(std::move(d)) {}
    Value(Array a) : v(std::move(a)) {}
};

// `value` in decimal, zero-padded to `width` digits.
std::string padded(std::uint64_t value, std::size_t width)
{
    // 20 digits are enough for the largest 64-bit value. A number longer than `width` is not cut;
    // padded(17, 10) gives "0000000017".
    char buffer[24];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string digits(buffer, end);
    if (digits.size() < width)
        digits.insert(0, width - digits.size(), '0');
    return digits;
}

std::string ref(std::uint64_t object) { return std::to_string(object) + " 0 R"; }

// Declared ahead because write_dict and write_value call each other for nested values.
void write_value(std::string& out, const Value& value, int level);

// Entries one level deeper than the line the dictionary opens on; the closing
// brackets at that line's indentation.
void write_dict(std::string& out, const Dict& dict, int level)
{
    if (dict.empty()) {
        out.append("<<>>");
        return;
    }
    out.append("<<");
    for (const auto& [key, value] : dict) {
        out.push_back('\n');
        out.append(std::size_t(2 * (level + 1)), ' ');
        // pdf_name adds the slash and escapes the key, so keys are given without one. Values are
        // copied as finished tokens and must bring their own, as in "/Catalog".
        out.append(pdf_name(key));
        out.push_back(' ');
        write_value(out, value, level + 1);
    }
    out.push_back('\n');
    out.append(std::size_t(2 * level), ' ');
    out.append(">>");
}

void write_value(std::string& out, const Value& value, int level)
{
    if (const auto* token = std::get_if<std::string>(&value.v)) {
        out.append(*token);
    } else if (const auto* dict = std::get_if<Dict>(&value.v)) {
        write_dict(out, *dict, level);
    } else {
        const Array& array = std::get<Array>(value.v);
        out.push_back('[');
        for (std::size_t i = 0; i < array.size(); ++i) {
            if (i)
                out.push_back(' ');
            // An array stays on one line, so its items keep the level; a dictionary inside it
            // still closes at the right indentation.
            write_value(out, array[i], level);
        }
        out.push_back(']');
    }
}

// The box starts at zero even with a trim box, because the content's first matrix moves the trim
// corner to the page origin.
Array box(const PdfPageGeometry& page)
{
    return {"0", "0", pdf_number(page.width_pt), pdf_number(page.height_pt)};
}

// One alpha value other than 255 is enough to need a soft mask. An opaque image does without one,
// and its mask number stays unused.
bool needs_mask(const RgbaRaster& raster)
{
    const std::size_t pixels = raster.pixel_count();
    for (std::size_t i = 0; i < pixels; ++i)
        if (static_cast<unsigned char>(raster.data[4 * i + 3]) != 255)
            return true;
    return false;
}

// Copies red, green and blue as they are, without multiplying by alpha; the alpha goes into the
// mask instead.
std::string colour_samples(const RgbaRaster& raster)
{
    const std::size_t pixels = raster.pixel_count();
    std::string rgb(3 * pixels, '\0');
    for (std::size_t i = 0; i < pixels; ++i)
        for (int k = 0; k < 3; ++k)
            rgb[3 * i + k] = static_cast<char>(raster.data[4 * i + k]);
    return rgb;
}

std::string alpha_samples(const RgbaRaster& raster)
{
    const std::size_t pixels = raster.pixel_count();
    std::string alpha(pixels, '\0');
    for (std::size_t i = 0; i < pixels; ++i)
        alpha[i] = static_cast<char>(raster.data[4 * i + 3]);
    return alpha;
}

// Decodes UTF-8 to code points; a malformed sequence reads as U+FFFD.
std::vector<char32_t> code_points(std::string_view text)
{
    std::vector<char32_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t cp = 0;
        if (b < 0x80) {
            cp = b;
        } else if ((b & 0xE0) == 0xC0) {
            extra = 1;
            cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            extra = 2;
            cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            extra = 3;
            cp = b & 0x07;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        bool ok = true;
        for (int k = 1; ok && k <= extra; ++k) {
            // The bounds test comes first, so a sequence cut off at the end of the text is not
            // read past it. For C3 A9 the lead byte gives 3, and (3 << 6) | 0x29 is U+00E9.
            if (i + k >= text.size() || (static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        // Refuses a code point written in more bytes than it needs, such as C0 80 for zero.
        const bool overlong = (extra == 1 && cp < 0x80) || (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
        if (!ok || overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            // Skips just the lead byte, so the bytes after it are looked at afresh: C0 80 yields
            // two replacement characters, and a valid character after a broken lead byte is kept.
            ++i;
            continue;
        }
        out.push_back(cp);
        i += std::size_t(extra) + 1;
    }
    return out;
}

// Collects the whole file in `out` and notes where each object starts. Offsets count from the
// start of `out`, so the file header must be appended first, and finish() may run only after the
// last object.
struct Writer {
    std::string out;
    std::vector<std::optional<std::size_t>> offsets; // by object number

    void begin(std::uint64_t number)
    {
        // Objects need not come in number order. Numbers passed over stay empty here, and finish()
        // lists them as free entries.
        if (offsets.size() <= number)
            offsets.resize(number + 1);
        offsets[number] = out.size();
        out.append(std::to_string(number)).append(" 0 obj\n");
    }
    void end() { out.append("\nendobj\n\n"); }

    void object(std::uint64_t number, const Dict& dict)
    {
        begin(number);
        write_dict(out, dict, 0);
        end();
    }

    // "Length" is the size of `data` as stored, after compression; the line breaks next to the two
    // stream keywords are not counted.
    void stream(std::uint64_t number, Dict dict, const std::string& data)
    {
        dict.insert(dict.begin(), {"Length", std::to_string(data.size())});
        begin(number);
        write_dict(out, dict, 0);
        out.append("\nstream\n").append(data).append("\nendstream");
        end();
    }

    void finish()
    {
        // Taken before anything more is appended, because "startxref" must give the offset of the
        // "xref" keyword itself.
        const std::size_t xref = out.size();
        const std::size_t size = offsets.size();
        out.append("xref\n0 ").append(std::to_string(size)).push_back('\n');
        for (std::size_t n = 0; n < size; ++n) {
            if (n > 0 && offsets[n]) {
                // An entry must be exactly 20 bytes, since readers find it by position: ten
                // digits, then ten more characters including the two-byte line end.
                out.append(padded(*offsets[n], 10)).append(" 00000 n\r\n");
            } else {
                // A free entry names the next free number, and the last one points back to 0. With
                // no overprint state and two images, the first opaque, objects 6 and 8 are missing
                // and the chain runs 0, 6, 8, 0.
                std::size_t next = 0;
                for (std::size_t k = n + 1; k < size; ++k)
                    if (!offsets[k]) {
                        next = k;
                        break;
                    }
                out.append(padded(next, 10)).append(n == 0 ? " 65535 f\r\n" : " 00000 f\r\n");
            }
        }
        out.append("trailer\n");
        write_dict(out, Dict{{"Size", std::to_string(size)}, {"Root", ref(1)}, {"Info", ref(5)}}, 0);
        out.append("\nstartxref\n").append(std::to_string(xref)).append("\n%%EOF");
    }
};

} // namespace

// Printable ASCII becomes a literal string in parentheses; other text becomes UTF-16BE in hex
// after the byte order mark FEFF, so "é" gives "<FEFF00E9>".
std::string pdf_text_string(std::string_view utf8)
{
    bool printable = true;
    // Holds whether char is signed or not: bytes from 0x80 up fail the first test as negative
    // numbers, or the second as large ones.
    for (char c : utf8)
        printable &= c >= 0x20 && c <= 0x7E;
    if (printable) {
        int depth = 0;
        bool balanced = true;
        for (char c : utf8) {
            depth += c == '(' ? 1 : c == ')' ? -1 : 0;
            // Looking at the final depth alone would let ")(" through, which returns to 0 after
            // going below it. Balanced parentheses may stand unescaped in a PDF string; otherwise
            // all of them get a backslash.
            balanced &= depth >= 0;
        }
        balanced &= depth == 0;
        std::string out = "(";
        for (char c : utf8) {
            if (c == '\\' || (!balanced && (c == '(' || c == ')')))
                out.push_back('\\');
            out.push_back(c);
        }
        out.push_back(')');
        return out;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "<FEFF";
    const auto put = [&](unsigned value) {
        for (int shift = 12; shift >= 0; shift -= 4)
            out.push_back(kHex[(value >> shift) & 15]);
    };
    for (char32_t cp : code_points(utf8)) {
        // Code points above FFFF need two units. For U+1F600, v is F600: its upper bits give D83D
        // and its lower ten DE00.
        if (cp >= 0x10000) {
            const char32_t v = cp - 0x10000;
            put(0xD800 + (v >> 10));
            put(0xDC00 + (v & 0x3FF));
        } else {
            put(cp);
        }
    }
    out.push_back('>');
    return out;
}

// Checks the scene, gathers the spots, geometry and images once, and writes the objects under
// fixed numbers. Those same lists feed both the resources and the content, which is what makes the
// names "CS<n>" and "Im<n>" agree. A scene that fails the check returns its error before any
// output is built.
Result<std::string> write_scene_pdf(const Scene& scene, std::string_view title)
{
    TRY(check_scene_for_export(scene));
    const std::vector<PdfSpotColour> spots = collect_pdf_spot_colours(scene);
    const PdfPageGeometry page = pdf_page_geometry(scene);
    const std::vector<ImagePlacement> images = collect_scene_images(scene.shapes);
    // Decides both the resource entry and object 6, so the reference never points at an object
    // that was not written. The content uses "GSOv" under these same two conditions.
    const bool overprint = !scene.ink_layers.empty() || !scene.cut_layers.empty();

    Writer w;
    // The comment line with bytes above 127 tells programs that the file holds binary data.
    w.out.append("%PDF-1.7\n%\x80\x80\x80\x80\n\n");
    w.object(1, {{"Type", "/Catalog"}, {"Pages", ref(2)}});
    w.object(2, {{"Type", "/Pages"}, {"Kids", Array{ref(3)}}, {"Count", "1"}});

    Dict resources;
    if (!spots.empty()) {
        Dict spaces;
        for (std::size_t n = 0; n < spots.size(); ++n) {
            const auto& c = spots[n].cmyk;
            // Turns a tint into CMYK for devices without the ink. With exponent 1 it runs evenly
            // from no ink at tint 0 to the spot's own values at tint 1, so tint 0.5 gives half of
            // each component.
            Dict tint{{"FunctionType", "2"},
                      {"Domain", Array{"0", "1"}},
                      {"C0", Array{"0", "0", "0", "0"}},
                      {"C1", Array{pdf_number(c[0]), pdf_number(c[1]), pdf_number(c[2]), pdf_number(c[3])}},
                      {"N", "1"}};
            spaces.push_back({"CS" + std::to_string(n),
                              Array{"/Separation", pdf_name(spots[n].name), "/DeviceCMYK", std::move(tint)}});
        }
        resources.push_back({"ColorSpace", std::move(spaces)});
    }
    if (overprint)
        resources.push_back({"ExtGState", Dict{{"GSOv", ref(6)}}});
    if (!images.empty()) {
        Dict xobjects;
        // Image n takes object 7 + 2n and leaves the next number for its mask: image 1 is object
        // 9, its mask 10. The loop that writes the images must use the same sums.
        for (std::size_t n = 0; n < images.size(); ++n)
            xobjects.push_back({"Im" + std::to_string(n), ref(7 + 2 * n)});
        resources.push_back({"XObject", std::move(xobjects)});
    }
    w.object(3, {{"Type", "/Page"},
                 {"MediaBox", box(page)},
                 {"TrimBox", box(page)},
                 {"Parent", ref(2)},
                 {"Contents", ref(4)},
                 {"Resources", std::move(resources)}});

    const std::string content = build_pdf_content(scene, page, spots, images);
    w.stream(4, {{"Filter", "/FlateDecode"}}, exporting::zlib_compress(content, 9));

    // Mode 1 makes a zero CMYK component leave the ink beneath it alone instead of erasing it.
    if (overprint)
        w.object(6, {{"Type", "/ExtGState"}, {"OP", "true"}, {"op", "true"}, {"OPM", "1"}});

    for (std::size_t n = 0; n < images.size(); ++n) {
        const RgbaRaster& raster = *images[n].image->pixels;
        const bool mask = needs_mask(raster);
        Dict dict{{"Type", "/XObject"},
                  {"Subtype", "/Image"},
                  {"Filter", "/FlateDecode"},
                  {"Width", std::to_string(raster.width)},
                  {"Height", std::to_string(raster.height)},
                  {"ColorSpace", "/DeviceRGB"},
                  {"BitsPerComponent", "8"}};
        // Has to be added before the dictionary is moved into stream() below.
        if (mask)
            dict.push_back({"SMask", ref(8 + 2 * n)});
        w.stream(7 + 2 * n, std::move(dict), exporting::zlib_compress(colour_samples(raster), 6));
        if (mask)
            w.stream(8 + 2 * n,
                     {{"Type", "/XObject"},
                      {"Subtype", "/Image"},
                      {"Filter", "/FlateDecode"},
                      {"Width", std::to_string(raster.width)},
                      {"Height", std::to_string(raster.height)},
                      {"ColorSpace", "/DeviceGray"},
                      {"BitsPerComponent", "8"}},
                     exporting::zlib_compress(alpha_samples(raster), 6));
    }

    w.object(5, {{"Title", pdf_text_string(title)},
                 {"Creator", pdf_text_string("Kestraline")},
                 {"Producer", pdf_text_string("Kestraline vector exporter")}});
    w.finish();
    return std::move(w.out);
}

} // namespace tracer
