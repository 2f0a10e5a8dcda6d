/*
 * Turns the text a PDF shows into outline paths placed on the page. FontSet::font builds one
 * PdfFont per font dictionary and caches it: it reads widths and encoding, opens the embedded font
 * program, and falls back to an installed font found through fontconfig when that gives no face.
 * show_text then walks a string code by code, lets the PdfFont choose a glyph, sends its FreeType
 * outline through the callbacks into ScenePath entries, and moves the text matrix on by the width.
 * Looking up a glyph changes the face's selected charmap and glyph slot, so one font must not be
 * used from two threads at once.
 */
#include "text_outline.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cctype>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include "content_interpreter.h"
#include "stream_data.h"

namespace tracer::import {

namespace {

// 64 MiB, passed as the limit both when an embedded font stream is decoded and when an installed
// font file is read.
constexpr std::size_t kMaxFontBytes = 64u << 20;

// Unicode of the glyph names that text in simple fonts uses most.
std::optional<char32_t> unicode_of_name(std::string_view name)
{
    // A one-letter name stands for itself, so "A" gives 0x41 and the letters need no rows in the
    // table below.
    if (name.size() == 1 && static_cast<unsigned char>(name[0]) < 0x80)
        return static_cast<char32_t>(name[0]);
    struct Named {
        std::string_view name;
        char32_t code;
    };
    static constexpr Named kNames[] = {
        {"space", 0x20}, {"exclam", 0x21}, {"quotedbl", 0x22}, {"numbersign", 0x23}, {"dollar", 0x24},
        {"percent", 0x25}, {"ampersand", 0x26}, {"quotesingle", 0x27}, {"parenleft", 0x28}, {"parenright", 0x29},
        {"asterisk", 0x2a}, {"plus", 0x2b}, {"comma", 0x2c}, {"hyphen", 0x2d}, {"period", 0x2e}, {"slash", 0x2f},
        {"zero", 0x30}, {"one", 0x31}, {"two", 0x32}, {"three", 0x33}, {"four", 0x34}, {"five", 0x35},
        {"six", 0x36}, {"seven", 0x37}, {"eight", 0x38}, {"nine", 0x39}, {"colon", 0x3a}, {"semicolon", 0x3b},
        {"less", 0x3c}, {"equal", 0x3d}, {"greater", 0x3e}, {"question", 0x3f}, {"at", 0x40},
        {"bracketleft", 0x5b}, {"backslash", 0x5c}, {"bracketright", 0x5d}, {"asciicircum", 0x5e},
        {"underscore", 0x5f}, {"grave", 0x60}, {"braceleft", 0x7b}, {"bar", 0x7c}, {"braceright", 0x7d},
        {"asciitilde", 0x7e}, {"quoteright", 0x2019}, {"quoteleft", 0x2018}, {"quotedblleft", 0x201c},
        {"quotedblright", 0x201d}, {"endash", 0x2013}, {"emdash", 0x2014}, {"bullet", 0x2022},
        {"ellipsis", 0x2026}, {"Euro", 0x20ac}, {"copyright", 0xa9}, {"registered", 0xae}, {"degree", 0xb0},
        {"trademark", 0x2122}, {"fi", 0xfb01}, {"fl", 0xfb02}, {"minus", 0x2212}, {"nbspace", 0xa0},
    };
    for (const Named& n : kNames)
        if (n.name == name)
            return n.code;
    // Names that carry their code in hex: "uni20AC" gives 0x20ac and "u1F600" gives 0x1f600. The
    // end pointer is compared as well, because from_chars stops quietly at the first character
    // that is no hex digit; "union" gets this far and is turned down there.
    if ((name.starts_with("uni") && name.size() == 7) || (name.starts_with("u") && name.size() >= 5 && name.size() <= 7)) {
        std::string_view hex = name.substr(name.starts_with("uni") ? 3 : 1);
        unsigned value = 0;
        auto r = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
        if (r.ec == std::errc() && r.ptr == hex.data() + hex.size())
            return static_cast<char32_t>(value);
    }
    return std::nullopt;
}

// Codes 0x80..0x9F of the Windows encoding; the rest of it is Latin-1.
constexpr char32_t kWinAnsiHigh[32] = {
    0x20ac, 0, 0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021, 0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017d, 0,
    0, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014, 0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0, 0x017e, 0x0178,
};

// Unicode for a code of a simple font that has no name in /Differences. A result of 0 means that
// the encoding gives no character here.
char32_t base_unicode(unsigned code, bool standard)
{
    // In StandardEncoding the codes 0x27 and 0x60 are the curly quotes, unlike in ASCII. Codes
    // from 0x80 up are not translated and give 0.
    if (standard) {
        if (code == 0x27)
            return 0x2019;
        if (code == 0x60)
            return 0x2018;
        return code < 0x80 ? code : 0;
    }
    // For example 0x92 is entry 18 of the table, 0x2019, the right single quote.
    if (code >= 0x80 && code < 0xa0)
        return kWinAnsiHigh[code - 0x80];
    return code;
}

// The state FreeType hands back to each callback through its user pointer, made anew for each
// glyph. `last` is the current point in px, which conic_to needs because FreeType passes just the
// control and end points.
struct OutlineSink {
    std::vector<ScenePath>* paths;
    Affine m; // font units to px
    Point last;
    bool open = false;

    Point map(const FT_Vector* v) const { return apply(m, static_cast<double>(v->x), static_cast<double>(v->y)); }
};

// Begins a new path for each contour, so a letter like "o" becomes two entries in `paths`. There
// is no callback for closing: FT_Outline_Decompose itself draws back to the start of a contour.
// Returning 0 tells it to go on; another value would end the walk.
int move_to(const FT_Vector* to, void* user)
{
    auto* sink = static_cast<OutlineSink*>(user);
    sink->last = sink->map(to);
    sink->paths->push_back(ScenePath{{}, sink->last});
    sink->open = true;
    return 0;
}

int line_to(const FT_Vector* to, void* user)
{
    auto* sink = static_cast<OutlineSink*>(user);
    // Without a contour begun for this glyph, paths->back() would be a path of an earlier glyph,
    // or undefined on an empty vector.
    if (!sink->open)
        return 0;
    sink->last = sink->map(to);
    sink->paths->back().segments.push_back(PathSegment::line(sink->last));
    return 0;
}

int conic_to(const FT_Vector* control, const FT_Vector* to, void* user)
{
    auto* sink = static_cast<OutlineSink*>(user);
    if (!sink->open)
        return 0;
    Point c = sink->map(control), end = sink->map(to), start = sink->last;
    // Raises the quadratic curve to a cubic of the same shape by putting each control point two
    // thirds of the way from an end point to the single control point. On one axis, start 0,
    // control 3 and end 6 give 2 and 4.
    Point c1{start.x + 2.0 / 3 * (c.x - start.x), start.y + 2.0 / 3 * (c.y - start.y)};
    Point c2{end.x + 2.0 / 3 * (c.x - end.x), end.y + 2.0 / 3 * (c.y - end.y)};
    sink->paths->back().segments.push_back(PathSegment::cubic(c1, c2, end));
    sink->last = end;
    return 0;
}

int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
{
    auto* sink = static_cast<OutlineSink*>(user);
    if (!sink->open)
        return 0;
    sink->last = sink->map(to);
    sink->paths->back().segments.push_back(PathSegment::cubic(sink->map(c1), sink->map(c2), sink->last));
    return 0;
}

// Cuts the tag of six capitals and a plus that marks a subset font, so "ABCDEF+Arial" becomes
// "Arial" and can be looked up among the installed fonts. A name that is nothing but a tag stays
// whole, so the result does not become empty through the cut.
std::string strip_subset_tag(std::string name)
{
    if (name.size() > 7 && name[6] == '+' &&
        std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
        name.erase(0, 7);
    return name;
}

} // namespace

// Owns the FreeType instance all faces of a FontSet are opened from. Faces have to be released
// before it, since FT_Done_FreeType also destroys the faces still open and ~PdfFont would then
// release them a second time.
struct FontSet::Library {
    FT_Library ft = nullptr;
    Library() { FT_Init_FreeType(&ft); }
    ~Library()
    {
        if (ft)
            FT_Done_FreeType(ft);
    }
};

// One font ready for use: the face, the widths from the file and what is needed to get from a
// character code to a glyph. It owns its face, so a copy would release the face twice; FontSet
// keeps it behind a unique_ptr.
class PdfFont {
public:
    FT_Face face = nullptr;
    // FT_New_Memory_Face does not copy these bytes, so the string must not be changed or moved
    // while the face is open. The destructor's body runs before the members go, which keeps the
    // order right at the end.
    std::string program; // the bytes FreeType reads from; kept while the face lives
    bool composite = false;
    bool symbolic = false;
    bool truetype = false;
    bool standard_encoding = false;
    bool builtin_encoding = false; // an embedded Type 1 or CFF font without /Encoding
    // Glyph names by character code, without the leading slash; an empty string means the code is
    // not renamed.
    std::array<std::string, 256> differences;
    int first_char = 0;
    std::vector<double> widths;     // simple fonts, thousandths
    double default_width = 1000;    // composite fonts
    std::map<unsigned, double> cid_widths;
    std::vector<unsigned> cid_to_gid; // empty: identity
    // A composite font shown with an installed font reaches its glyphs by
    // Unicode: the codes are Unicode themselves (a UCS-2 or UTF-16 CMap), or
    // the file's ToUnicode map gives them.
    bool replaced = false;
    bool unicode_codes = false;
    std::unordered_map<unsigned, unsigned> to_unicode;
    double units_per_em = 1000;

    ~PdfFont()
    {
        if (face)
            FT_Done_Face(face);
    }

    // Advance of a code in thousandths of the font size. The file's own widths come first, so text
    // shown with a replacement font keeps the spacing the file asks for. `glyph` matters just for
    // simple fonts whose /Widths does not cover the code.
    double width_of(unsigned code, unsigned glyph) const
    {
        if (composite) {
            auto it = cid_widths.find(code);
            return it != cid_widths.end() ? it->second : default_width;
        }
        int i = static_cast<int>(code) - first_char;
        if (i >= 0 && static_cast<std::size_t>(i) < widths.size())
            return widths[static_cast<std::size_t>(i)];
        // Brings the font's own advance from font units to thousandths: 1024 units in a font of
        // 2048 units per em give 500.
        if (face && glyph != 0 && FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING) == 0)
            return static_cast<double>(face->glyph->metrics.horiAdvance) * 1000.0 / units_per_em;
        return 0;
    }

    // Finds the glyph for a code, or 0 if there is none. The steps run from the most specific
    // information to the most general, and for simple fonts a step that finds nothing falls
    // through to the next. Charmaps are selected on the shared face, so each step selects its own
    // before it looks anything up.
    unsigned glyph_of(unsigned code) const
    {
        if (!face)
            return 0;
        // The glyph numbers of the file mean nothing in an installed font, so the way leads over
        // Unicode. A code that the ToUnicode map lacks becomes 0 and shows no glyph.
        if (composite && replaced && (unicode_codes || !to_unicode.empty())) {
            unsigned u = code;
            if (!unicode_codes) {
                auto it = to_unicode.find(code);
                u = it == to_unicode.end() ? 0 : it->second;
            }
            return u != 0 && FT_Select_Charmap(face, FT_ENCODING_UNICODE) == 0 ? FT_Get_Char_Index(face, u) : 0;
        }
        if (composite) {
            // A code past the end of the map has no glyph; without a map the code is the glyph
            // number itself.
            if (!cid_to_gid.empty())
                return code < cid_to_gid.size() ? cid_to_gid[code] : 0;
            return code;
        }
        FT_Face f = face;
        const std::string& name = code < 256 ? differences[code] : std::string();
        if (!name.empty()) {
            // The name is tried in the font first, since it can tell apart glyphs that share a
            // character or have none. Fonts without glyph names are reached through the character
            // the name stands for.
            if (FT_HAS_GLYPH_NAMES(f)) {
                FT_UInt g = FT_Get_Name_Index(f, name.c_str());
                if (g)
                    return g;
            }
            if (auto u = unicode_of_name(name); u && FT_Select_Charmap(f, FT_ENCODING_UNICODE) == 0)
                if (FT_UInt g = FT_Get_Char_Index(f, *u))
                    return g;
        }
        // Symbol fonts in TrueType form often keep their glyphs in the private range of the (3, 0)
        // charmap, so code 0x41 is looked for at 0xf041 first and then at 0x41. The (1, 0) charmap
        // is the Macintosh one and takes the code as it is.
        if (truetype && symbolic) {
            for (int i = 0; i < f->num_charmaps; ++i) {
                FT_CharMap cm = f->charmaps[i];
                if (cm->platform_id == 3 && cm->encoding_id == 0 && FT_Set_Charmap(f, cm) == 0) {
                    if (FT_UInt g = FT_Get_Char_Index(f, 0xf000 + code))
                        return g;
                    if (FT_UInt g = FT_Get_Char_Index(f, code))
                        return g;
                }
                if (cm->platform_id == 1 && cm->encoding_id == 0 && FT_Set_Charmap(f, cm) == 0)
                    if (FT_UInt g = FT_Get_Char_Index(f, code))
                        return g;
            }
        }
        if (builtin_encoding) {
            for (FT_Encoding e : {FT_ENCODING_ADOBE_CUSTOM, FT_ENCODING_ADOBE_STANDARD, FT_ENCODING_ADOBE_EXPERT})
                if (FT_Select_Charmap(f, e) == 0)
                    if (FT_UInt g = FT_Get_Char_Index(f, code))
                        return g;
        }
        if (FT_Select_Charmap(f, FT_ENCODING_UNICODE) == 0)
            if (FT_UInt g = FT_Get_Char_Index(f, base_unicode(code, standard_encoding)))
                return g;
        // The last resort takes the code as it stands in whichever charmap is current: the one
        // selected last above, or the one FreeType chose if no selection succeeded.
        if (f->charmap)
            return FT_Get_Char_Index(f, code);
        return 0;
    }
};

FontSet::FontSet(FileSource& files) : files_(files), library_(std::make_unique<Library>()) {}
// Defined here and not in the header because the unique_ptr members need the full types of Library
// and PdfFont to destroy them.
FontSet::~FontSet() = default;

namespace {

// Fills in what a one-byte font takes from its dictionary. Entries that are absent or of another
// type leave the defaults, so a damaged dictionary still gives a usable font.
void read_simple_metrics(PdfFont& font, QPDFObjectHandle dict)
{
    QPDFObjectHandle first = dict.getKey("/FirstChar");
    font.first_char = first.isInteger() ? static_cast<int>(first.getIntValue()) : 0;
    QPDFObjectHandle widths = dict.getKey("/Widths");
    if (widths.isArray())
        for (int i = 0; i < widths.getArrayNItems() && i < 65536; ++i) {
            QPDFObjectHandle w = widths.getArrayItem(i);
            // A bad entry is stored as 0 instead of being left out, because the position in the
            // array decides which code a width belongs to.
            font.widths.push_back(w.isNumber() && std::isfinite(w.getNumericValue()) ? w.getNumericValue() : 0);
        }
    QPDFObjectHandle encoding = dict.getKey("/Encoding");
    QPDFObjectHandle base = encoding.isDictionary() ? encoding.getKey("/BaseEncoding") : encoding;
    font.standard_encoding = base.isName() && base.getName() == "/StandardEncoding";
    if (encoding.isDictionary()) {
        QPDFObjectHandle diffs = encoding.getKey("/Differences");
        // A number sets the code, and each name after it takes the next one: [39 /quotesingle 96
        // /grave /a] renames 39, 96 and 97. Codes outside 0 to 255 are counted but not stored,
        // which keeps the index within the array.
        int code = 0;
        if (diffs.isArray())
            for (int i = 0; i < diffs.getArrayNItems(); ++i) {
                QPDFObjectHandle item = diffs.getArrayItem(i);
                if (item.isInteger()) {
                    code = static_cast<int>(item.getIntValue());
                } else if (item.isName()) {
                    if (code >= 0 && code < 256)
                        font.differences[static_cast<std::size_t>(code)] = item.getName().substr(1);
                    ++code;
                }
            }
    }
}

// Fills in the metrics of a composite font from its descendant font, where /DW, /W and
// /CIDToGIDMap are kept.
void read_cid_metrics(PdfFont& font, QPDFObjectHandle descendant, std::size_t max_bytes)
{
    QPDFObjectHandle dw = descendant.getKey("/DW");
    if (dw.isNumber())
        font.default_width = dw.getNumericValue();
    QPDFObjectHandle w = descendant.getKey("/W");
    if (w.isArray()) {
        int n = w.getArrayNItems();
        // /W mixes two forms, a start with a list of widths, and a first and last code with one
        // width. [10 [500 600] 20 22 700] gives 500 for 10, 600 for 11 and 700 for 20 to 22. An
        // entry that fits neither form ends the reading, as it is no longer clear where the next
        // one begins; the widths found until then stay.
        for (int i = 0; i + 1 < n && font.cid_widths.size() < 65536;) {
            QPDFObjectHandle a = w.getArrayItem(i), b = w.getArrayItem(i + 1);
            if (!a.isInteger())
                break;
            auto start = static_cast<unsigned>(std::max<long long>(0, a.getIntValue()));
            if (b.isArray()) {
                for (int k = 0; k < b.getArrayNItems(); ++k)
                    if (b.getArrayItem(k).isNumber())
                        font.cid_widths[start + static_cast<unsigned>(k)] = b.getArrayItem(k).getNumericValue();
                i += 2;
            } else if (b.isInteger() && i + 2 < n && w.getArrayItem(i + 2).isNumber()) {
                auto end = static_cast<unsigned>(std::max<long long>(0, b.getIntValue()));
                double width = w.getArrayItem(i + 2).getNumericValue();
                // The second condition stops a huge range in a damaged file after 65536 codes.
                for (unsigned c = start; c <= end && c - start < 65536; ++c)
                    font.cid_widths[c] = width;
                i += 3;
            } else {
                break;
            }
        }
    }
    QPDFObjectHandle map = descendant.getKey("/CIDToGIDMap");
    if (map.isStream()) {
        auto data = decode_stream(map, std::min<std::size_t>(max_bytes, 1u << 20));
        // Two bytes per CID, high byte first: 00 03 00 07 sends CID 0 to glyph 3 and CID 1 to
        // glyph 7. An odd byte at the end is passed over. A map that is a name, such as /Identity,
        // is no stream and leaves the vector empty.
        if (data)
            for (std::size_t i = 0; i + 1 < data->size(); i += 2)
                font.cid_to_gid.push_back(static_cast<unsigned>(static_cast<unsigned char>((*data)[i]) << 8 |
                                                                static_cast<unsigned char>((*data)[i + 1])));
    }
}

bool contains_word(const std::string& lower, std::string_view word)
{
    return lower.find(word) != std::string::npos;
}

// A font name as files give it ("Helvetica-BoldOblique", "Arial,BoldItalic",
// "TimesNewRomanPS-BoldItalicMT") to a request for the installed fonts: the
// family, also with its words spaced and a maker's MT or PS tail left off, and
// the weight and slant its style part names. fontconfig's style names are
// its own ("Bold Italic"), so the file's style text is not matched as such.
// The descriptor's flags add what the name leaves out.
// The first character of a ToUnicode destination (UTF-16BE), or 0.
unsigned first_unicode(const std::string& utf16)
{
    if (utf16.size() < 2)
        return 0;
    unsigned hi = static_cast<unsigned char>(utf16[0]) << 8 | static_cast<unsigned char>(utf16[1]);
    // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xf400 + 0x200 = 0x1f600. A high surrogate
    // without its partner is returned as it stands.
    if (hi >= 0xD800 && hi < 0xDC00 && utf16.size() >= 4) {
        unsigned lo = static_cast<unsigned char>(utf16[2]) << 8 | static_cast<unsigned char>(utf16[3]);
        if (lo >= 0xDC00 && lo < 0xE000)
            return 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
    }
    return hi;
}

// Reads up to four bytes as a number, high byte first, which matches how show_text builds its
// two-byte codes. The length is lost, so <41> and <0041> are the same key.
unsigned code_of(const std::string& bytes)
{
    unsigned code = 0;
    for (std::size_t i = 0; i < bytes.size() && i < 4; ++i)
        code = code << 8 | static_cast<unsigned char>(bytes[i]);
    return code;
}

// The bfchar and bfrange entries of a ToUnicode CMap, at most `limit` codes.
std::unordered_map<unsigned, unsigned> read_to_unicode(const std::string& text, std::size_t limit)
{
    std::unordered_map<unsigned, unsigned> map;
    // Tokens: hex strings (as bytes), brackets and keywords; the rest is passed over.
    struct Token {
        char kind; // 'h' hex, '[' ']', 'k' keyword
        std::string value;
    };
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '%') {
            while (i < text.size() && text[i] != '\n' && text[i] != '\r')
                ++i;
        } else if (c == '<' && i + 1 < text.size() && text[i + 1] != '<') {
            std::string bytes;
            int nibble = -1;
            for (++i; i < text.size() && text[i] != '>'; ++i) {
                const int v = std::isxdigit(static_cast<unsigned char>(text[i]))
                                  ? (std::isdigit(static_cast<unsigned char>(text[i])) ? text[i] - '0'
                                                                                      : (std::tolower(text[i]) - 'a' + 10))
                                  : -1;
                if (v < 0)
                    continue;
                if (nibble < 0) {
                    nibble = v;
                } else {
                    bytes.push_back(static_cast<char>(nibble << 4 | v));
                    nibble = -1;
                }
            }
            // A missing last digit counts as 0, as in PDF hex strings: <ABC> is the bytes AB C0.
            if (nibble >= 0)
                bytes.push_back(static_cast<char>(nibble << 4));
            ++i;
            tokens.push_back({'h', std::move(bytes)});
        } else if (c == '[' || c == ']') {
            tokens.push_back({c, {}});
            ++i;
        } else if (std::isalpha(static_cast<unsigned char>(c))) {
            std::size_t from = i;
            while (i < text.size() && std::isalnum(static_cast<unsigned char>(text[i])))
                ++i;
            tokens.push_back({'k', text.substr(from, i - from)});
        } else {
            ++i;
        }
    }
    enum { None, Chars, Ranges } section = None;
    for (std::size_t i = 0; i < tokens.size() && map.size() < limit;) {
        const Token& t = tokens[i];
        if (t.kind == 'k') {
            // Each keyword sets the section anew, so "endbfchar" or any other word ends the
            // current one, and hex strings elsewhere, such as those of the code space ranges, are
            // not taken for mappings.
            section = t.value == "beginbfchar" ? Chars : t.value == "beginbfrange" ? Ranges : None;
            ++i;
        } else if (section == Chars && t.kind == 'h' && i + 1 < tokens.size() && tokens[i + 1].kind == 'h') {
            map[code_of(t.value)] = first_unicode(tokens[i + 1].value);
            i += 2;
        } else if (section == Ranges && t.kind == 'h' && i + 2 < tokens.size() && tokens[i + 1].kind == 'h') {
            const unsigned lo = code_of(t.value), hi = code_of(tokens[i + 1].value);
            if (tokens[i + 2].kind == 'h') {
                const unsigned start = first_unicode(tokens[i + 2].value);
                // <0010> <0012> <0041> sends 0x10, 0x11 and 0x12 to 0x41, 0x42 and 0x43. The width
                // of the range and the size of the map are both bounded, since a few bytes of
                // input can name billions of codes.
                for (unsigned c = lo; c <= hi && c - lo < 65536 && map.size() < limit; ++c)
                    map[c] = start + (c - lo);
                i += 3;
            } else if (tokens[i + 2].kind == '[') {
                std::size_t j = i + 3;
                // In this form each code has a string of its own. Strings beyond the end of the
                // range are still walked over, so that reading goes on after the closing bracket.
                for (unsigned c = lo; j < tokens.size() && tokens[j].kind == 'h'; ++j, ++c)
                    if (c <= hi && map.size() < limit)
                        map[c] = first_unicode(tokens[j].value);
                i = j + 1;
            } else {
                i += 3;
            }
        } else {
            ++i;
        }
    }
    return map;
}

// Asks fontconfig for the installed font closest to a name and returns its file path. fontconfig
// answers with the nearest font it has, not necessarily the family asked for, so the caller has to
// look at the face to learn what it got.
std::optional<std::string> match_system_font(const std::string& name, bool italic, bool bold)
{
    std::string family = name, style;
    // The style is put in front of what was cut off before, so "Foo,Bold-Italic" gives family
    // "Foo" and style "BoldItalic" though the hyphen is handled first.
    for (char sep : {'-', ','})
        if (auto at = family.find(sep); at != std::string::npos) {
            style = family.substr(at + 1) + style;
            family = family.substr(0, at);
        }
    std::string plain = family;
    // The longest tail comes first: with "MT" ahead, "ArialPSMT" would end as "ArialPS".
    for (std::string_view tail : {"PSMT", "MT", "PS"})
        if (plain.size() > tail.size() && plain.ends_with(tail)) {
            plain.resize(plain.size() - tail.size());
            break;
        }
    std::string spaced;
    // A space goes in where a capital follows a small letter: "TimesNewRoman" becomes "Times New
    // Roman", while a run of capitals stays together.
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(plain[i]);
        if (i > 0 && std::isupper(c) && std::islower(static_cast<unsigned char>(plain[i - 1])))
            spaced.push_back(' ');
        spaced.push_back(plain[i]);
    }
    std::string lower;
    for (char c : style)
        lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    int weight = FC_WEIGHT_REGULAR;
    // The compound words are tested before "bold", which they contain. A weight named in the style
    // wins over the `bold` argument, which counts just when no such word is found.
    if (contains_word(lower, "semibold") || contains_word(lower, "demi"))
        weight = FC_WEIGHT_DEMIBOLD;
    else if (contains_word(lower, "extrabold") || contains_word(lower, "ultrabold"))
        weight = FC_WEIGHT_EXTRABOLD;
    else if (contains_word(lower, "bold"))
        weight = FC_WEIGHT_BOLD;
    else if (contains_word(lower, "black") || contains_word(lower, "heavy"))
        weight = FC_WEIGHT_BLACK;
    else if (contains_word(lower, "medium"))
        weight = FC_WEIGHT_MEDIUM;
    else if (contains_word(lower, "light"))
        weight = FC_WEIGHT_LIGHT;
    else if (bold)
        weight = FC_WEIGHT_BOLD;
    const bool slanted = italic || contains_word(lower, "italic") || contains_word(lower, "oblique") ||
                         lower.ends_with("it") || contains_word(lower, "slanted");
    FcPattern* pattern = FcPatternCreate();
    // The order is the order of preference: spaced words, then the name without its tail, then the
    // family as written.
    for (const std::string& f : {spaced, plain, family})
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(f.c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, weight);
    FcPatternAddInteger(pattern, FC_SLANT, slanted ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    std::optional<std::string> file;
    if (match) {
        FcChar8* path = nullptr;
        // The path belongs to the matched pattern, so it is copied before the pattern is
        // destroyed.
        if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
            file = reinterpret_cast<const char*>(path);
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return file;
}

} // namespace

// Returns the font for a dictionary, or nullptr if its text can't be drawn as outlines. The
// FontSet owns the result. A font for which no face was found is still returned and cached,
// because its widths move the text on and its warning should appear once.
PdfFont* FontSet::font(QPDFObjectHandle dict)
{
    if (!dict.isDictionary())
        return nullptr;
    std::unique_ptr<PdfFont>* slot = nullptr;
    // An indirect dictionary is known by its object number; a direct one has none, so its
    // written-out text is the key and equal dictionaries share one font.
    if (dict.isIndirect()) {
        slot = &fonts_[dict.getObjGen()];
    } else {
        slot = &direct_fonts_[dict.unparse()];
    }
    if (*slot)
        return slot->get();
    auto font = std::make_unique<PdfFont>();
    QPDFObjectHandle subtype = dict.getKey("/Subtype");
    std::string kind = subtype.isName() ? subtype.getName() : "";
    QPDFObjectHandle descriptor_holder = dict;
    if (kind == "/Type0") {
        font->composite = true;
        QPDFObjectHandle descendants = dict.getKey("/DescendantFonts");
        if (!descendants.isArray() || descendants.getArrayNItems() < 1 || !descendants.getArrayItem(0).isDictionary())
            return nullptr;
        descriptor_holder = descendants.getArrayItem(0);
        read_cid_metrics(*font, descriptor_holder, kMaxFontBytes);
    } else if (kind == "/Type3") {
        return nullptr; // drawn by procedures of its own, not outlines
    } else {
        read_simple_metrics(*font, dict);
    }
    QPDFObjectHandle base_name = dict.getKey("/BaseFont");
    std::string requested = strip_subset_tag(base_name.isName() ? base_name.getName().substr(1) : "unnamed");
    QPDFObjectHandle descriptor = descriptor_holder.getKey("/FontDescriptor");
    QPDFObjectHandle flags = descriptor.isDictionary() ? descriptor.getKey("/Flags") : QPDFObjectHandle::newNull();
    font->symbolic = flags.isInteger() && (flags.getIntValue() & 4) != 0;
    bool embedded = false;
    if (descriptor.isDictionary())
        for (const char* key : {"/FontFile", "/FontFile2", "/FontFile3"}) {
            QPDFObjectHandle file = descriptor.getKey(key);
            if (!file.isStream())
                continue;
            embedded = true;
            auto data = decode_stream(file, kMaxFontBytes);
            if (!data)
                break;
            font->program = std::move(*data);
            FT_Face face = nullptr;
            // The bytes are moved into the font before the face is opened, since the face keeps
            // pointing at them.
            if (FT_New_Memory_Face(library_->ft, reinterpret_cast<const FT_Byte*>(font->program.data()),
                                   static_cast<FT_Long>(font->program.size()), 0, &face) == 0) {
                font->face = face;
                font->truetype = std::string(key) == "/FontFile2";
                // Without /Encoding the codes follow the font program's own table, which glyph_of
                // then tries ahead of Unicode.
                font->builtin_encoding = !font->truetype && !dict.hasKey("/Encoding");
            }
            break;
        }
    if (!font->face) {
        std::string used;
        // Flags bit 7 is Italic and bit 19 ForceBold; a FontWeight of 600 or more is bold.
        const long long flag_bits = flags.isInteger() ? flags.getIntValue() : 0;
        QPDFObjectHandle weight = descriptor.isDictionary() ? descriptor.getKey("/FontWeight") : QPDFObjectHandle::newNull();
        const bool italic = (flag_bits & 64) != 0;
        const bool bold = (flag_bits & (1 << 18)) != 0 || (weight.isNumber() && weight.getNumericValue() >= 600);
        if (auto path = match_system_font(requested, italic, bold)) {
            auto bytes = files_.read_file(*path, kMaxFontBytes);
            FT_Face face = nullptr;
            if (bytes) {
                font->program = std::move(*bytes);
                if (FT_New_Memory_Face(library_->ft, reinterpret_cast<const FT_Byte*>(font->program.data()),
                                       static_cast<FT_Long>(font->program.size()), 0, &face) == 0) {
                    font->face = face;
                    font->truetype = FT_IS_SFNT(face) && !FT_HAS_GLYPH_NAMES(face);
                    // The flag describes the file's own font. Left set, it could send glyph_of to
                    // symbol charmaps of the installed one.
                    font->symbolic = false;
                    used = face->family_name ? face->family_name : "";
                    if (face->style_name && std::strcmp(face->style_name, "Regular") != 0)
                        used += std::string(" ") + face->style_name;
                }
            }
        }
        replacements_.push_back(FontReplacement{requested, used.empty() ? "none" : used, embedded});
        if (used.empty())
            warnings_.push_back("The font " + requested + " is not available, so its text is left out.");
        else if (embedded)
            warnings_.push_back("The font " + requested + " included in the file could not be read; its text is shown with " + used + ".");
        else
            warnings_.push_back("The font " + requested + " is not included in the file; its text is shown with " + used + ".");
        if (font->composite) {
            font->cid_to_gid.clear(); // a replacement knows nothing of the file's glyph numbers
            font->replaced = true;
            QPDFObjectHandle encoding = dict.getKey("/Encoding");
            const std::string cmap = encoding.isName() ? encoding.getName() : "";
            // Names such as "/UniJIS-UTF16-H" pass. Their codes are then read as characters
            // directly and the ToUnicode map is not needed.
            font->unicode_codes = cmap.starts_with("/Uni") && (cmap.find("-UCS2-") != std::string::npos ||
                                                               cmap.find("-UTF16-") != std::string::npos);
            QPDFObjectHandle to_unicode = dict.getKey("/ToUnicode");
            if (!font->unicode_codes && to_unicode.isStream())
                if (auto text = decode_stream(to_unicode, std::min<std::size_t>(kMaxFontBytes, 4u << 20)))
                    font->to_unicode = read_to_unicode(*text, 1u << 18);
        }
    }
    if (font->face)
        font->units_per_em = font->face->units_per_EM > 0 ? font->face->units_per_EM : 1000;
    *slot = std::move(font);
    return slot->get();
}

// Appends the outlines of a string to `paths` and leaves `tm` where the next string begins. Codes
// that draw nothing, for want of a font, a face or a glyph, or in the invisible mode 3, still move
// the position. Half a code at the end of a two-byte string is dropped.
void show_text(const TextState& state, const std::string& text, Affine& tm, const Affine& ctm,
               std::vector<ScenePath>& paths)
{
    PdfFont* font = state.font;
    bool two_bytes = font && font->composite;
    std::size_t step = two_bytes ? 2 : 1;
    for (std::size_t i = 0; i + step <= text.size(); i += step) {
        unsigned code = static_cast<unsigned char>(text[i]);
        if (two_bytes)
            code = code << 8 | static_cast<unsigned char>(text[i + 1]);
        unsigned glyph = font ? font->glyph_of(code) : 0;
        // Mode 7 draws nothing but its outlines still clip.
        bool draws = state.render_mode != 3;
        if (font && font->face && glyph != 0 && draws &&
            FT_Load_Glyph(font->face, glyph, FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
            font->face->glyph->format == FT_GLYPH_FORMAT_OUTLINE) {
            // The outline is loaded unscaled, in font units, so this factor brings it to the text
            // size; at size 12 and 1000 units per em it is 0.012. Font scaling applies first, then
            // the text matrix, then the page's.
            double s = state.size / font->units_per_em;
            Affine glyph_to_text{s * state.horizontal_scale, 0, 0, s, 0, state.rise};
            OutlineSink sink{&paths, concat(concat(glyph_to_text, tm), ctm), {}, false};
            FT_Outline_Funcs funcs{move_to, line_to, conic_to, cubic_to, 0, 0};
            FT_Outline_Decompose(&font->face->glyph->outline, &funcs, &sink);
        }
        double w = font ? font->width_of(code, glyph) : 0;
        // With width 500, size 12, character spacing 0.2 and a horizontal scale of 0.5 the advance
        // is (6 + 0.2) * 0.5 = 3.1. Word spacing belongs to the one-byte code 32, not to a
        // two-byte code of that value.
        double advance = (w / 1000.0 * state.size + state.char_spacing +
                          (!two_bytes && code == 32 ? state.word_spacing : 0.0)) *
                         state.horizontal_scale;
        // The shift is applied ahead of the text matrix, so it follows the baseline even when the
        // text is rotated or scaled.
        tm = concat({1, 0, 0, 1, advance, 0}, tm);
    }
}

// Applies a number from between the strings of a text array, in thousandths of the size. A
// positive one moves back: 120 at size 10 and scale 1 shifts by -1.2.
void adjust_text(const TextState& state, double adjustment, Affine& tm)
{
    double tx = -adjustment / 1000.0 * state.size * state.horizontal_scale;
    tm = concat({1, 0, 0, 1, tx, 0}, tm);
}

} // namespace tracer::import
