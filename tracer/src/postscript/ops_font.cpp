// Font and text operators. Fonts are records of a name, an encoding and a font
// matrix; text is drawn from the font's own glyph programs or procedures where it
// has them, else with installed fonts chosen by the name (font_facility).
#include "cmap.h"
#include "font_facility.h"
#include "type1_font.h"
#include "operators.h"

#include "tracer/postscript/page.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace tracer::postscript {

// Keeps the fonts of a PostScript program and turns its text into glyph outlines and pen movement.
// The showing and measuring operators meet in show_text, which sends FontType 0 fonts to
// show_composite_text and others to show_simple_text; composite text goes on to show_cid_text or
// calls show_text again for each character. Outlines gather in a sink until finish_text fills them
// or adds them to the path. Results are travel in device space, which the measuring operators take
// back through the CTM. The current font, ps.glyph_run and the glyph caches are shared through the
// interpreter, so code that swaps them while drawing must restore them.
OperatorOutcome op_findfont(PsInterpreter& ps);
OperatorOutcome op_definefont(PsInterpreter& ps);

namespace {

using O = OperatorOutcome;

// Glyph space of a thousand units to the em: a glyph 500 units wide moves the pen 0.5 at size 1.
constexpr std::array<double, 6> kUnitFontMatrix{0.001, 0, 0, 0.001, 0, 0};

// Names the glyph of a Latin-1 code. The code must lie in 0 to 255, because its upper four bits
// index a table of 16 digits.
std::string encoding_glyph_name(int code)
{
    if (code == 32)
        return "space";
    // Control codes and 127 to 160 have no visible glyph here; 160 is included, so it does not
    // become a space.
    if (code < 32 || (code >= 127 && code <= 160))
        return ".notdef";
    if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z'))
        return std::string(1, static_cast<char>(code));
    static const char kHex[] = "0123456789ABCDEF";
    // Punctuation and accented letters are named by their code in hex: 33 gives uni0021 and 233
    // gives uni00E9.
    std::string name = "uni00";
    name += kHex[code >> 4];
    name += kHex[code & 15];
    return name;
}

std::vector<PsValue> encoding_names(PsInterpreter& ps)
{
    std::vector<PsValue> names;
    names.reserve(256);
    // The position in the list is the character code, so exactly 256 names are made in code order.
    for (int code = 0; code < 256; ++code)
        names.push_back(ps.new_name_value(encoding_glyph_name(code), false));
    return names;
}

O push_encoding(PsInterpreter& ps)
{
    // A new array is made on each call, so a program that changes entries in the one it got does
    // not alter the next one.
    ps.push(PsValue::make_array(ps.arena.new_array(encoding_names(ps)), false));
    return O::ok();
}

// The standard encoding of text fonts as PostScript defines it: ASCII with curly
// quotes at 39 and 96, and above 160 the ligatures, dashes, quotes, accents and
// letters that writers reach through it (a PDF reader's fonts with differences
// from it among them), not Latin-1's characters at those codes.
O push_standard_encoding(PsInterpreter& ps)
{
    // Indexed by the code less 160, with nullptr for codes that have no glyph: entry 14 is "fi",
    // so code 174 shows that ligature.
    static const char* const kHigh[96] = {
        nullptr,          "exclamdown",    "cent",          "sterling",     "fraction",     "yen",
        "florin",         "section",       "currency",      "quotesingle",  "quotedblleft", "guillemotleft",
        "guilsinglleft",  "guilsinglright", "fi",           "fl",           nullptr,        "endash",
        "dagger",         "daggerdbl",     "periodcentered", nullptr,       "paragraph",    "bullet",
        "quotesinglbase", "quotedblbase",  "quotedblright", "guillemotright", "ellipsis",   "perthousand",
        nullptr,          "questiondown",  nullptr,         "grave",        "acute",        "circumflex",
        "tilde",          "macron",        "breve",         "dotaccent",    "dieresis",     nullptr,
        "ring",           "cedilla",       nullptr,         "hungarumlaut", "ogonek",       "caron",
        "emdash",         nullptr,         nullptr,         nullptr,        nullptr,        nullptr,
        nullptr,          nullptr,         nullptr,         nullptr,        nullptr,        nullptr,
        nullptr,          nullptr,         nullptr,         nullptr,        nullptr,        "AE",
        nullptr,          "ordfeminine",   nullptr,         nullptr,        nullptr,        nullptr,
        "Lslash",         "Oslash",        "OE",            "ordmasculine", nullptr,        nullptr,
        nullptr,          nullptr,         nullptr,         "ae",           nullptr,        nullptr,
        nullptr,          "dotlessi",      nullptr,         nullptr,        "lslash",       "oslash",
        "oe",             "germandbls",    nullptr,         nullptr,        nullptr,        nullptr,
    };
    // Starts from the Latin-1 names because the codes below 127 agree apart from the two quotes;
    // the upper half is then replaced entirely.
    std::vector<PsValue> names = encoding_names(ps);
    names[39] = ps.new_name_value("quoteright", false);
    names[96] = ps.new_name_value("quoteleft", false);
    for (int code = 160; code < 256; ++code)
        names[static_cast<std::size_t>(code)] =
            ps.new_name_value(kHigh[code - 160] ? kHigh[code - 160] : ".notdef", false);
    // The rest of the upper half and the codes from 127 are not in it.
    for (int code = 127; code < 160; ++code)
        names[static_cast<std::size_t>(code)] = ps.new_name_value(".notdef", false);
    ps.push(PsValue::make_array(ps.arena.new_array(std::move(names)), false));
    return O::ok();
}

O op_undefinefont(PsInterpreter& ps)
{
    const PsValue key = PS_TRY(ps.pop_operand());
    const auto text = ps.dictionary_key_text(key);
    if (!text)
        return O::error("bad font name");
    // A name that is not in the directory is no error. Only the directory entry goes: a font
    // already held by its handle, such as the current one, can still be used.
    if (const auto it = ps.font_directory.find(*text); it != ps.font_directory.end())
        ps.font_directory.erase(it);
    return O::ok();
}

// A new font of the same name and encoding with the matrix applied after the
// font's own; its dictionary a copy whose FontMatrix says so, as programs that
// measure the current font read it there.
Handle transformed_font(PsInterpreter& ps, Handle font, const std::array<double, 6>& m)
{
    // A copy of the record, so the font that was passed in keeps its size and can be scaled again.
    PsFont made = ps.arena.font(font);
    // The font's own matrix comes first, then m: 0.001 scaled by 12 becomes 0.012, and a further
    // scaling by 2 gives 0.024.
    made.matrix = multiply(made.matrix, m);
    // The copy is shallow. Entries such as CharStrings and sfnts keep their handles, and the glyph
    // caches are keyed by those handles, so a scaled font finds the programs read for the
    // original.
    PsDictionary entries = ps.arena.dictionary(made.dictionary);
    std::vector<PsValue> matrix;
    for (double v : made.matrix)
        matrix.push_back(PsValue::make_real(v));
    entries.insert_or_assign(ps.arena.intern("FontMatrix"),
                             PsValue::make_array(ps.arena.new_array(std::move(matrix)), false));
    made.dictionary = ps.arena.new_dictionary(std::move(entries));
    return ps.arena.new_font(std::move(made));
}

O op_selectfont(PsInterpreter& ps)
{
    // Only the size is popped here. The font's key stays on the stack, where op_findfont looks for
    // it.
    const PsValue size = PS_TRY(ps.pop_operand());
    std::array<double, 6> m{};
    if (size.is_number()) {
        const double s = size.as_double();
        // A single number scales both axes alike and moves nothing.
        m = {s, 0, 0, s, 0, 0};
    } else if (size.kind == PsKind::array) {
        m = PS_TRY(ps.matrix_from_array(std::vector<PsValue>(ps.arena.array(size.handle))));
    } else {
        return O::error("selectfont needs a size");
    }
    // Runs as if the program had called findfont, so its result comes back on the operand stack
    // and is popped as a font.
    PS_RUN(op_findfont(ps));
    const Handle font = PS_TRY(ps.pop_font());
    ps.graphics.font = transformed_font(ps, font, m);
    return O::ok();
}

O op_currentfont(PsInterpreter& ps)
{
    // Without a current font the program gets a Courier record with an empty dictionary. It is not
    // made current, so showing text afterwards still fails for want of a font.
    if (ps.graphics.font) {
        ps.push(PsValue::make_font(*ps.graphics.font));
        return O::ok();
    }
    PsFont courier;
    courier.name = "Courier";
    courier.matrix = kUnitFontMatrix;
    courier.dictionary = ps.arena.new_dictionary();
    ps.push(PsValue::make_font(ps.arena.new_font(std::move(courier))));
    return O::ok();
}

O op_eexec(PsInterpreter& ps)
{
    // The operand is dropped unread, because the encrypted part is taken from the program text at
    // the reading position.
    PS_TRY(ps.pop_operand());
    // The encrypted program is not run: its end is the "cleartomark" after the zeros.
    const std::string_view text = ps.program;
    const std::size_t from = std::min(ps.position, text.size());
    // The reading position is moved past the encrypted part before any of the returns below, so
    // the scanner does not run into those bytes whatever becomes of the font. The 11 added to the
    // hit is the length of "cleartomark"; without a hit the rest of the program is taken.
    const std::size_t hit = text.find("cleartomark", from);
    if (hit == std::string_view::npos || text.size() - from < 11)
        ps.position = text.size();
    else
        ps.position = hit + 11;
    // Its glyph programs are kept for the text drawn in the font.
    auto glyphs = std::make_shared<Type1Glyphs>(
        read_type1_glyphs(decrypt_eexec(text.substr(from, (hit == std::string_view::npos ? text.size() : hit) - from))));

    // A font is defined only when its dictionary is on top of the stack. Otherwise the operands
    // stay as they are and the glyph programs are dropped.
    if (ps.operands.empty() || ps.operands.back().kind != PsKind::dictionary)
        return O::ok();
    const Handle dict = ps.operands.back().handle;
    // A name the arena does not know cannot be a key in the dictionary, so there is no FontName to
    // find.
    const auto key = ps.arena.find_name("FontName");
    if (!key)
        return O::ok();
    const PsDictionary& d = ps.arena.dictionary(dict);
    const auto it = d.find(*key);
    if (it == d.end())
        return O::ok();
    const PsValue name_value = it->second;
    if (name_value.kind != PsKind::name && name_value.kind != PsKind::string &&
        name_value.kind != PsKind::integer)
        return O::ok();
    const std::string name = *ps.dictionary_key_text(name_value);
    // The dictionary is consumed only now that its name is known; the earlier returns leave it on
    // the stack.
    ps.operands.pop_back();
    // With no glyph programs read, CharStrings is left alone and the text falls back on other
    // sources of glyphs.
    if (!glyphs->charstrings.empty()) {
        // The glyph names are the keys of the font's CharStrings, as the program would have made them.
        PsDictionary names;
        std::size_t bytes = 0;
        for (const auto& [glyph, program] : glyphs->charstrings) {
            // The value 0 only fills the entry. Programs ask this dictionary which glyphs exist,
            // while the drawing code takes the real glyph programs from ps.type1_glyphs.
            names.insert_or_assign(ps.arena.intern(glyph), PsValue::make_integer(0));
            bytes += program.size();
        }
        for (const std::string& subr : glyphs->subrs)
            bytes += subr.size();
        // Glyph and subroutine programs live outside the arena's own objects, so their size is
        // reported to it separately.
        ps.arena.note_bytes(bytes);
        const Handle charstrings = ps.arena.new_dictionary(std::move(names));
        ps.arena.dict_set(dict, ps.arena.intern("CharStrings"), PsValue::make_dictionary(charstrings));
        // Keyed by the handle of the CharStrings dictionary, which show_simple_text reads from the
        // font; scaled copies share that entry and so find the same programs.
        ps.type1_glyphs.insert_or_assign(charstrings, std::move(glyphs));
    }
    const Handle font = ps.font_from_dictionary(dict, name);
    ps.arena.font(font).name = name;
    ps.embedded_fonts.insert(name);
    // Replaces an earlier font of this name, so a later findfont gets the embedded one.
    ps.font_directory.insert_or_assign(name, font);
    return O::ok();
}

O op_makefont(PsInterpreter& ps)
{
    // The matrix is on top and the font under it; the pops must keep that order.
    const auto m = PS_TRY(ps.pop_matrix());
    const Handle font = PS_TRY(ps.pop_font());
    ps.push(PsValue::make_font(transformed_font(ps, font, m)));
    return O::ok();
}

O op_scalefont(PsInterpreter& ps)
{
    const double s = PS_TRY(ps.pop_number());
    const Handle font = PS_TRY(ps.pop_font());
    // The same scale on both axes with no offset. The operand font is unchanged, and the scaled
    // one is a new font with its own dictionary.
    ps.push(PsValue::make_font(transformed_font(ps, font, {s, 0, 0, s, 0, 0})));
    return O::ok();
}

O op_setfont(PsInterpreter& ps)
{
    ps.graphics.font = PS_TRY(ps.pop_font());
    return O::ok();
}

// What becomes of the outlines: paint fills them on the page, append adds them to the current
// path, and measure keeps only the pen's travel.
enum class TextMode : std::uint8_t { paint, append, measure };

// Movements given by the program that replace the glyphs' own advances, in user space.
struct Displacements {
    // One flat list in text order: with pairs set, the character at index 2 uses values 4 and 5,
    // otherwise value 2.
    std::vector<double> values;
    bool pairs = false;
};

// Reads a string's displacements in order (only asked when the string has them);
// past their end every one is 0.
struct ShiftReader {
    const Displacements* shifts;
    std::size_t next = 0;
    double operator()()
    {
        // A list shorter than the text is no error: the characters beyond it stay where the pen
        // is.
        const double v = next < shifts->values.size() ? shifts->values[next] : 0.0;
        ++next;
        return v;
    }
};

// Extra room in user space after every character, and after one character code.
struct Spacing {
    // ax and ay go to each character; cx and cy are added on top for the one code below.
    double ax = 0, ay = 0, cx = 0, cy = 0;
    // Character codes are not negative, so -1 matches none and cx and cy stay unused.
    int code = -1;
};

// The device-space point where the current path ends.
std::optional<PsPoint> device_end(const PsPath& path)
{
    const auto end = path.end_point();
    // An empty path has no current point. Callers take the missing value as that, not as the
    // origin.
    if (!end)
        return std::nullopt;
    return PsPoint{(*end)[0], (*end)[1]};
}

// A font made of procedures (FontType 3): its BuildGlyph, or else its BuildChar.
std::optional<PsValue> glyph_procedure(PsInterpreter& ps, Handle dictionary, std::string_view& kind)
{
    const PsValue* type = ps.arena.dict_find(dictionary, "FontType");
    // An integer 3 is required; a missing or differently typed FontType makes this an ordinary
    // font of outlines.
    if (!type || type->kind != PsKind::integer || type->integer != 3)
        return std::nullopt;
    for (const std::string_view key : {"BuildGlyph", "BuildChar"})
        if (const PsValue* build = ps.arena.dict_find(dictionary, key); build && build->executable) {
            // Tells the caller what the procedure expects: BuildGlyph takes a glyph name,
            // BuildChar a character code. BuildGlyph is tried first and so wins when a font has
            // both.
            kind = key;
            return *build;
        }
    return std::nullopt;
}

// Limits glyph procedures and composite fonts together, as both count in glyph_run.depth: depths 0
// to 7 may go one deeper, and at 8 the text fails instead of recursing without end.
constexpr int kMaxGlyphNesting = 8;

// The TrueType program of a Type 42 font: its sfnts strings joined into the font
// file, each without the padding byte that makes an odd-length string even.
const SystemFont* truetype_program(PsInterpreter& ps, Handle dictionary)
{
    // Gives null when the font has no sfnts array; callers then look for another source of glyphs
    // or report an error.
    const PsValue* sfnts = ps.arena.dict_find(dictionary, "sfnts");
    if (!sfnts || sfnts->kind != PsKind::array)
        return nullptr;
    // The font file is joined and parsed once per sfnts array. Scaled copies of a font share the
    // array's handle and therefore the parsed program.
    if (const auto it = ps.truetype_fonts.find(sfnts->handle); it != ps.truetype_fonts.end())
        return it->second.get();
    std::string bytes;
    for (const PsValue& piece : ps.arena.array(sfnts->handle)) {
        if (piece.kind != PsKind::string) {
            // One piece that is not a string spoils the file, so what was gathered is thrown away
            // and empty data is handed on.
            bytes.clear();
            break;
        }
        const std::string_view text = ps.arena.string(piece.handle);
        // Rounds the length down to an even number: a string of 4097 bytes adds 4096, one of 4096
        // adds them all.
        bytes.append(text, 0, text.size() - text.size() % 2);
    }
    ps.arena.note_bytes(bytes.size());
    auto font = font_from_file_bytes(std::move(bytes));
    return ps.truetype_fonts.insert_or_assign(sfnts->handle, std::move(font)).first->second.get();
}

// The glyph that a Type 42 font's CharStrings give for a glyph name.
std::optional<std::uint32_t> truetype_glyph(PsInterpreter& ps, Handle dictionary, const SystemFont* program,
                                            const std::string& glyph_name)
{
    // CharStrings in such a font maps glyph names to glyph numbers, not to programs. An empty
    // name, as in a font without an encoding, has no glyph here.
    const PsValue* cs = ps.arena.dict_find(dictionary, "CharStrings");
    if (!cs || cs->kind != PsKind::dictionary || glyph_name.empty())
        return std::nullopt;
    const PsValue* index = ps.arena.dict_find(cs->handle, glyph_name);
    // The number comes from the program, so it is held against the glyph count before it is
    // narrowed and used.
    if (!index || index->kind != PsKind::integer || index->integer < 0 ||
        index->integer >= static_cast<std::int64_t>(glyph_count(program)))
        return std::nullopt;
    return static_cast<std::uint32_t>(index->integer);
}

// Runs a glyph procedure with the glyph's space placed at the pen, as a glyph
// cache would see it; gives its width in glyph space. What it paints joins the
// page; when the text is only measured it ends as soon as it sets its width.
std::expected<std::array<double, 2>, O> run_glyph_procedure(PsInterpreter& ps, const PsValue& build, bool by_name,
                                                  const PsFont& font, unsigned char code,
                                                  const std::array<double, 6>& glyph_to_device, PsPoint pen,
                                                  bool measure, std::vector<PsPathElement>* charpath)
{
    // Refused before anything is changed, so there is no state to put back on this path.
    if (ps.glyph_run.depth >= kMaxGlyphNesting)
        return std::unexpected(O::error("glyphs drawn with themselves nest too deeply"));
    // The page's length and painting count are noted so that a measuring run can be undone at the
    // end.
    const std::size_t content = ps.page_content.size();
    const std::uint64_t paintings = ps.paintings;
    // Stack heights before the call, used afterwards to cut off what the procedure leaves behind.
    const std::size_t operands = ps.operands.size(), dictionaries = ps.dictionary_stack.size();
    // A glyph procedure may show text itself, which runs this function again. The outer glyph's
    // width is set aside so the inner one cannot overwrite it.
    const auto outer_width = ps.glyph_run.width;
    const bool outer_measuring = ps.glyph_run.measuring;
    // Counted before the save below, so returning to this height undoes that save too.
    const std::size_t states = ps.graphics_stack.size();
    ps.save_graphics_state();
    // Gives the procedure its glyph space as user space. The offset is then replaced by the pen
    // position, which puts the glyph's origin at the pen.
    ps.graphics.ctm = glyph_to_device;
    ps.graphics.ctm[4] = pen.x;
    ps.graphics.ctm[5] = pen.y;
    // An empty path keeps the lines the procedure draws apart from the path around the text; the
    // restore brings the old path back.
    ps.graphics.path = PsPath{};
    // Cleared so that a procedure that sets no width is not credited with the width of an earlier
    // glyph.
    ps.glyph_run.width.reset();
    // The procedure takes two operands, the font and then a glyph name or a code, so this push has
    // to come first.
    ps.push(PsValue::make_font(*ps.graphics.font));
    if (by_name) {
        // Stays .notdef when the Encoding is missing, too short for the code, or holds something
        // other than a name there.
        PsValue name = ps.new_name_value(".notdef", false);
        if (const PsValue* enc = ps.arena.dict_find(font.dictionary, "Encoding"); enc && enc->kind == PsKind::array)
            if (const auto& names = ps.arena.array(enc->handle); code < names.size() && names[code].kind == PsKind::name)
                name = names[code];
        ps.push(name);
    } else {
        ps.push(PsValue::make_integer(code));
    }
    std::vector<PsPathElement>* const outer_charpath = ps.glyph_run.charpath;
    ++ps.glyph_run.depth;
    ps.glyph_run.measuring = measure;
    if (charpath)
        ps.glyph_run.charpath = charpath; // else a charpath around this text still gathers it
    // The outcome is held, not returned at once, because the state changed above has to be put
    // back on failure too.
    OperatorOutcome ran = ps.execute_value(build);
    ps.glyph_run.charpath = outer_charpath;
    ps.glyph_run.measuring = outer_measuring;
    --ps.glyph_run.depth;
    // While measuring, setting the width stops the procedure through an error with this particular
    // message. That is the expected end, so it counts as success; any other error stays one.
    if (measure && ran.kind == OperatorOutcome::Kind::error && ran.limit && ran.message() == kGlyphMeasured)
        ran = OperatorOutcome::ok();
    // A procedure that set no width leaves the pen where it was.
    const std::array<double, 2> width = ps.glyph_run.width.value_or(std::array<double, 2>{0, 0});
    ps.glyph_run.width = outer_width;
    // Back to the state before the glyph, past any gsave or save the procedure left open.
    while (ps.graphics_stack.size() > states)
        ps.restore_graphics_state();
    // Drops the saves recorded at this graphics stack height or above, whose states are gone now:
    // with a height of 2 on entry, entries of 2 and more are removed.
    std::erase_if(ps.save_list, [&](std::int64_t d) { return d >= static_cast<std::int64_t>(states); });
    // A procedure that leaves values or dictionaries behind does not upset the text around it.
    if (ps.operands.size() > operands)
        ps.operands.resize(operands);
    if (ps.dictionary_stack.size() > dictionaries)
        ps.dictionary_stack.resize(dictionaries);
    // A procedure that paints before it sets its width still leaves nothing on the page.
    if (measure) {
        // The min lets the page only shrink: should it be shorter than at the start already, the
        // resize must not pad it.
        ps.page_content.resize(std::min(content, ps.page_content.size()));
        ps.paintings = paintings;
    }
    // exit, stop and the run's limits keep their meaning through the text operator;
    // an error says it came from text, which a refusal would not show otherwise.
    if (ran.kind == OperatorOutcome::Kind::error && !ran.limit && ps.glyph_run.depth == 0)
        ran.message() += ", in a glyph of the font " + font.name;
    // Everything is restored by now, so an exit, a stop or an error goes up with the stacks cut
    // back and the outer state in place.
    if (!ran.is_continue())
        return std::unexpected(ran);
    return width;
}

// Where a string's drawing begins: the current point, or the origin when it is
// only measured.
std::expected<PsPoint, O> text_start(const PsInterpreter& ps, TextMode mode)
{
    if (auto start = device_end(ps.graphics.path))
        return *start;
    // The choice of origin does not matter here, since a measurement uses only the difference
    // between the pen and the start.
    if (mode == TextMode::measure)
        return PsPoint{0, 0};
    return std::unexpected(O::error("text without a current point"));
}

// The end of a string's drawing: measured, it is only the pen's travel; painted
// (when `fill` says there is something to fill), the glyphs' outlines are filled
// without touching the current path; otherwise they join the current path. The
// current point ends where the pen does.
std::expected<PsPoint, O> finish_text(PsInterpreter& ps, std::vector<PsPathElement>& outlines, PsPoint start,
                                      PsPoint pen, TextMode mode, bool fill)
{
    const PsPoint travel{pen.x - start.x, pen.y - start.y};
    // Leaves before the path is touched, so measuring does not move the current point.
    if (mode == TextMode::measure)
        return travel;
    if (mode == TextMode::paint && fill) {
        // fill_path works on the current path, so the program's own path is moved aside and the
        // outlines take its place for the fill.
        PsPath kept = std::move(ps.graphics.path);
        ps.graphics.path = std::move(outlines);
        auto filled = fill_path(ps, PsFillRule::nonzero);
        // Put back before the result is looked at, so a failed fill does not cost the program its
        // path.
        ps.graphics.path = std::move(kept);
        if (!filled)
            return std::unexpected(O::error(filled.error().message));
    } else {
        // Also reached by painted text with nothing to fill, such as glyphs that procedures have
        // painted already; the outlines are empty then and nothing is added.
        ps.graphics.path.append(outlines);
    }
    // Starts a new subpath at the pen, which makes it the current point for the next text or line.
    ps.graphics.path.push_back({PsPathElement::Type::move, pen.x, pen.y});
    return travel;
}

// Draws or measures text in a font of glyphs; gives the pen's travel in device space.
std::expected<PsPoint, O> show_simple_text(PsInterpreter& ps, const std::string& bytes,
                                           const std::optional<Displacements>& shifts, TextMode mode,
                                           const Spacing& spacing)
{
    if (!ps.graphics.font)
        return std::unexpected(O::error("text without a font"));
    const auto start = text_start(ps, mode);
    if (!start)
        return std::unexpected(start.error());
    // A copy of the record, which stays valid while glyph procedures run and add fonts to the
    // arena.
    const PsFont font = ps.arena.font(*ps.graphics.font);
    std::string_view build_kind;
    const std::optional<PsValue> build = glyph_procedure(ps, font.dictionary, build_kind);
    // The font's own glyph programs when it came with them, installed fonts for the rest.
    const Type1Glyphs* embedded = nullptr;
    // Looked for only when there is no glyph procedure and the font's space has one unit to the
    // em.
    const SystemFont* truetype = !build && font.em_units ? truetype_program(ps, font.dictionary) : nullptr;
    // The CharStrings handle leads to the programs that op_eexec stored; a font whose CharStrings
    // was not read there has none and embedded stays null.
    if (const PsValue* cs = ps.arena.dict_find(font.dictionary, "CharStrings"); cs && cs->kind == PsKind::dictionary)
        if (const auto it = ps.type1_glyphs.find(cs->handle); it != ps.type1_glyphs.end())
            embedded = it->second.get();
    std::vector<const SystemFont*> candidates;
    if (!build && (!embedded || font.encoding)) {
        // A face, when the font has one, decides the choice of installed fonts before the name
        // does.
        candidates = candidate_fonts(font.face.empty() ? font.name : font.face);
        // Having no installed fonts is an error only if the font brings no glyphs of its own
        // either.
        if (candidates.empty() && !embedded && !truetype)
            return std::unexpected(O::error("no installed fonts to draw text with"));
    }
    bool stand_in_noted = false;
    // Records once per string that an installed font took the place of the one asked for. Nothing
    // is recorded when the first candidate bears that very name, and an earlier record for the
    // name is kept.
    auto note_stand_in = [&] {
        if (stand_in_noted || candidates.empty())
            return;
        stand_in_noted = true;
        const std::string& asked = font.face.empty() ? font.name : font.face;
        if (!ps.font_replacements.contains(asked) && system_font_name(candidates.front()) != asked)
            ps.font_replacements.emplace(asked, std::string(system_font_name(candidates.front())));
    };
    // Without glyphs of its own the font is replaced as a whole, so this is noted at once. A font
    // that has some is noted later, when a character is missing from it.
    if (!embedded && !build && !truetype)
        note_stand_in();

    const auto& ctm = ps.graphics.ctm;
    // The CTM without its offset: advances are distances, and the pen is already a device position
    // that includes the offset.
    const std::array<double, 6> linear{ctm[0], ctm[1], ctm[2], ctm[3], 0, 0};
    // From glyph space through the font matrix to user space, then to the device. With matrix
    // 0.001 scaled by 12 and a CTM that doubles, 500 units become 12 device units.
    const std::array<double, 6> glyph_to_device = multiply(font.matrix, linear);
    // Installed outlines come in thousandths of the em; a Type 42 font's glyph
    // space has one unit to the em.
    std::array<double, 6> outline_to_device = glyph_to_device;
    if (font.em_units)
        for (std::size_t i = 0; i < 4; ++i)
            outline_to_device[i] *= 0.001;
    // One sink gathers the outlines of the whole string, so finish_text can fill them in one go.
    GlyphOutlineSink sink;
    PsPoint pen = *start;
    ShiftReader take_shift{shifts ? &*shifts : nullptr};
    // A Metrics dictionary in the font sets the widths of the glyphs it names.
    const PsDictionary* metrics = nullptr;
    if (const PsValue* m = ps.arena.dict_find(font.dictionary, "Metrics"); m && m->kind == PsKind::dictionary)
        metrics = &ps.arena.dictionary(m->handle);
    // Gives the width in glyph space, or nothing when the glyph has no usable entry; the width of
    // the drawn glyph then stands.
    auto metric_width = [&](const std::string& name) -> std::optional<double> {
        if (!metrics || name.empty())
            return std::nullopt;
        // Looking the name up adds nothing to the arena; a name it does not know cannot be in
        // Metrics.
        const auto id = ps.arena.find_name(name);
        const auto it = id ? metrics->find(*id) : metrics->end();
        if (it == metrics->end())
            return std::nullopt;
        if (it->second.is_number())
            return it->second.as_double();
        // [wx], [sbx wx] or [sbx sby wx wy]
        if (it->second.kind == PsKind::array) {
            const auto& a = ps.arena.array(it->second.handle);
            // The place of wx: index 0 of [500], 1 of [20 500], 2 of [20 0 500 0]. For an empty
            // array the subtraction wraps, so the test for empty must stay ahead of a[at].
            const std::size_t at = a.size() == 4 ? 2 : a.size() - 1;
            if (!a.empty() && a.size() <= 4 && a[at].is_number())
                return a[at].as_double();
        }
        return std::nullopt;
    };
    // The font size along x in user space, for the advance of a missing space.
    const double font_size = std::hypot(font.matrix[0], font.matrix[1]) * (font.em_units ? 1.0 : 1000.0);

    for (const char byte : bytes) {
        const auto code = static_cast<unsigned char>(byte);
        std::string glyph_name;
        std::optional<char32_t> character;
        // The name finds glyphs in the font's own programs, and the character helps find_glyph in
        // installed fonts. Without an encoding the name stays empty and the character alone is
        // used.
        if (font.encoding) {
            glyph_name = (*font.encoding)[code];
            character = glyph_name_character(glyph_name);
        } else {
            character = code; // no encoding: the bytes are Latin-1 characters
        }
        PsPoint advance{0, 0};
        const SystemFont* used = nullptr;
        std::uint32_t glyph = 0;
        bool drawn = false;
        // Sources are tried in a fixed order: glyph procedure, TrueType program, Type 1 program,
        // installed fonts. drawn says that one of the font's own has supplied the glyph and its
        // advance.
        if (build) {
            // The sink is passed on only inside charpath. Append mode alone does not tell, because
            // painted composite text draws its characters in that mode too, and there a glyph
            // procedure has to paint.
            const auto width = run_glyph_procedure(ps, *build, build_kind == "BuildGlyph", font, code,
                                                   glyph_to_device, pen, mode == TextMode::measure,
                                                   mode == TextMode::append && ps.glyph_run.in_charpath ? &sink.path
                                                                                                        : nullptr);
            if (!width)
                return std::unexpected(width.error());
            // The procedure's width is in glyph space and may have a vertical part, so both
            // numbers are transformed.
            advance = to_device(glyph_to_device, (*width)[0], (*width)[1]);
            drawn = true;
        } else if (const auto tt = truetype ? truetype_glyph(ps, font.dictionary, truetype, glyph_name) : std::nullopt) {
            // A measurement needs no outline, since the advance is read from the font separately.
            if (mode != TextMode::measure) {
                sink.matrix = outline_to_device;
                sink.matrix[4] = pen.x;
                sink.matrix[5] = pen.y;
                draw_glyph(truetype, *tt, sink);
            }
            // Uses the matrix with the extra 0.001, because these advances come in thousandths of
            // the em like the outlines.
            advance = to_device(outline_to_device, glyph_advance(truetype, *tt), 0);
            drawn = true;
        } else if (embedded && !glyph_name.empty()) {
            // A name that the embedded font lacks is left undrawn here, so the installed fonts get
            // their turn below.
            if (const auto program = embedded->charstrings.find(glyph_name); program != embedded->charstrings.end()) {
                sink.matrix = glyph_to_device;
                sink.matrix[4] = pen.x;
                sink.matrix[5] = pen.y;
                // Marks where this glyph's outline begins in the shared sink.
                const std::size_t kept = sink.path.size();
                // The width is known only by running the glyph program, so measuring draws the
                // outline as well and then cuts the path back to the mark.
                if (const auto width = draw_type1_glyph(*embedded, program->second, sink)) {
                    if (mode == TextMode::measure)
                        sink.path.resize(kept);
                    advance = to_device(glyph_to_device, *width, 0);
                    drawn = true;
                }
            }
        }
        // The first candidate that has the glyph is taken, so the order of the list is the order
        // of preference. The list is empty for a glyph already drawn.
        for (const SystemFont* candidate : drawn ? std::vector<const SystemFont*>{} : candidates) {
            if (const auto g = find_glyph(candidate, glyph_name, character)) {
                used = candidate;
                glyph = *g;
                break;
            }
        }
        if (used && (embedded || truetype))
            note_stand_in(); // a character the embedded font lacks
        if (drawn) {
        } else if (used && mode == TextMode::measure) {
            // Installed fonts give advances in thousandths of the em, hence the outline matrix.
            advance = to_device(outline_to_device, glyph_advance(used, glyph), 0);
        } else if (used) {
            sink.matrix = outline_to_device;
            sink.matrix[4] = pen.x;
            sink.matrix[5] = pen.y;
            draw_glyph(used, glyph, sink);
            advance = to_device(outline_to_device, glyph_advance(used, glyph), 0);
        } else {
            // A space that no font supplies still moves the pen by a quarter of the size, 3 units
            // at size 12. Another missing glyph is counted and takes no room of its own.
            const bool space = character == U' ' || glyph_name == "space";
            if (space)
                advance = to_device(linear, font_size / 4, 0);
            else
                ++ps.missing_glyphs;
        }
        // Comes after all the glyph sources so that it overrides whichever gave the advance, and
        // before the shifts, which override it in turn. The width is in glyph space.
        if (const auto width = metric_width(glyph_name))
            advance = to_device(glyph_to_device, *width, 0);
        // The program's own displacement replaces the advance completely. It is in user space, so
        // the CTM's linear part alone applies.
        if (shifts) {
            const double dx = take_shift();
            // dx must be read before dy, because the reader moves on through the list with each
            // call.
            const double dy = shifts->pairs ? take_shift() : 0.0;
            advance = to_device(linear, dx, dy);
        }
        const bool marked = static_cast<int>(code) == spacing.code;
        // Added to the advance, not put in its place: with ax 2 and cx 5 for code 32, a space
        // gains 7 units and any other character 2.
        const PsPoint extra = to_device(linear, spacing.ax + (marked ? spacing.cx : 0.0),
                                        spacing.ay + (marked ? spacing.cy : 0.0));
        advance.x += extra.x;
        advance.y += extra.y;
        pen.x += advance.x;
        pen.y += advance.y;
        // Checked after each character, so a long string stops soon after the limit and does not
        // build its whole path first.
        if (sink.path.size() > kMaxPathElements)
            return std::unexpected(O::error(std::string(kTooLarge)));
    }

    // Glyphs from procedures have painted themselves, so an empty path then means there is nothing
    // left to fill.
    return finish_text(ps, sink.path, *start, pen, mode, !(build && sink.path.empty()));
}

// Declared ahead because show_composite_text calls it for each character while its definition
// calls show_composite_text. The default spacing adds no room.
std::expected<PsPoint, O> show_text(PsInterpreter& ps, const std::string& bytes, const std::optional<Displacements>& shifts,
                                    TextMode mode, const Spacing& spacing = {});

// The glyph index of a CID in a CIDFont of TrueType glyphs: its CIDMap is a
// number added to every CID, a string (or strings) of GDBytes-byte indexes, or
// a dictionary by CID; without one a CID is its glyph.
std::optional<std::uint32_t> cid_glyph(PsInterpreter& ps, Handle cid_font, std::uint32_t cid)
{
    const PsValue* map = ps.arena.dict_find(cid_font, "CIDMap");
    if (!map)
        return cid;
    // An offset of -10 turns CID 30 into glyph 20 and leaves CID 5 without a glyph, since the sum
    // is negative.
    if (map->kind == PsKind::integer)
        return map->integer + cid < 0 ? std::nullopt : std::optional<std::uint32_t>(static_cast<std::uint32_t>(map->integer + cid));
    if (map->kind == PsKind::dictionary) {
        // Dictionaries are indexed by NameId, so the CID has to be made a key in the same way as
        // an integer the program used.
        const auto key = ps.dictionary_key(PsValue::make_integer(cid));
        const auto& entries = ps.arena.dictionary(map->handle);
        const auto it = key ? entries.find(*key) : entries.end();
        if (it == entries.end() || it->second.kind != PsKind::integer || it->second.integer < 0)
            return std::nullopt;
        return static_cast<std::uint32_t>(it->second.integer);
    }
    const PsValue* bytes_each = ps.arena.dict_find(cid_font, "GDBytes");
    // Two bytes to an index unless GDBytes is an integer from 1 to 4.
    const std::size_t width = bytes_each && bytes_each->kind == PsKind::integer && bytes_each->integer >= 1 &&
                                      bytes_each->integer <= 4
                                  ? static_cast<std::size_t>(bytes_each->integer)
                                  : 2;
    // A byte offset: CID 3 with two-byte indexes starts at byte 6.
    std::size_t at = static_cast<std::size_t>(cid) * width;
    auto read = [&](std::string_view piece) -> std::optional<std::uint32_t> {
        // A CID whose index would run past the end of the map has no glyph.
        if (at + width > piece.size())
            return std::nullopt;
        std::uint32_t glyph = 0;
        // The high byte comes first: 01 2C gives 300.
        for (std::size_t k = 0; k < width; ++k)
            glyph = glyph << 8 | static_cast<unsigned char>(piece[at + k]);
        return glyph;
    };
    if (map->kind == PsKind::string)
        return read(ps.arena.string(map->handle));
    if (map->kind == PsKind::array) {
        // A long map split into strings: each holds whole entries.
        for (const PsValue& piece : ps.arena.array(map->handle)) {
            if (piece.kind != PsKind::string)
                return std::nullopt;
            // A leftover part of an entry at the end is not counted: 65535 bytes of two-byte
            // entries make 65534.
            const std::size_t size = ps.arena.string(piece.handle).size() / width * width;
            if (at < size)
                return read(ps.arena.string(piece.handle));
            // Makes the offset relative to the next string: byte 70000 after a first string of
            // 65534 is byte 4466 of the second.
            at -= size;
        }
    }
    // The CID lies past the last string, or the map is of a kind that cannot be read.
    return std::nullopt;
}

// A CIDFont of Type 1 glyph programs as its glyph data lays it out: a map
// from CID to font-dictionary number and program offset, and per font
// dictionary its subroutines and its matrix to the device.
struct Type1Programs {
    // A view that owns nothing: the string in the arena must stay in place and unchanged as long
    // as this record is used.
    std::string_view data; // the arena's copy of the font's glyph data
    // Where the CID map starts, then the widths of the two parts of an entry. With fd_bytes 0 the
    // entries name no font dictionary and number 0 is used.
    std::size_t map_offset = 0, fd_bytes = 1, gd_bytes = 2;
    std::uint32_t count = 0;
    // Runs parallel to to_device: the same index gives the subroutines and the matrix of one
    // FDArray entry.
    std::vector<std::shared_ptr<const Type1Glyphs>> dictionaries;
    std::vector<std::array<double, 6>> to_device;
};

// An entry of the wrong kind counts as missing and gives the default; an integer comes back as it
// is, so the caller has to check its range.
std::int64_t integer_entry(PsInterpreter& ps, Handle dict, std::string_view key, std::int64_t otherwise)
{
    const PsValue* v = ps.arena.dict_find(dict, key);
    return v && v->kind == PsKind::integer ? v->integer : otherwise;
}

// Reads a number with its high byte first: 01 00 gives 256. It checks no bounds, so the caller
// must make sure that all the bytes lie inside the data.
std::uint64_t read_number(std::string_view data, std::size_t at, std::size_t bytes)
{
    std::uint64_t v = 0;
    for (std::size_t k = 0; k < bytes; ++k)
        v = v << 8 | static_cast<unsigned char>(data[at + k]);
    return v;
}

// Falls back on the given matrix when the entry is missing, is not an array, or cannot be read as
// a matrix.
std::array<double, 6> font_matrix_of(PsInterpreter& ps, Handle dict, const std::array<double, 6>& otherwise)
{
    if (const PsValue* fm = ps.arena.dict_find(dict, "FontMatrix"); fm && fm->kind == PsKind::array)
        if (auto m = ps.matrix_from_array(ps.arena.array(fm->handle)))
            return *m;
    return otherwise;
}

// Gathers what draw_cid_type1_glyph needs from the CIDFont's dictionary. The composite font's
// matrix and the CTM's linear part are multiplied in, so the result holds for one size and one
// CTM; only the subroutines are kept between calls.
std::expected<std::shared_ptr<const Type1Programs>, O> type1_programs(PsInterpreter& ps, Handle cid_font,
                                                                     const std::array<double, 6>& composite,
                                                                     const std::array<double, 6>& linear)
{
    const PsValue* data = ps.arena.dict_find(cid_font, ".GlyphData");
    const PsValue* fds = ps.arena.dict_find(cid_font, "FDArray");
    if (!data || data->kind != PsKind::string || !fds || fds->kind != PsKind::array)
        return std::unexpected(O::error("a CIDFont of Type 1 glyph programs without its glyph data or FDArray"));
    auto out = std::make_shared<Type1Programs>();
    out->data = ps.arena.string(data->handle);
    // A negative offset is raised to 0 before the cast, which would turn it into a huge one.
    out->map_offset = static_cast<std::size_t>(std::max<std::int64_t>(0, integer_entry(ps, cid_font, "CIDMapOffset", 0)));
    // Clamped so that an entry's number fits read_number and the size of an entry stays small. 0
    // is allowed here, but an offset needs at least one byte.
    out->fd_bytes = static_cast<std::size_t>(std::clamp<std::int64_t>(integer_entry(ps, cid_font, "FDBytes", 1), 0, 4));
    out->gd_bytes = static_cast<std::size_t>(std::clamp<std::int64_t>(integer_entry(ps, cid_font, "GDBytes", 2), 1, 4));
    // At most 16777216 CIDs, so the map offsets worked out from a CID stay far from overflowing.
    out->count = static_cast<std::uint32_t>(std::clamp<std::int64_t>(integer_entry(ps, cid_font, "CIDCount", 0), 0, 1 << 24));
    const std::array<double, 6> cid_matrix = font_matrix_of(ps, cid_font, {0.001, 0, 0, 0.001, 0, 0});
    for (const PsValue& fd : std::vector<PsValue>(ps.arena.array(fds->handle))) {
        const Handle dict = fd.kind == PsKind::font ? ps.arena.font(fd.handle).dictionary : fd.handle;
        if (fd.kind != PsKind::font && fd.kind != PsKind::dictionary)
            return std::unexpected(O::error("a CIDFont's FDArray holds something other than a font dictionary"));
        // Read once per font dictionary: text shows again and again in one font.
        if (const auto known = ps.type1_glyphs.find(dict); known != ps.type1_glyphs.end()) {
            // Found under the font dictionary's own handle, in the same table that op_eexec keys
            // by CharStrings handles.
            out->dictionaries.push_back(known->second);
            // Worked out again even for known subroutines, as it depends on the size and the CTM.
            // The order is font dictionary, CIDFont, composite font, device. The first defaults to
            // the identity, so the usual 0.001 of the CIDFont is not applied twice.
            out->to_device.push_back(multiply(multiply(multiply(font_matrix_of(ps, dict, {1, 0, 0, 1, 0, 0}), cid_matrix), composite), linear));
            continue;
        }
        auto glyphs = std::make_shared<Type1Glyphs>();
        if (const PsValue* priv = ps.arena.dict_find(dict, "Private"); priv && priv->kind == PsKind::dictionary) {
            // Taken as 4 when the entry is missing, and held between -1 and 16.
            glyphs->len_iv = static_cast<int>(std::clamp<std::int64_t>(integer_entry(ps, priv->handle, "lenIV", 4), -1, 16));
            // The defaults describe a font without subroutines, so the test below skips the map
            // when these entries are absent.
            const auto subr_map = integer_entry(ps, priv->handle, "SubrMapOffset", -1);
            const auto subr_count = integer_entry(ps, priv->handle, "SubrCount", 0);
            const auto sd_bytes = integer_entry(ps, priv->handle, "SDBytes", 0);
            if (subr_map >= 0 && subr_count > 0 && sd_bytes >= 1 && sd_bytes <= 4) {
                const auto step = static_cast<std::size_t>(sd_bytes);
                const auto first = static_cast<std::size_t>(subr_map);
                std::size_t total = 0;
                // Subroutine i runs from offset i to offset i + 1, so the map holds one offset
                // more than there are subroutines.
                for (std::size_t i = 0; i < static_cast<std::size_t>(subr_count); ++i) {
                    const std::size_t at = first + i * step;
                    // Both offsets must lie inside the data. With a step of 2 and the map at 100,
                    // subroutine 3 reads bytes 106 to 109.
                    if (at + 2 * step > out->data.size())
                        return std::unexpected(O::error("a CIDFont's subroutine map runs past its glyph data"));
                    const std::uint64_t from = read_number(out->data, at, step), to = read_number(out->data, at + step, step);
                    // If the offsets are out of order this difference wraps. The test below
                    // catches that before the sum or the range is used.
                    total += to - from;
                    // Subroutines that overlap would copy the data many times over.
                    if (to < from || to > out->data.size() || total > out->data.size())
                        return std::unexpected(O::error("a CIDFont's subroutine lies outside its glyph data"));
                    // Copied out of the glyph data, so a cached entry does not depend on the
                    // arena's string.
                    glyphs->subrs.emplace_back(out->data.substr(from, to - from));
                }
                ps.arena.note_bytes(total);
            }
        }
        // Stored even when there are no subroutines, so the Private dictionary is not read again
        // for each string shown.
        ps.type1_glyphs.insert_or_assign(dict, glyphs);
        out->dictionaries.push_back(std::move(glyphs));
        out->to_device.push_back(multiply(multiply(multiply(font_matrix_of(ps, dict, {1, 0, 0, 1, 0, 0}), cid_matrix), composite), linear));
    }
    // A map entry names a font dictionary by number, so at least one has to exist for any glyph to
    // be drawn.
    if (out->dictionaries.empty())
        return std::unexpected(O::error("a CIDFont's FDArray is empty"));
    return out;
}

// Draws (or only measures) one CID of a CIDFont of Type 1 glyph programs at the
// pen; gives the advance on the device, or nothing when the CID has no glyph.
std::optional<PsPoint> draw_cid_type1_glyph(const Type1Programs& font, std::uint32_t cid, PsPoint pen, bool measure,
                                            GlyphOutlineSink& sink)
{
    // CIDs start at 0, so the count itself is already past the last one.
    if (cid >= font.count)
        return std::nullopt;
    const std::size_t entry = font.fd_bytes + font.gd_bytes;
    // Entries lie end to end in CID order. With one and two bytes to the parts and the map at 0,
    // CID 10 is at byte 30: its dictionary number at 30, its start at 31 and its end, taken from
    // the next entry, at 34.
    const std::size_t at = font.map_offset + static_cast<std::size_t>(cid) * entry;
    // Two entries must fit, because a program ends where the next entry's program begins.
    if (at + 2 * entry > font.data.size())
        return std::nullopt;
    const std::uint64_t fd = font.fd_bytes ? read_number(font.data, at, font.fd_bytes) : 0;
    const std::uint64_t from = read_number(font.data, at + font.fd_bytes, font.gd_bytes);
    const std::uint64_t to = read_number(font.data, at + entry + font.fd_bytes, font.gd_bytes);
    // An empty range is how the map says that a CID has no glyph, so it is not treated as an
    // error.
    if (fd >= font.dictionaries.size() || to <= from || to > font.data.size())
        return std::nullopt;
    // Chosen by font dictionary, since glyphs of one CIDFont may be drawn at different scales.
    const std::array<double, 6>& m = font.to_device[fd];
    sink.matrix = m;
    sink.matrix[4] = pen.x;
    sink.matrix[5] = pen.y;
    const std::size_t kept = sink.path.size();
    // Runs for a measurement as well, because the width comes from the glyph program.
    const auto width = draw_type1_glyph(*font.dictionaries[fd], font.data.substr(from, to - from), sink);
    // Takes the outline out again when it is not wanted, and also when the program failed part of
    // the way.
    if (measure || !width)
        sink.path.resize(kept);
    if (!width)
        return std::nullopt;
    return to_device(m, *width, 0);
}

// Text in a CID-keyed font (FontType 0 with a CMap): each code is read through
// the CMap into a CID and drawn by the CIDFont it selects from the CIDFont's
// own TrueType outlines, with their advances unless the text gives its own.
std::expected<PsPoint, O> show_cid_text(PsInterpreter& ps, const PsFont& font, const std::string& bytes,
                                        const std::optional<Displacements>& shifts, TextMode mode,
                                        const Spacing& spacing)
{
    const PsValue* cmap = ps.arena.dict_find(font.dictionary, "CMap");
    const PsValue* descendants = ps.arena.dict_find(font.dictionary, "FDepVector");
    if (!cmap || cmap->kind != PsKind::dictionary || !descendants || descendants->kind != PsKind::array)
        return std::unexpected(O::error("a CID-keyed font without its CMap or FDepVector"));
    // Either the font or its CMap can ask for vertical writing. It is refused before anything is
    // drawn, as the code below advances with horizontal widths.
    for (const Handle d : {font.dictionary, cmap->handle})
        if (const PsValue* w = ps.arena.dict_find(d, "WMode"); w && w->kind == PsKind::integer && w->integer == 1)
            return std::unexpected(O::error("vertical text in a CID-keyed font"));
    const auto start = text_start(ps, mode);
    if (!start)
        return std::unexpected(start.error());

    // One CIDFont as this string needs it, with its matrices worked out. Either type1 is set, or
    // program and outline_to_device are; the drawing loop tests type1 to tell which.
    struct Descendant {
        Handle dictionary = 0;
        const SystemFont* program = nullptr;    // TrueType outlines (CIDFontType 2)
        std::array<double, 6> outline_to_device{};
        std::shared_ptr<const Type1Programs> type1; // Type 1 glyph programs (CIDFontType 0)
    };
    // Kept for one call only, because the matrices depend on the current size and CTM. A std::map
    // does not move its entries, so the pointers given out below stay valid while more fonts are
    // added.
    std::map<std::int64_t, Descendant> used;
    const auto& ctm = ps.graphics.ctm;
    const std::array<double, 6> linear{ctm[0], ctm[1], ctm[2], ctm[3], 0, 0};
    // Prepares a descendant the first time a character selects it, so a broken font that the text
    // does not use causes no error.
    auto descendant = [&](std::int64_t index) -> std::expected<const Descendant*, O> {
        if (const auto it = used.find(index); it != used.end())
            return &it->second;
        const auto& fonts = ps.arena.array(descendants->handle);
        // The index comes from the CMap, so it is checked against the array before it is used.
        if (index < 0 || index >= static_cast<std::int64_t>(fonts.size()))
            return std::unexpected(O::error("a CID-keyed font's FDepVector lacks a font the text uses"));
        const PsValue d = fonts[static_cast<std::size_t>(index)];
        const Handle dictionary = d.kind == PsKind::font ? ps.arena.font(d.handle).dictionary : d.handle;
        if (d.kind != PsKind::font && d.kind != PsKind::dictionary)
            return std::unexpected(O::error("a CID-keyed font's FDepVector holds something other than a CIDFont"));
        const PsValue* type = ps.arena.dict_find(dictionary, "CIDFontType");
        if (!type || type->kind != PsKind::integer)
            return std::unexpected(O::error("a CID-keyed font's descendant is not a CIDFont"));
        // 0 means Type 1 glyph programs and 2 TrueType outlines; other types are refused by
        // number.
        if (type->integer != 2 && type->integer != 0)
            return std::unexpected(O::error("text in a CIDFont of type " + std::to_string(type->integer)));
        Descendant made;
        made.dictionary = dictionary;
        if (type->integer == 0) {
            auto programs = type1_programs(ps, dictionary, font.matrix, linear);
            if (!programs)
                return std::unexpected(programs.error());
            made.type1 = std::move(*programs);
            return &used.emplace(index, std::move(made)).first->second;
        }
        // Null when there is no sfnts array. A program without glyphs is refused as well, since it
        // could only show gaps.
        made.program = truetype_program(ps, dictionary);
        if (!made.program || glyph_count(made.program) == 0)
            return std::unexpected(O::error("a CIDFont of TrueType glyphs without a readable sfnts program"));
        // The identity when the CIDFont gives no readable matrix, as its space already has one
        // unit to the em.
        std::array<double, 6> matrix{1, 0, 0, 1, 0, 0};
        if (const PsValue* fm = ps.arena.dict_find(dictionary, "FontMatrix"); fm && fm->kind == PsKind::array)
            if (auto m = ps.matrix_from_array(ps.arena.array(fm->handle)))
                matrix = *m;
        // TrueType outlines come in thousandths of the em; the CIDFont's space has one unit to the em.
        made.outline_to_device = multiply(multiply(matrix, font.matrix), linear);
        for (std::size_t i = 0; i < 4; ++i)
            made.outline_to_device[i] *= 0.001;
        return &used.emplace(index, made).first->second;
    };

    GlyphOutlineSink sink;
    PsPoint pen = *start;
    ShiftReader take_shift{shifts ? &*shifts : nullptr};
    // The CMap decides how many bytes make a code. Each result carries the code, its CID and the
    // index of its descendant font.
    for (const CidCharacter& c : read_cid_codes(ps, cmap->handle, bytes)) {
        const auto leaf = descendant(c.font);
        if (!leaf)
            return std::unexpected(leaf.error());
        const Descendant& d = **leaf;
        PsPoint advance{0, 0};
        if (d.type1) {
            // A CID without a glyph is counted and takes no room of its own; the shifts and
            // spacing below still move the pen.
            const auto drawn = draw_cid_type1_glyph(*d.type1, c.cid, pen, mode == TextMode::measure, sink);
            if (drawn)
                advance = *drawn;
            else
                ++ps.missing_glyphs;
        } else if (const auto glyph = cid_glyph(ps, d.dictionary, c.cid); glyph && *glyph < glyph_count(d.program)) {
            // Only the advance matters to a measurement, so the outline is left out of the sink.
            if (mode != TextMode::measure) {
                sink.matrix = d.outline_to_device;
                sink.matrix[4] = pen.x;
                sink.matrix[5] = pen.y;
                draw_glyph(d.program, *glyph, sink);
            }
            advance = to_device(d.outline_to_device, glyph_advance(d.program, *glyph), 0);
        } else {
            ++ps.missing_glyphs;
        }
        // Given displacements replace the advance, whether the glyph was found or not, so later
        // characters keep the places the program chose.
        if (shifts) {
            const double dx = take_shift();
            const double dy = shifts->pairs ? take_shift() : 0.0;
            advance = to_device(linear, dx, dy);
        }
        // The whole code is compared, however many bytes it took: a two-byte code 00 20 counts as
        // 32.
        const bool marked = static_cast<int>(c.code) == spacing.code;
        const PsPoint extra = to_device(linear, spacing.ax + (marked ? spacing.cx : 0.0),
                                        spacing.ay + (marked ? spacing.cy : 0.0));
        pen.x += advance.x + extra.x;
        pen.y += advance.y + extra.y;
        if (sink.path.size() > kMaxPathElements)
            return std::unexpected(O::error(std::string(kTooLarge)));
    }
    // Text of spaces or missing glyphs gives no outlines, so there is no fill, but the pen still
    // moves.
    return finish_text(ps, sink.path, *start, pen, mode, !sink.path.empty());
}

// Text in a composite font (FontType 0) whose codes are two bytes: the first
// picks a descendant font through the font's Encoding, the second is the code in
// it. Each character is drawn by its descendant, scaled by the composite's matrix.
std::expected<PsPoint, O> show_composite_text(PsInterpreter& ps, const PsFont& font, const std::string& bytes,
                                              const std::optional<Displacements>& shifts, TextMode mode,
                                              const Spacing& spacing)
{
    const PsValue* map = ps.arena.dict_find(font.dictionary, "FMapType");
    const PsValue* encoding = ps.arena.dict_find(font.dictionary, "Encoding");
    const PsValue* descendants = ps.arena.dict_find(font.dictionary, "FDepVector");
    // A CMap entry is enough by itself, even when the mapping type says something else or is
    // missing.
    if (ps.arena.dict_find(font.dictionary, "CMap") || (map && map->kind == PsKind::integer && map->integer == 9))
        return show_cid_text(ps, font, bytes, shifts, mode, spacing);
    if (!map || map->kind != PsKind::integer || map->integer != 2)
        return std::unexpected(O::error("text in a composite font of mapping type " +
                                        (map && map->kind == PsKind::integer ? std::to_string(map->integer)
                                                                             : std::string("(none)"))));
    if (!encoding || encoding->kind != PsKind::array || !descendants || descendants->kind != PsKind::array)
        return std::unexpected(O::error("a composite font without its Encoding or FDepVector"));
    // Checked before the path or the font is touched, as a half character could not be drawn.
    if (bytes.size() % 2 != 0)
        return std::unexpected(O::error("text in a composite font has an odd number of bytes"));
    const auto start = text_start(ps, mode);
    if (!start)
        return std::unexpected(start.error());

    // The loop below makes each descendant the current font, so the composite's own handle is kept
    // to be put back.
    const Handle composite = *ps.graphics.font;
    // Painted text is gathered first and filled once, as text in one font is.
    PsPath kept;
    // The program's path is set aside while the characters append their outlines to a fresh one.
    if (mode == TextMode::paint) {
        kept = std::move(ps.graphics.path);
        ps.graphics.path = PsPath{};
        // Gives the first character a current point to start from; text_start would refuse an
        // empty path.
        ps.graphics.path.push_back({PsPathElement::Type::move, start->x, start->y});
    }
    // From here on a return must go through this, with success or failure, as it puts back the
    // font and, for painted text, the path.
    auto finish = [&](std::expected<PsPoint, O> outcome) -> std::expected<PsPoint, O> {
        ps.graphics.font = composite;
        if (mode == TextMode::paint) {
            PsPath gathered = std::move(ps.graphics.path);
            // Each character leaves a move behind it, so a path that is not empty can still hold
            // nothing to fill.
            const bool inked = std::any_of(gathered.begin(), gathered.end(), [](const PsPathElement& e) {
                return e.type != PsPathElement::Type::move;
            });
            if (outcome && inked) {
                ps.graphics.path = std::move(gathered);
                if (auto filled = fill_path(ps, PsFillRule::nonzero); !filled)
                    outcome = std::unexpected(O::error(filled.error().message));
            }
            // The program's path returns even after an error. Only successful text moves its
            // current point, by the whole travel.
            ps.graphics.path = std::move(kept);
            if (outcome)
                ps.graphics.path.push_back({PsPathElement::Type::move, start->x + outcome->x, start->y + outcome->y});
        }
        return outcome;
    };

    std::map<std::int64_t, Handle> leaves; // descendant fonts by their index, scaled
    // Painting becomes appending for the characters, which collects their outlines for the one
    // fill at the end; measuring stays measuring.
    const TextMode leaf_mode = mode == TextMode::paint ? TextMode::append : mode;
    const std::size_t shifts_per_character = shifts && shifts->pairs ? 2 : 1;
    PsPoint travel{0, 0};
    // Takes a pair at a time. For the bytes 01 41, entry 1 of the Encoding gives the descendant's
    // index and 41 is shown as a one-byte string in it.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        // Fetched again for each character, since drawing the last one may have run a procedure
        // that changed the arena.
        const auto& map_entries = ps.arena.array(encoding->handle);
        const auto first = static_cast<unsigned char>(bytes[i]);
        if (first >= map_entries.size() || map_entries[first].kind != PsKind::integer)
            return finish(std::unexpected(O::error("a composite font's Encoding lacks an entry the text uses")));
        const std::int64_t index = map_entries[first].integer;
        auto leaf = leaves.find(index);
        // A descendant is looked up and scaled once per string; later characters reuse the font
        // made for it.
        if (leaf == leaves.end()) {
            const auto& fonts = ps.arena.array(descendants->handle);
            if (index < 0 || index >= static_cast<std::int64_t>(fonts.size()) ||
                (fonts[static_cast<std::size_t>(index)].kind != PsKind::font &&
                 fonts[static_cast<std::size_t>(index)].kind != PsKind::dictionary))
                return finish(std::unexpected(O::error("a composite font's FDepVector lacks a font the text uses")));
            const PsValue d = fonts[static_cast<std::size_t>(index)];
            // A descendant may be a font or a bare dictionary, which is first made into a font.
            // The record is copied, so the scaling leaves the descendant itself unchanged.
            PsFont made = ps.arena.font(d.kind == PsKind::font ? d.handle : ps.font_from_dictionary(d.handle, ""));
            // The descendant's own matrix comes first and the composite's after it, so scaling the
            // composite scales each part.
            made.matrix = multiply(made.matrix, font.matrix);
            leaf = leaves.emplace(index, ps.arena.new_font(std::move(made))).first;
        }
        // Catches a font that lists itself directly. Longer loops through other composite fonts
        // run into the nesting limit in show_text.
        if (ps.arena.font(leaf->second).dictionary == font.dictionary)
            return finish(std::unexpected(O::error("a composite font contains itself")));
        ps.graphics.font = leaf->second;
        std::optional<Displacements> own;
        if (shifts) {
            own = Displacements{{}, shifts->pairs};
            // Finds this character's share of the displacements: with pairs, byte 4 starts
            // character 2, whose values are at 4 and 5.
            const std::size_t at = i / 2 * shifts_per_character;
            // Stops at the end of the list. What is missing is read as 0 by ShiftReader, as in
            // text of a single font.
            for (std::size_t k = at; k < at + shifts_per_character && k < shifts->values.size(); ++k)
                own->values.push_back(shifts->values[k]);
        }
        // Goes back through show_text and not straight to show_simple_text, so a descendant can
        // itself be a composite font.
        auto moved = show_text(ps, std::string(1, bytes[i + 1]), own, leaf_mode, spacing);
        if (!moved)
            return finish(std::move(moved));
        // In measure mode each character starts from the same point, so the total has to be summed
        // here and cannot be read from the pen.
        travel.x += moved->x;
        travel.y += moved->y;
    }
    return finish(travel);
}

std::expected<PsPoint, O> show_text(PsInterpreter& ps, const std::string& bytes, const std::optional<Displacements>& shifts,
                                    TextMode mode, const Spacing& spacing)
{
    if (ps.graphics.font) {
        // A copy, because showing the text can add fonts to the arena while this one is still in
        // use.
        const PsFont font = ps.arena.font(*ps.graphics.font);
        const PsValue* type = ps.arena.dict_find(font.dictionary, "FontType");
        if (type && type->kind == PsKind::integer && type->integer == 0) {
            // The same counter as for glyph procedures, so a mix of both nested in one another is
            // bounded too.
            if (ps.glyph_run.depth >= kMaxGlyphNesting)
                return std::unexpected(O::error("composite fonts nest too deeply"));
            // Raised and lowered around a single call with no return between, which keeps the
            // count right when the text fails.
            ++ps.glyph_run.depth;
            auto travel = show_composite_text(ps, font, bytes, shifts, mode, spacing);
            --ps.glyph_run.depth;
            return travel;
        }
    }
    // Text without a current font also comes here, and the error is raised there.
    return show_simple_text(ps, bytes, shifts, mode, spacing);
}

O op_show(PsInterpreter& ps)
{
    const PsValue s = PS_TRY(ps.pop_operand());
    if (s.kind != PsKind::string)
        return O::error("show needs a string");
    // No displacements and the default spacing, so the glyphs' own widths alone move the pen.
    if (auto shown = show_text(ps, ps.arena.string(s.handle), std::nullopt, TextMode::paint); !shown)
        return shown.error();
    return O::ok();
}

O shifted_show(PsInterpreter& ps, bool pairs, const char* message)
{
    // The array of numbers is on top of the string, so it is popped first. With pairs it is read
    // as dx dy dx dy, otherwise as dx alone.
    Displacements shifts{PS_TRY(ps.pop_number_array()), pairs};
    const PsValue s = PS_TRY(ps.pop_operand());
    if (s.kind != PsKind::string)
        return O::error(message);
    if (auto shown = show_text(ps, ps.arena.string(s.handle), shifts, TextMode::paint); !shown)
        return shown.error();
    return O::ok();
}

// ashow, widthshow and awidthshow: the widths of the characters with room added.
O spaced_show(PsInterpreter& ps, bool every, bool one, const char* message)
{
    // The string is on top for all three operators; the numbers under it come off in reverse, ay
    // before ax and cy before cx. awidthshow has them as cx cy code ax ay string, so the first
    // block must run before the second.
    const PsValue s = PS_TRY(ps.pop_operand());
    Spacing spacing;
    if (every) {
        spacing.ay = PS_TRY(ps.pop_number());
        spacing.ax = PS_TRY(ps.pop_number());
    }
    if (one) {
        const std::int64_t code = PS_TRY(ps.pop_integer());
        // Keeps the low byte, so 288 means 32. The result lies in 0 to 255 and cannot be mistaken
        // for the -1 that stands for no code.
        spacing.code = static_cast<int>(code & 0xFF);
        spacing.cy = PS_TRY(ps.pop_number());
        spacing.cx = PS_TRY(ps.pop_number());
    }
    if (s.kind != PsKind::string)
        return O::error(message);
    if (auto shown = show_text(ps, ps.arena.string(s.handle), std::nullopt, TextMode::paint, spacing); !shown)
        return shown.error();
    return O::ok();
}

O op_ashow(PsInterpreter& ps) { return spaced_show(ps, true, false, "ashow needs a string"); }
O op_widthshow(PsInterpreter& ps) { return spaced_show(ps, false, true, "widthshow needs a string"); }
O op_awidthshow(PsInterpreter& ps) { return spaced_show(ps, true, true, "awidthshow needs a string"); }

O op_stringwidth(PsInterpreter& ps)
{
    const PsValue s = PS_TRY(ps.pop_operand());
    if (s.kind != PsKind::string)
        return O::error("stringwidth needs a string");
    // Measuring needs no current point and leaves the path and the page as they were.
    const auto measured = show_text(ps, ps.arena.string(s.handle), std::nullopt, TextMode::measure);
    if (!measured)
        return measured.error();
    const PsPoint travel = *measured;
    // Back to user space through the inverse of the CTM's linear part.
    const auto& m = ps.graphics.ctm;
    const double det = m[0] * m[3] - m[1] * m[2];
    // The travel is divided by this below. A CTM that flattens everything to a line or a point has
    // no inverse, so there is no width to give.
    if (std::abs(det) < 1e-12)
        return O::error("singular matrix");
    // Solves for the user-space vector that the CTM turns into the travel. With a CTM that
    // doubles, a travel of 10 across gives a determinant of 4 and a width of 10 * 2 / 4 = 5.
    ps.push(PsValue::make_real((travel.x * m[3] - travel.y * m[2]) / det));
    ps.push(PsValue::make_real((travel.y * m[0] - travel.x * m[1]) / det));
    return O::ok();
}

O op_xshow(PsInterpreter& ps) { return shifted_show(ps, false, "xshow needs a string"); }
O op_xyshow(PsInterpreter& ps) { return shifted_show(ps, true, "xyshow needs a string"); }

O op_yshow(PsInterpreter& ps)
{
    // Each number moves the pen up: the pairs of xyshow with no move across.
    Displacements shifts{{}, true};
    // [3 4] becomes 0 3 0 4, so the first character moves the pen up 3 and the second up 4,
    // neither of them across.
    for (double dy : PS_TRY(ps.pop_number_array()))
        shifts.values.insert(shifts.values.end(), {0.0, dy});
    const PsValue s = PS_TRY(ps.pop_operand());
    if (s.kind != PsKind::string)
        return O::error("yshow needs a string");
    if (auto shown = show_text(ps, ps.arena.string(s.handle), shifts, TextMode::paint); !shown)
        return shown.error();
    return O::ok();
}

// Answers false without a current font, which leaves the error to the text code.
bool composite_font(PsInterpreter& ps)
{
    if (!ps.graphics.font)
        return false;
    const PsValue* type = ps.arena.dict_find(ps.arena.font(*ps.graphics.font).dictionary, "FontType");
    return type && type->kind == PsKind::integer && type->integer == 0;
}

// proc string kshow: each character shown, and between two of them the procedure
// run with their codes (it may move the pen, to kern the pair).
O op_kshow(PsInterpreter& ps)
{
    // The string is on top with the procedure under it, and both are popped before either is
    // checked.
    const PsValue s = PS_TRY(ps.pop_operand());
    const PsValue proc = PS_TRY(ps.pop_operand());
    if (s.kind != PsKind::string || !proc.is_procedure())
        return O::error("kshow needs a procedure and a string");
    if (composite_font(ps))
        return O::error("kshow in a composite font");
    // A copy, so a procedure that writes to the string does not change the characters still to
    // come.
    const std::string bytes(ps.arena.string(s.handle));
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Each character starts at the current point, which the last one left and the procedure
        // may have moved; this is how the kerning takes effect.
        if (auto shown = show_text(ps, bytes.substr(i, 1), std::nullopt, TextMode::paint); !shown)
            return shown.error();
        // The procedure runs between characters and not after the last: (abc) shows a, runs with
        // 97 98, shows b, runs with 98 99, shows c. An empty string does neither.
        if (i + 1 == bytes.size())
            break;
        ps.push(PsValue::make_integer(static_cast<unsigned char>(bytes[i])));
        ps.push(PsValue::make_integer(static_cast<unsigned char>(bytes[i + 1])));
        // An outcome other than continue, such as an exit or an error, ends the text at once and
        // is handed up unchanged.
        if (O ran = ps.run_procedure(proc); !ran.is_continue())
            return ran;
    }
    return O::ok();
}

// proc string cshow: for each character its code and width in user space, and the
// procedure, which does the drawing (nothing is shown by cshow itself).
O op_cshow(PsInterpreter& ps)
{
    const PsValue s = PS_TRY(ps.pop_operand());
    const PsValue proc = PS_TRY(ps.pop_operand());
    if (s.kind != PsKind::string || !proc.is_procedure())
        return O::error("cshow needs a procedure and a string");
    if (composite_font(ps))
        return O::error("cshow in a composite font");
    const std::string bytes(ps.arena.string(s.handle));
    for (const char byte : bytes) {
        // Measured one at a time just before its procedure runs, so a font change made by the last
        // procedure counts.
        const auto measured = show_text(ps, std::string(1, byte), std::nullopt, TextMode::measure);
        if (!measured)
            return measured.error();
        // Read again for each character, since the procedure may have changed the CTM.
        const auto& m = ps.graphics.ctm;
        const double det = m[0] * m[3] - m[1] * m[2];
        if (std::abs(det) < 1e-12)
            return O::error("singular matrix");
        // Pushed in the order code, wx, wy, so the procedure finds wy on top.
        ps.push(PsValue::make_integer(static_cast<unsigned char>(byte)));
        ps.push(PsValue::make_real((measured->x * m[3] - measured->y * m[2]) / det));
        ps.push(PsValue::make_real((measured->y * m[0] - measured->x * m[1]) / det));
        if (O ran = ps.run_procedure(proc); !ran.is_continue())
            return ran;
    }
    return O::ok();
}

// name glyphshow: the glyph of that name in the current font, whatever its
// encoding: shown as the one code of a copy of the font that encodes it.
O op_glyphshow(PsInterpreter& ps)
{
    const PsValue name = PS_TRY(ps.pop_operand());
    if (name.kind != PsKind::name && name.kind != PsKind::string)
        return O::error("glyphshow needs a glyph name");
    if (!ps.graphics.font)
        return O::error("text without a font");
    if (composite_font(ps))
        return O::error("glyphshow in a composite font");
    // A value that gives no key text is shown as .notdef.
    const std::string glyph = ps.dictionary_key_text(name).value_or(".notdef");
    const Handle original = *ps.graphics.font;
    // The record is copied but its dictionary is shared with the original font. That is why the
    // Encoding changed below has to be put back afterwards.
    PsFont copy = ps.arena.font(original);
    std::vector<std::string> names(256, ".notdef");
    // Only code 0 is given the wanted glyph; the text shown below is the single byte 0.
    names[0] = glyph;
    copy.encoding = std::move(names);
    // Fonts drawn by procedures look their glyph names up in the dictionary's own
    // Encoding, which is given the one name while the glyph is drawn.
    const NameId encoding_key = ps.arena.intern("Encoding");
    const PsValue* had = ps.arena.dict_find(copy.dictionary, "Encoding");
    // The value is copied out because the entry that had points to is about to be overwritten.
    // Empty means that there was no Encoding at all.
    const std::optional<PsValue> kept = had ? std::optional<PsValue>(*had) : std::nullopt;
    std::vector<PsValue> one(256, ps.new_name_value(".notdef", false));
    one[0] = ps.new_name_value(glyph, false);
    ps.arena.dict_set(copy.dictionary, encoding_key, PsValue::make_array(ps.arena.new_array(std::move(one)), false));
    // Noted here because copy is moved into the arena on the next line, and the dictionary is
    // still needed for the clean-up.
    const Handle dictionary = copy.dictionary;
    ps.graphics.font = ps.arena.new_font(std::move(copy));
    auto shown = show_text(ps, std::string(1, '\0'), std::nullopt, TextMode::paint);
    // Font and Encoding are put back before the result is examined, so a glyph that fails leaves
    // no trace in them.
    ps.graphics.font = original;
    // Restores the old entry, or removes the new one when there was none, so a program cannot find
    // an Encoding it did not put there.
    if (kept)
        ps.arena.dict_set(dictionary, encoding_key, *kept);
    else
        ps.arena.dict_erase(dictionary, encoding_key);
    if (!shown)
        return shown.error();
    return O::ok();
}

O op_charpath(PsInterpreter& ps)
{
    // The boolean has to be there but its value makes no difference.
    PS_TRY(ps.pop_boolean());
    const PsValue s = PS_TRY(ps.pop_operand());
    if (s.kind != PsKind::string)
        return O::error("charpath needs a string");
    // Tells the text code that outlines are wanted as a path, so glyph procedures hand theirs over
    // as well. The former value is kept for a charpath inside another and put back even when the
    // text fails.
    const bool outer = std::exchange(ps.glyph_run.in_charpath, true);
    auto shown = show_text(ps, ps.arena.string(s.handle), std::nullopt, TextMode::append);
    ps.glyph_run.in_charpath = outer;
    if (!shown)
        return shown.error();
    return O::ok();
}

// `(Binary) n StartData` or `(Hex) n StartData`, inside a CIDFont of Type 1
// glyph programs being defined: the n bytes of its CID map, subroutines and
// glyph programs follow in the program text. They are kept in the font, which
// is then defined as a CIDFont resource, closing its dictionary and the CIDInit
// procedure set as the font file expects.
O op_startdata(PsInterpreter& ps)
{
    const std::int64_t length = PS_TRY(ps.pop_integer());
    const PsValue form = PS_TRY(ps.pop_operand());
    // The length must not be negative, as it is cast to an unsigned size further down.
    if (form.kind != PsKind::string || length < 0)
        return O::error("StartData needs (Binary) or (Hex) and a byte count");
    const std::string_view kind = ps.arena.string(form.handle);
    if (kind != "Binary" && kind != "Hex")
        return O::error("StartData needs (Binary) or (Hex) and a byte count");
    const std::string_view text = ps.program;
    std::size_t at = std::min(ps.position, text.size());
    // Right after the operator's own token one white-space character separates it from the data,
    // with CR LF counted as one. Skipping more would eat binary data that happens to look like a
    // space.
    if (at == ps.token_end && at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t'))
        at += (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n') ? 2 : 1;
    std::string data;
    const auto want = static_cast<std::size_t>(length);
    if (kind == "Binary") {
        // at does not exceed the size, so the subtraction cannot wrap, and a length too large for
        // the text is refused before any copying.
        if (text.size() - at < want)
            return O::error("a CIDFont's glyph data ends early");
        data.assign(text.substr(at, want));
        at += want;
    } else {
        data.reserve(want);
        int high = -1;
        // Counts finished bytes and not digits, so n bytes take 2n hex digits and whatever
        // separates them.
        for (; at < text.size() && data.size() < want; ++at) {
            const char c = text[at];
            int v = -1;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (c >= 'a' && c <= 'f')
                v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                v = c - 'A' + 10;
            else if (c == '>')
                break;
            // Line breaks and other characters between digits are passed over; only > ends the
            // data early.
            if (v < 0)
                continue;
            // Two digits make a byte, the high one first: 4 then 1 gives 65. The high digit waits
            // here across line breaks.
            if (high < 0) {
                high = v;
            } else {
                data += static_cast<char>(high << 4 | v);
                high = -1;
            }
        }
        if (data.size() < want)
            return O::error("a CIDFont's glyph data ends early");
        // Moves past the closing > of the hex data when it is less than 64 characters away. A
        // later one probably belongs to something else, so the position is left alone then.
        if (const std::size_t close = text.find('>', at); close != std::string_view::npos && close - at < 64)
            at = close + 1;
    }
    // Set only once the data is complete; the errors above leave the reading position where it
    // was.
    ps.position = at;
    ps.arena.note_bytes(data.size());
    // The font is being defined in the dictionary that is current, so that is where its data goes.
    const Handle font = ps.current_dictionary();
    // The key under which type1_programs looks for the map, the subroutines and the glyph
    // programs.
    ps.arena.dict_set(font, ps.arena.intern(".GlyphData"), PsValue::make_string(ps.arena.new_string(std::move(data))));
    const PsValue* name = ps.arena.dict_find(font, "CIDFontName");
    if (!name || (name->kind != PsKind::name && name->kind != PsKind::string))
        return O::error("a CIDFont without its CIDFontName");
    const std::string key = name->kind == PsKind::name ? std::string(ps.arena.name_text(name->handle))
                                                       : std::string(ps.arena.string(name->handle));
    // Holds the same dictionary and not a copy, so composefont later finds the glyph data through
    // the name. An earlier CIDFont of this name is replaced.
    ps.resources.insert_or_assign({"CIDFont", key}, PsValue::make_dictionary(font));
    // The font's dictionary and the procedure set's, as the file's `begin`s opened them.
    for (int i = 0; i < 2 && ps.dictionary_stack.size() > 2; ++i)
        ps.dictionary_stack.pop_back();
    return O::ok();
}

// `key cmap [cidfonts] composefont`: a CID-keyed font of the CMap (a name of a
// CMap resource, or its dictionary) over the CIDFonts (names of CIDFont
// resources, or their dictionaries), defined under the key.
O op_composefont(PsInterpreter& ps)
{
    // Only the CIDFonts and the CMap are popped; the key stays on the stack for op_definefont at
    // the end.
    const PsValue fonts = PS_TRY(ps.pop_operand());
    const PsValue cmap = PS_TRY(ps.pop_operand());
    if (fonts.kind != PsKind::array || ps.arena.array(fonts.handle).empty())
        return O::error("composefont needs an array of CIDFonts");
    // Accepts the thing itself or the name of a registered resource, and gives nothing for an
    // unknown name or another kind of value.
    auto resource = [&](const PsValue& v, const char* category) -> std::optional<PsValue> {
        if (v.kind == PsKind::dictionary || v.kind == PsKind::font)
            return v;
        if (v.kind != PsKind::name && v.kind != PsKind::string)
            return std::nullopt;
        const std::string key = v.kind == PsKind::name ? std::string(ps.arena.name_text(v.handle))
                                                       : std::string(ps.arena.string(v.handle));
        if (const auto it = ps.resources.find({category, key}); it != ps.resources.end())
            return it->second;
        // The two identity CMaps are made on demand, and only after the registered resources have
        // been searched, so one that the program defined under this name comes first.
        if (std::string_view(category) == "CMap" && (key == "Identity-H" || key == "Identity-V"))
            return PsValue::make_dictionary(identity_cmap(ps, key == "Identity-V"));
        return std::nullopt;
    };
    const auto map = resource(cmap, "CMap");
    // A CMap must be a dictionary; a font passes the lookup above but is refused here.
    if (!map || map->kind != PsKind::dictionary)
        return O::error("composefont: unknown CMap");
    std::vector<PsValue> descendants, encoding;
    for (const PsValue& f : std::vector<PsValue>(ps.arena.array(fonts.handle))) {
        const auto found = resource(f, "CIDFont");
        if (!found)
            return O::error("composefont: unknown CIDFont");
        // Position i maps to descendant i: two CIDFonts give the Encoding [0 1].
        encoding.push_back(PsValue::make_integer(static_cast<std::int64_t>(descendants.size())));
        descendants.push_back(*found);
    }
    PsDictionary entries;
    auto set = [&](std::string_view key, PsValue v) { entries.insert_or_assign(ps.arena.intern(key), v); };
    set("FontType", PsValue::make_integer(0));
    set("FMapType", PsValue::make_integer(9));
    set("CMap", *map);
    set("FDepVector", PsValue::make_array(ps.arena.new_array(std::move(descendants)), false));
    set("Encoding", PsValue::make_array(ps.arena.new_array(std::move(encoding)), false));
    // The identity leaves the size to the CIDFonts' own matrices until the program scales the
    // font.
    std::vector<PsValue> identity;
    for (const double v : {1.0, 0.0, 0.0, 1.0, 0.0, 0.0})
        identity.push_back(PsValue::make_real(v));
    set("FontMatrix", PsValue::make_array(ps.arena.new_array(std::move(identity)), false));
    // The writing direction is copied from the CMap when it has one, so the font itself shows it.
    if (const PsValue* w = ps.arena.dict_find(map->handle, "WMode"))
        set("WMode", *w);
    // The stack now holds the key under the new dictionary, as a program would leave it for
    // definefont, and that operator's outcome becomes this one's.
    ps.push(PsValue::make_dictionary(ps.arena.new_dictionary(std::move(entries))));
    return op_definefont(ps);
}

} // namespace

Handle text_encoding_array(PsInterpreter& ps)
{
    // Made on first use and then shared, so callers get the same handle each time. push_encoding
    // makes a new array instead, because programs may write into theirs.
    if (!ps.text_encoding)
        ps.text_encoding = ps.arena.new_array(encoding_names(ps));
    return *ps.text_encoding;
}

void add_font_operators(std::vector<PsOperator>& t)
{
    // The CMap operators are appended together with the font operators, so the caller does not
    // register them separately.
    add_cmap_operators(t);
    t.insert(t.end(), {
        {"StandardEncoding", push_standard_encoding}, {"ISOLatin1Encoding", push_encoding},
        {"undefinefont", op_undefinefont},   {"selectfont", op_selectfont},
        {"currentfont", op_currentfont},     {"eexec", op_eexec},
        {"makefont", op_makefont},           {"scalefont", op_scalefont},
        {"setfont", op_setfont},             {"show", op_show},
        {"xshow", op_xshow},                 {"xyshow", op_xyshow},
        {"charpath", op_charpath},           {"ashow", op_ashow},
        {"widthshow", op_widthshow},         {"awidthshow", op_awidthshow},
        {"stringwidth", op_stringwidth},     {"composefont", op_composefont},
        {"StartData", op_startdata},
    });
}

// A table of its own, not included by add_font_operators: the full set of text operators needs
// both calls.
void add_spaced_text_operators(std::vector<PsOperator>& t)
{
    t.insert(t.end(), {
        {"yshow", op_yshow}, {"kshow", op_kshow}, {"cshow", op_cshow}, {"glyphshow", op_glyphshow},
    });
}

} // namespace tracer::postscript
