/*
 * Turns a PostScript font name into installed fonts through fontconfig, and reads glyph numbers,
 * advances, outlines and descriptive facts from a font through HarfBuzz. candidate_fonts returns a
 * list with the best match first and remembers it, with the opened faces, in one registry for the
 * whole process, guarded by its mutex. font_from_file_bytes opens a font outside that registry and
 * frees it with its last reference. Both ways scale the font to 1000 units per em and make it
 * immutable before handing it out, so the remaining functions read it without the lock. find_glyph
 * gives the number that glyph_advance and draw_glyph take, and draw_glyph sends the outline
 * through callbacks into a GlyphOutlineSink.
 */
#include "font_facility.h"

#include <fontconfig/fontconfig.h>
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <map>
#include <memory>
#include <mutex>

namespace tracer::postscript {

class SystemFont {
public:
    SystemFont() = default;
    // A copy would hold the same hb_font_t, and with an owned font both destructors would release
    // it.
    SystemFont(const SystemFont&) = delete;
    SystemFont& operator=(const SystemFont&) = delete;
    // Installed faces live as long as the process; only a font read from bytes is let go.
    ~SystemFont()
    {
        if (owned)
            hb_font_destroy(font);
    }
    // The PostScript name, or the file's path when the face states none. It stays empty for a font
    // read from bytes.
    std::string name;
    hb_font_t* font = nullptr;
    // Set only by font_from_file_bytes; faces in the registry keep it false.
    bool owned = false;
};

namespace {

// Every font is scaled to this size, so an advance of 1024 in a face of 2048 units per em is
// reported as 500.
constexpr int kUnitsPerEm = 1000;
// Ends the walk through fontconfig's fallbacks. Exact matches by name are added before that walk
// and are not cut by it.
constexpr std::size_t kMaxCandidates = 8;

// Applies a PostScript matrix [a b c d tx ty] in double precision. With {0.012, 0, 0, 0.012, 100,
// 200} the point (500, 700) becomes (106, 208.4). The result lands in the element's first
// coordinate pair.
PsPathElement point_element(PsPathElement::Type type, const std::array<double, 6>& m, float x, float y)
{
    const double dx = x, dy = y;
    return {type, m[0] * dx + m[2] * dy + m[4], m[1] * dx + m[3] * dy + m[5]};
}

// by_file owns the faces and by_request points at them. Nothing is ever erased, and each face sits
// behind its own unique_ptr, so a pointer handed out stays valid while the maps grow. The lock
// covers both maps and the flag.
struct Registry {
    std::mutex lock;
    bool initialised = false;
    std::map<std::string, std::unique_ptr<SystemFont>, std::less<>> by_file; // "" when unreadable
    std::map<std::string, std::vector<const SystemFont*>, std::less<>> by_request;
};

// Never destroyed: installed faces live as long as the process, and a worker
// still drawing text while the program exits must not find the registry gone.
Registry& registry()
{
    static Registry& r = *new Registry;
    return r;
}

// The caller holds the registry's lock. A file that cannot be read is stored as null, so later
// requests do not try it again.
const SystemFont* open_face(Registry& r, const std::string& file, int index)
{
    // The index is part of the key because one collection file holds several faces.
    const std::string key = file + '#' + std::to_string(index);
    if (auto it = r.by_file.find(key); it != r.by_file.end())
        return it->second.get();
    std::unique_ptr<SystemFont> made;
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(file.c_str());
    if (blob) {
        hb_face_t* face = hb_face_create(blob, static_cast<unsigned>(index));
        hb_blob_destroy(blob);
        // hb_face_create gives an empty face instead of null for bytes it cannot read, so a glyph
        // count of zero is the sign of failure.
        if (hb_face_get_glyph_count(face) > 0) {
            made = std::make_unique<SystemFont>();
            made->font = hb_font_create(face);
            hb_ot_font_set_funcs(made->font);
            hb_font_set_scale(made->font, kUnitsPerEm, kUnitsPerEm);
            // From here on the font cannot change, which lets several threads draw with it without
            // holding the registry's lock.
            hb_font_make_immutable(made->font);
            char name[256];
            unsigned size = sizeof name;
            if (hb_ot_name_get_utf8(face, HB_OT_NAME_ID_POSTSCRIPT_NAME, HB_LANGUAGE_INVALID, &size, name) > 0)
                made->name = std::string(name, std::min<std::size_t>(size, sizeof name - 1));
            else
                made->name = file;
        }
        // The font holds its own reference to the face, so this one can go; for a face without
        // glyphs it is the last.
        hb_face_destroy(face);
    }
    // Taken before the move: the map then owns the object, whose address stays the same.
    const SystemFont* result = made.get();
    r.by_file.emplace(key, std::move(made));
    return result;
}

// Entries are tried in table order and the first that fits wins, so a longer word must stand
// before its own beginning: with "Ital" ahead of "Italic", the leftover "ic" would end up in the
// family name.
struct StyleWord {
    std::string_view word;
    int weight; // -1: unchanged
    int slant;  // -1: unchanged
};

// Style words of PostScript font names ("Helvetica-BoldOblique", "Times-Roman").
constexpr StyleWord kStyleWords[] = {
    {"Bold", FC_WEIGHT_BOLD, -1},     {"Demi", FC_WEIGHT_DEMIBOLD, -1},  {"Semibold", FC_WEIGHT_DEMIBOLD, -1},
    {"Black", FC_WEIGHT_BLACK, -1},   {"Heavy", FC_WEIGHT_HEAVY, -1},    {"Light", FC_WEIGHT_LIGHT, -1},
    {"Book", FC_WEIGHT_BOOK, -1},     {"Medium", FC_WEIGHT_MEDIUM, -1},  {"Regular", FC_WEIGHT_REGULAR, -1},
    {"Roman", FC_WEIGHT_REGULAR, -1}, {"Italic", -1, FC_SLANT_ITALIC},   {"Oblique", -1, FC_SLANT_OBLIQUE},
    {"Ital", -1, FC_SLANT_ITALIC},    {"Obl", -1, FC_SLANT_OBLIQUE},
};

// Gathers fonts in two passes, first by exact PostScript name, then by the family and style read
// out of the name. Earlier entries are better matches. The caller holds the registry's lock, since
// open_face changes the registry.
std::vector<const SystemFont*> find_candidates(Registry& r, std::string_view font_name)
{
    std::vector<const SystemFont*> out;
    auto add = [&](FcPattern* font) {
        FcChar8* file = nullptr;
        int index = 0;
        if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch)
            return;
        // Stays 0, the first face, when the pattern has no index.
        FcPatternGetInteger(font, FC_INDEX, 0, &index);
        const SystemFont* f = open_face(r, reinterpret_cast<const char*>(file), index);
        // open_face returns the same pointer for the same file and index, so comparing pointers is
        // enough to drop a font that both passes find.
        if (f && std::find(out.begin(), out.end(), f) == out.end())
            out.push_back(f);
    };

    const std::string name(font_name);
    // An installed font of exactly this PostScript name comes first.
    if (FcPattern* exact = FcPatternCreate()) {
        FcPatternAddString(exact, FC_POSTSCRIPT_NAME, reinterpret_cast<const FcChar8*>(name.c_str()));
        if (FcObjectSet* objects = FcObjectSetBuild(FC_FILE, FC_INDEX, nullptr)) {
            // FcFontList compares without substitution, so a name that is not installed yields an
            // empty set here and no look-alikes.
            if (FcFontSet* set = FcFontList(nullptr, exact, objects)) {
                for (int i = 0; i < set->nfont; ++i)
                    add(set->fonts[i]);
                FcFontSetDestroy(set);
            }
            FcObjectSetDestroy(objects);
        }
        FcPatternDestroy(exact);
    }

    // Then the family and style that the name spells, and fontconfig's fallbacks.
    std::string family = name;
    int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
    // "Helvetica-BoldOblique" gives the family "Helvetica", then "Bold" sets the weight and
    // "Oblique" the slant. A name without a dash is all family, in regular upright style.
    if (const auto dash = name.find('-'); dash != std::string::npos) {
        family = name.substr(0, dash);
        std::string_view style = std::string_view(name).substr(dash + 1);
        while (!style.empty()) {
            if (style.front() == '-') {
                style.remove_prefix(1);
                continue;
            }
            bool matched = false;
            for (const StyleWord& w : kStyleWords) {
                if (style.starts_with(w.word)) {
                    if (w.weight >= 0)
                        weight = w.weight;
                    if (w.slant >= 0)
                        slant = w.slant;
                    style.remove_prefix(w.word.size());
                    matched = true;
                    break;
                }
            }
            if (!matched) {
                // A word that is not a style belongs to the family ("Helvetica-Narrow").
                std::size_t n = 1;
                // A word runs to the next capital or dash, so "Helvetica-NarrowBold" becomes the
                // family "Helvetica Narrow" in bold. Starting at 1 takes at least one character
                // each round, without which the outer loop could not end.
                while (n < style.size() && style[n] != '-' && !(style[n] >= 'A' && style[n] <= 'Z'))
                    ++n;
                family += ' ';
                family.append(style.substr(0, n));
                style.remove_prefix(n);
            }
        }
    }
    // Family spellings of the standard PostScript fonts that fontconfig's aliases miss.
    static const std::pair<std::string_view, std::string_view> kFamilies[] = {
        {"NewCenturySchlbk", "New Century Schoolbook"},
    };
    // Compared after the style has been split off, so "NewCenturySchlbk-Roman" arrives here as
    // "NewCenturySchlbk".
    for (const auto& [spelling, known] : kFamilies)
        if (family == spelling)
            family = std::string(known);
    if (FcPattern* pattern = FcPatternCreate()) {
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        FcPatternAddInteger(pattern, FC_WEIGHT, weight);
        FcPatternAddInteger(pattern, FC_SLANT, slant);
        // fontconfig needs both substitutions before a sort: this one adds the configured aliases
        // and fallback families, the next fills in properties still unset.
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        // Untrimmed: a font that adds no coverage may still be the first one we can read
        // (a Type 1 file ahead of its OpenType twin).
        if (FcFontSet* set = FcFontSort(nullptr, pattern, FcFalse, nullptr, &result)) {
            // Only fonts that opened and are not yet listed count towards the limit, so unreadable
            // files do not use up places.
            for (int i = 0; i < set->nfont && out.size() < kMaxCandidates; ++i)
                add(set->fonts[i]);
            FcFontSetDestroy(set);
        }
        FcPatternDestroy(pattern);
    }
    return out;
}

// In each of these callbacks, data is the sink that draw_glyph passed. Coordinates arrive in
// thousandths of an em, and the sink applies its matrix.
void on_move(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*)
{
    static_cast<GlyphOutlineSink*>(data)->move_to(x, y);
}
void on_line(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x, float y, void*)
{
    static_cast<GlyphOutlineSink*>(data)->line_to(x, y);
}
void on_quadratic(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float qx, float qy, float x, float y, void*)
{
    static_cast<GlyphOutlineSink*>(data)->quadratic_to(qx, qy, x, y);
}
void on_cubic(hb_draw_funcs_t*, void* data, hb_draw_state_t*, float x1, float y1, float x2, float y2, float x,
              float y, void*)
{
    static_cast<GlyphOutlineSink*>(data)->cubic_to(x1, y1, x2, y2, x, y);
}
void on_close(hb_draw_funcs_t*, void* data, hb_draw_state_t*, void*)
{
    static_cast<GlyphOutlineSink*>(data)->close();
}

hb_draw_funcs_t* draw_funcs()
{
    // Built once, on first use, under the language's own guard for static locals. It holds no
    // state of a drawing, so all threads share it.
    static hb_draw_funcs_t* funcs = [] {
        hb_draw_funcs_t* f = hb_draw_funcs_create();
        hb_draw_funcs_set_move_to_func(f, on_move, nullptr, nullptr);
        hb_draw_funcs_set_line_to_func(f, on_line, nullptr, nullptr);
        hb_draw_funcs_set_quadratic_to_func(f, on_quadratic, nullptr, nullptr);
        hb_draw_funcs_set_cubic_to_func(f, on_cubic, nullptr, nullptr);
        hb_draw_funcs_set_close_path_func(f, on_close, nullptr, nullptr);
        hb_draw_funcs_make_immutable(f);
        return f;
    }();
    return funcs;
}

} // namespace

void GlyphOutlineSink::move_to(float x, float y)
{
    path.push_back(point_element(PsPathElement::Type::move, matrix, x, y));
    // Kept as it came, before the matrix, because quadratic_to computes its control points in
    // glyph units.
    last_x = x;
    last_y = y;
}

void GlyphOutlineSink::line_to(float x, float y)
{
    path.push_back(point_element(PsPathElement::Type::line, matrix, x, y));
    last_x = x;
    last_y = y;
}

// Needs last_x and last_y to be the start of this curve. From (0, 0) by way of (300, 600) to (600,
// 0) the control points are (200, 400) and (400, 400). cubic_to then applies the matrix and moves
// the last point on.
void GlyphOutlineSink::quadratic_to(float qx, float qy, float x, float y)
{
    // The cubic with the same curve, its control points in single precision.
    const float c1x = last_x + 2.0f / 3.0f * (qx - last_x), c1y = last_y + 2.0f / 3.0f * (qy - last_y);
    const float c2x = x + 2.0f / 3.0f * (qx - x), c2y = y + 2.0f / 3.0f * (qy - y);
    cubic_to(c1x, c1y, c2x, c2y, x, y);
}

void GlyphOutlineSink::cubic_to(float x1, float y1, float x2, float y2, float x, float y)
{
    const PsPathElement a = point_element(PsPathElement::Type::curve, matrix, x1, y1);
    const PsPathElement b = point_element(PsPathElement::Type::curve, matrix, x2, y2);
    const PsPathElement c = point_element(PsPathElement::Type::curve, matrix, x, y);
    // Each helper element carries one transformed point in x1 and y1; the three are joined here
    // into one curve, end point last.
    path.push_back({PsPathElement::Type::curve, a.x1, a.y1, b.x1, b.y1, c.x1, c.y1});
    last_x = x;
    last_y = y;
}

void GlyphOutlineSink::close()
{
    path.push_back({PsPathElement::Type::close});
}

// Holds the lock throughout, fontconfig calls included, so a first request for a name makes other
// threads wait. The list is returned by value, so callers can keep it after the lock is released.
std::vector<const SystemFont*> candidate_fonts(std::string_view font_name)
{
    Registry& r = registry();
    const std::lock_guard guard(r.lock);
    if (!r.initialised) {
        // A failed start is not remembered, so the next request tries again.
        if (!FcInit())
            return {};
        r.initialised = true;
    }
    // The key is the name as asked, prefix and all. Two subsets of one font are searched for
    // separately but share the faces in by_file.
    if (auto it = r.by_request.find(font_name); it != r.by_request.end())
        return it->second;
    // A subset's name starts with six capitals and '+': the font is the rest.
    std::string_view family = font_name;
    // More than seven characters are required so that something is left: "ABCDEF+Helvetica"
    // becomes "Helvetica", while a bare "ABCDEF+" stays whole.
    if (family.size() > 7 && family[6] == '+' &&
        std::all_of(family.begin(), family.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; }))
        family.remove_prefix(7);
    // A re-encoded copy named "Times-Roman@0" (as groff names them) is that font:
    // no installed font has an '@' in its name.
    if (const std::size_t at = family.find('@'); at != std::string_view::npos && at > 0)
        family = family.substr(0, at);
    auto found = find_candidates(r, family);
    // An empty result is stored too, so a name that matched nothing is not searched for again.
    r.by_request.emplace(std::string(font_name), found);
    return found;
}

// Gives null for empty input, for more bytes than HarfBuzz's unsigned length can hold, and for
// data without glyphs. It reads the first face only and touches no registry, so it needs no lock.
std::shared_ptr<const SystemFont> font_from_file_bytes(std::string bytes)
{
    if (bytes.empty() || bytes.size() > std::numeric_limits<unsigned>::max())
        return nullptr;
    // HarfBuzz keeps its own copy, so the font outlives the caller's bytes.
    hb_blob_t* blob = hb_blob_create(bytes.data(), static_cast<unsigned>(bytes.size()), HB_MEMORY_MODE_DUPLICATE,
                                     nullptr, nullptr);
    hb_face_t* face = hb_face_create(blob, 0);
    hb_blob_destroy(blob);
    std::shared_ptr<SystemFont> made;
    if (hb_face_get_glyph_count(face) > 0) {
        made = std::make_shared<SystemFont>();
        made->font = hb_font_create(face);
        // The destructor now releases the font, and with it the face and the copied bytes that it
        // refers to.
        made->owned = true;
        hb_ot_font_set_funcs(made->font);
        hb_font_set_scale(made->font, kUnitsPerEm, kUnitsPerEm);
        hb_font_make_immutable(made->font);
    }
    hb_face_destroy(face);
    return made;
}

std::uint32_t glyph_count(const SystemFont* font) { return hb_face_get_glyph_count(hb_font_get_face(font->font)); }

// The view points into the font's own string and is good only while that font lives.
std::string_view system_font_name(const SystemFont* font) { return font->name; }

namespace {

// A table's bytes, kept while the face lives (the face is never destroyed).
std::string_view table_bytes(hb_face_t* face, hb_tag_t tag)
{
    // The table is a slice of the bytes the face itself holds, so the view outlasts this
    // reference. A table the face does not have comes back empty, and the size tests in face_facts
    // then skip it.
    hb_blob_t* blob = hb_face_reference_table(face, tag);
    unsigned size = 0;
    const char* data = hb_blob_get_data(blob, &size);
    hb_blob_destroy(blob);
    return {data ? data : "", data ? size : 0};
}

// Reads a signed big-endian number: FF 38 gives -200. A position past the end gives 0.
int read_int16(std::string_view t, std::size_t at)
{
    return at + 2 <= t.size() ? static_cast<std::int16_t>((static_cast<unsigned char>(t[at]) << 8) |
                                                          static_cast<unsigned char>(t[at + 1]))
                              : 0;
}

std::string name_entry(hb_face_t* face, hb_ot_name_id_t id)
{
    char text[512];
    unsigned size = sizeof text;
    // HB_LANGUAGE_INVALID asks for the English entry. size goes in as the room in the buffer and
    // comes back as the bytes written, so a longer text is cut to fit.
    if (hb_ot_name_get_utf8(face, id, HB_LANGUAGE_INVALID, &size, text) == 0)
        return {};
    return std::string(text, std::min<std::size_t>(size, sizeof text - 1));
}

} // namespace

// A table that is absent or too short leaves its fields as FaceFacts starts them. Lengths are
// converted to thousandths of an em, like the outlines.
FaceFacts face_facts(const SystemFont* font)
{
    FaceFacts facts;
    hb_face_t* face = hb_font_get_face(font->font);
    const double scale = static_cast<double>(kUnitsPerEm) / std::max(1u, hb_face_get_upem(face));
    // The box is four 16-bit numbers at bytes 36, 38, 40 and 42 (left, bottom, right, top), hence
    // at least 44 bytes.
    if (const std::string_view head = table_bytes(face, HB_TAG('h', 'e', 'a', 'd')); head.size() >= 44)
        for (std::size_t i = 0; i < 4; ++i)
            facts.box[i] = read_int16(head, 36 + 2 * i) * scale;
    if (const std::string_view post = table_bytes(face, HB_TAG('p', 'o', 's', 't')); post.size() >= 16) {
        // The angle is a 16.16 fixed-point number.
        const auto whole = read_int16(post, 4);
        // read_int16 is signed, so the mask brings the lower half back to 0..65535. An angle of
        // -12.5 is stored as FFF3 8000: whole is -13, the fraction adds 0.5.
        const auto fraction = static_cast<unsigned>(read_int16(post, 6)) & 0xFFFFu;
        facts.italic_angle = whole + fraction / 65536.0;
        facts.underline_position = read_int16(post, 8) * scale;
        facts.underline_thickness = read_int16(post, 10) * scale;
        facts.fixed_pitch = post[12] || post[13] || post[14] || post[15];
    }
    int weight_class = 400;
    if (const std::string_view os2 = table_bytes(face, HB_TAG('O', 'S', '/', '2')); os2.size() >= 6)
        weight_class = read_int16(os2, 4);
    static const char* const kWeights[] = {"Thin", "ExtraLight", "Light", "Regular", "Medium",
                                           "SemiBold", "Bold", "ExtraBold", "Black"};
    // Rounds to the nearest hundred: 400 gives 4 and "Regular", 650 gives 7 and "Bold". The clamp
    // keeps values such as 0 or 1000 inside the table.
    facts.weight = kWeights[std::clamp((weight_class + 50) / 100, 1, 9) - 1];
    facts.family = name_entry(face, HB_OT_NAME_ID_TYPOGRAPHIC_FAMILY);
    // The typographic family is preferred because the plain family entry of a large family may
    // include a style word; many fonts have only the plain one.
    if (facts.family.empty())
        facts.family = name_entry(face, HB_OT_NAME_ID_FONT_FAMILY);
    facts.full_name = name_entry(face, HB_OT_NAME_ID_FULL_NAME);
    facts.version = name_entry(face, HB_OT_NAME_ID_VERSION_STRING);
    if (facts.version.starts_with("Version "))
        facts.version.erase(0, 8);
    facts.notice = name_entry(face, HB_OT_NAME_ID_COPYRIGHT);
    const unsigned count = hb_face_get_glyph_count(face);
    facts.glyph_names.reserve(count);
    // Glyphs without a name are left out, so a position in this list is not a glyph number.
    for (unsigned g = 0; g < count; ++g) {
        char name[64];
        if (hb_font_get_glyph_name(font->font, g, name, sizeof name) && name[0])
            facts.glyph_names.emplace_back(name);
    }
    return facts;
}

std::optional<char32_t> glyph_name_character(std::string_view name)
{
    // Letters are not in the table below; their names are the letters themselves, so "A" gives
    // 0x41.
    if (name.size() == 1)
        return static_cast<unsigned char>(name[0]);
    if (name.size() == 7 && name.starts_with("uni")) {
        unsigned v = 0;
        const auto [p, ec] = std::from_chars(name.data() + 3, name.data() + 7, v, 16);
        // from_chars stops at the first character that is no hex digit, so the end is checked as
        // well: "uni20AC" gives 0x20AC, while "uni20G1" goes on to the table and finds nothing.
        if (ec == std::errc() && p == name.data() + 7)
            return static_cast<char32_t>(v);
    }
    static const std::pair<std::string_view, char32_t> kNames[] = {
        {"space", 0x20},     {"exclam", 0x21},      {"quotedbl", 0x22}, {"numbersign", 0x23}, {"dollar", 0x24},
        {"percent", 0x25},   {"ampersand", 0x26},   {"quotesingle", 0x27}, {"quoteright", 0x2019},
        {"parenleft", 0x28}, {"parenright", 0x29},  {"asterisk", 0x2A}, {"plus", 0x2B},       {"comma", 0x2C},
        {"hyphen", 0x2D},    {"minus", 0x2212},     {"period", 0x2E},   {"slash", 0x2F},      {"zero", 0x30},
        {"one", 0x31},       {"two", 0x32},         {"three", 0x33},    {"four", 0x34},       {"five", 0x35},
        {"six", 0x36},       {"seven", 0x37},       {"eight", 0x38},    {"nine", 0x39},       {"colon", 0x3A},
        {"semicolon", 0x3B}, {"less", 0x3C},        {"equal", 0x3D},    {"greater", 0x3E},    {"question", 0x3F},
        {"at", 0x40},        {"bracketleft", 0x5B}, {"backslash", 0x5C}, {"bracketright", 0x5D},
        {"asciicircum", 0x5E}, {"underscore", 0x5F}, {"grave", 0x60},   {"quoteleft", 0x2018},
        {"braceleft", 0x7B}, {"bar", 0x7C},         {"braceright", 0x7D}, {"asciitilde", 0x7E},
        // The rest of the standard encoding's names, for fonts that do not name their glyphs.
        {"exclamdown", 0xA1}, {"cent", 0xA2}, {"sterling", 0xA3}, {"fraction", 0x2044}, {"yen", 0xA5},
        {"florin", 0x192}, {"section", 0xA7}, {"currency", 0xA4}, {"quotedblleft", 0x201C},
        {"guillemotleft", 0xAB}, {"guilsinglleft", 0x2039}, {"guilsinglright", 0x203A}, {"fi", 0xFB01},
        {"fl", 0xFB02}, {"endash", 0x2013}, {"dagger", 0x2020}, {"daggerdbl", 0x2021}, {"periodcentered", 0xB7},
        {"paragraph", 0xB6}, {"bullet", 0x2022}, {"quotesinglbase", 0x201A}, {"quotedblbase", 0x201E},
        {"quotedblright", 0x201D}, {"guillemotright", 0xBB}, {"ellipsis", 0x2026}, {"perthousand", 0x2030},
        {"questiondown", 0xBF}, {"acute", 0xB4}, {"circumflex", 0x2C6}, {"tilde", 0x2DC}, {"macron", 0xAF},
        {"breve", 0x2D8}, {"dotaccent", 0x2D9}, {"dieresis", 0xA8}, {"ring", 0x2DA}, {"cedilla", 0xB8},
        {"hungarumlaut", 0x2DD}, {"ogonek", 0x2DB}, {"caron", 0x2C7}, {"emdash", 0x2014}, {"AE", 0xC6},
        {"ordfeminine", 0xAA}, {"Lslash", 0x141}, {"Oslash", 0xD8}, {"OE", 0x152}, {"ordmasculine", 0xBA},
        {"ae", 0xE6}, {"dotlessi", 0x131}, {"lslash", 0x142}, {"oslash", 0xF8}, {"oe", 0x153},
        {"germandbls", 0xDF}, {"Euro", 0x20AC},
    };
    for (const auto& [n, c] : kNames)
        if (n == name)
            return c;
    return std::nullopt;
}

// The font's own glyph name comes first, then the character. Glyph 0 is the "missing" shape, so
// either look-up ending there counts as not found and the caller gets nothing.
std::optional<std::uint32_t> find_glyph(const SystemFont* font, std::string_view glyph_name,
                                        std::optional<char32_t> character)
{
    hb_codepoint_t glyph = 0;
    if (glyph_name != ".notdef" && !glyph_name.empty() &&
        hb_font_get_glyph_from_name(font->font, glyph_name.data(), static_cast<int>(glyph_name.size()), &glyph) &&
        glyph != 0)
        return glyph;
    if (character && hb_font_get_nominal_glyph(font->font, *character, &glyph) && glyph != 0)
        return glyph;
    return std::nullopt;
}

double glyph_advance(const SystemFont* font, std::uint32_t glyph)
{
    return static_cast<double>(hb_font_get_glyph_h_advance(font->font, glyph));
}

// The callbacks run before this returns, so the sink may be a local object of the caller. Elements
// are added to whatever its path already holds.
void draw_glyph(const SystemFont* font, std::uint32_t glyph, GlyphOutlineSink& sink)
{
#if HB_VERSION_ATLEAST(7, 0, 0)
    hb_font_draw_glyph(font->font, glyph, draw_funcs(), &sink);
#else
    // The name this call had in HarfBuzz before 7.0; both take the same arguments.
    hb_font_get_glyph_shape(font->font, glyph, draw_funcs(), &sink);
#endif
}

} // namespace tracer::postscript
