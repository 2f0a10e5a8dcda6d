// The core's own operators: element access (get, put, copy) and the font directory.
#include "font_facility.h"
#include "operators.h"

#include <algorithm>

namespace tracer::postscript {

namespace {

using O = OperatorOutcome;

// Gives the position only for an integer from 0 to size - 1: with size 3, 0 to 2 pass while 3 and
// -1 give nullopt. An empty collection has no valid index.
std::optional<std::size_t> element_index(const PsValue& v, std::size_t size)
{
    // The sign is tested before the cast, because a negative number would turn into a huge
    // unsigned one.
    if (v.kind != PsKind::integer || v.integer < 0 || static_cast<std::uint64_t>(v.integer) >= size)
        return std::nullopt;
    return static_cast<std::size_t>(v.integer);
}

// Called once element_index has refused v, to choose the message: a key of another kind is named
// by its type, and an integer can only have been out of range.
O bad_index(const char* op, const PsValue& v)
{
    if (v.kind != PsKind::integer)
        return O::error("expected an integer, found " + std::string(type_name(v.kind)));
    return O::error(std::string(op) + " index out of range");
}

// The caller must already know that v is a font or a dictionary, because the handle of any other
// kind would be returned as if it named a dictionary.
Handle dictionary_of(PsInterpreter& ps, const PsValue& v)
{
    return v.kind == PsKind::font ? ps.arena.font(v.handle).dictionary : v.handle;
}

// Reads one element and pushes it. Both operands are gone from the stack by then, so a program
// that still needs the collection must duplicate it first.
O op_get(PsInterpreter& ps)
{
    const PsValue key = PS_TRY(ps.pop_operand());
    const PsValue collection = PS_TRY(ps.pop_operand());
    switch (collection.kind) {
    case PsKind::array: {
        const auto& elements = ps.arena.array(collection.handle);
        const auto i = element_index(key, elements.size());
        if (!i)
            return bad_index("get", key);
        ps.push(elements[*i]);
        return O::ok();
    }
    case PsKind::string: {
        const auto& bytes = ps.arena.string(collection.handle);
        const auto i = element_index(key, bytes.size());
        if (!i)
            return bad_index("get", key);
        ps.push(PsValue::make_integer(static_cast<unsigned char>(bytes[*i])));
        return O::ok();
    }
    case PsKind::dictionary:
    case PsKind::font: {
        const auto k = ps.dictionary_key(key);
        if (!k)
            return O::error("bad key for get");
        const auto& d = ps.arena.dictionary(dictionary_of(ps, collection));
        const auto it = d.find(*k);
        // A missing key is an error, not a null result, so programs have to test for the key
        // before they ask for it.
        if (it == d.end())
            return O::error("get of the missing key '" + ps.key_text(*k) + "'");
        ps.push(it->second);
        return O::ok();
    }
    default:
        return O::error("get needs an array, a string or a dictionary");
    }
}

// Writes one element in place and pushes nothing. The change is made in the arena behind the
// handle, so each value that holds the same handle sees it.
O op_put(PsInterpreter& ps)
{
    const PsValue value = PS_TRY(ps.pop_operand());
    const PsValue key = PS_TRY(ps.pop_operand());
    const PsValue collection = PS_TRY(ps.pop_operand());
    switch (collection.kind) {
    case PsKind::array: {
        auto& elements = ps.arena.array(collection.handle);
        const auto i = element_index(key, elements.size());
        if (!i)
            return bad_index("put", key);
        elements[*i] = value;
        return O::ok();
    }
    case PsKind::string: {
        auto& bytes = ps.arena.string(collection.handle);
        const auto i = element_index(key, bytes.size());
        if (!i)
            return bad_index("put", key);
        // Checked before the narrowing cast, which would otherwise store 256 as 0. The string is
        // untouched when this fails.
        if (value.kind != PsKind::integer || value.integer < 0 || value.integer > 255)
            return O::error("put needs a byte for a string");
        bytes[*i] = static_cast<char>(value.integer);
        return O::ok();
    }
    case PsKind::dictionary:
    case PsKind::font: {
        const auto k = ps.dictionary_key(key);
        if (!k)
            return O::error("bad key for put");
        // For a font the entry goes into the font's dictionary, the same one that op_get reads.
        ps.arena.dict_set(dictionary_of(ps, collection), *k, value);
        return O::ok();
    }
    default:
        return O::error("put needs an array, a string or a dictionary");
    }
}

// copy: n copy duplicates the top n values; with two collections of one kind the
// first is copied into the second. A shorter source gives the copied part only,
// as a value of its own (the interpreter has no shared sub-intervals).
O op_copy(PsInterpreter& ps)
{
    const PsValue top = PS_TRY(ps.pop_operand());
    if (top.kind == PsKind::integer) {
        // The count itself is already popped, so it is compared with the values that remain: `a b
        // c 2 copy` has 3 left and ends as a b c b c. A count of 0 is valid and adds nothing.
        if (top.integer < 0 || static_cast<std::uint64_t>(top.integer) > ps.operands.size())
            return O::error("copy out of range");
        const auto n = static_cast<std::ptrdiff_t>(top.integer);
        // Through a copy: a vector may not insert a range of itself.
        const std::vector<PsValue> values(ps.operands.end() - n, ps.operands.end());
        ps.operands.insert(ps.operands.end(), values.begin(), values.end());
        return O::ok();
    }
    // A font is accepted as the source but not as the destination, which must be a plain
    // dictionary.
    if (top.kind != PsKind::array && top.kind != PsKind::string && top.kind != PsKind::dictionary)
        return O::error("copy needs a count or a collection");
    const PsValue source = PS_TRY(ps.pop_operand());
    // A font copies as its dictionary: that is how fonts are re-encoded.
    if (source.kind != top.kind && !(source.kind == PsKind::font && top.kind == PsKind::dictionary))
        return O::error("copy needs two collections of one kind");
    if (top.kind == PsKind::dictionary) {
        // The entries are copied out first, so copying a dictionary onto itself does not write to
        // the container being iterated. Keys that only the destination has stay there, since just
        // the source's keys are set.
        const PsDictionary entries = ps.arena.dictionary(dictionary_of(ps, source));
        for (const auto& [k, v] : entries)
            ps.arena.dict_set(top.handle, k, v);
        ps.push(top);
        return O::ok();
    }
    if (top.kind == PsKind::array) {
        const std::vector<PsValue> from = ps.arena.array(source.handle);
        auto& to = ps.arena.array(top.handle);
        if (from.size() > to.size())
            return O::error("copy into a smaller collection");
        std::copy(from.begin(), from.end(), to.begin());
        // Copying 2 elements into an array of 5 overwrites its first 2, leaves the other 3, and
        // pushes a new array of 2 with the destination's executable flag. With equal sizes the
        // destination itself is pushed, so later puts into the result reach it. The sizes are
        // compared before new_array runs, so the reference `to` is not used after the arena has
        // grown.
        ps.push(from.size() == to.size() ? top
                                         : PsValue::make_array(ps.arena.new_array(from), top.executable));
        return O::ok();
    }
    const std::string from = ps.arena.string(source.handle);
    auto& to = ps.arena.string(top.handle);
    if (from.size() > to.size())
        return O::error("copy into a smaller collection");
    // Replaces as many bytes as it inserts, so the destination keeps its length and any tail
    // beyond the source.
    to.replace(0, from.size(), from);
    ps.push(from.size() == to.size() ? top : ps.new_string_value(from));
    return O::ok();
}

// Uses TRY and not PS_TRY because it returns a Result; the operator that calls it turns a failure
// into its own outcome.
Result<std::string> pop_font_name(PsInterpreter& ps)
{
    const PsValue v = TRY(ps.pop_operand());
    if (auto text = ps.dictionary_key_text(v))
        return *text;
    return fail("bad font name");
}

O push_font_directory(PsInterpreter& ps)
{
    PsDictionary entries;
    for (const auto& [name, font] : ps.font_directory)
        entries.insert_or_assign(ps.arena.intern(name), PsValue::make_font(font));
    ps.push(PsValue::make_dictionary(ps.arena.new_dictionary(std::move(entries))));
    return O::ok();
}

// The font that findfont gives for a name no program defined: its dictionary
// holds what a font program's would, with the values of the installed face that
// stands in for it, so prologs that measure a font (its box, its underline, its
// glyph names) read that face.
Handle stand_in_font(PsInterpreter& ps, const std::string& key)
{
    PsFont font;
    font.name = key;
    // Interns each key and builds a dictionary from the list; if a key were repeated, the later
    // value would win.
    auto entries = [&](std::initializer_list<std::pair<std::string_view, PsValue>> list) {
        PsDictionary d;
        for (const auto& [k, v] : list)
            d.insert_or_assign(ps.arena.intern(k), v);
        return d;
    };
    auto numbers = [&](std::initializer_list<double> values) {
        std::vector<PsValue> elements;
        for (double v : values)
            elements.push_back(PsValue::make_real(v));
        return PsValue::make_array(ps.arena.new_array(std::move(elements)), false);
    };
    // The matrix is the one a new PsFont starts with, so the FontMatrix entry agrees with
    // font.matrix.
    const auto& m = font.matrix;
    // Drawn from outlines, as a Type 1 font is: programs look at its type.
    // Programs re-encode a font by copying its Encoding and changing some codes.
    PsDictionary d = entries({{"FontName", ps.new_name_value(key, false)},
                              {"FontMatrix", numbers({m[0], m[1], m[2], m[3], m[4], m[5]})},
                              {"FontType", PsValue::make_integer(1)},
                              {"PaintType", PsValue::make_integer(0)},
                              {"Encoding", PsValue::make_array(text_encoding_array(ps), false)}});
    // The first candidate face supplies the facts. If there is no candidate, the font is still
    // created, but without FontBBox, FontInfo and CharStrings.
    if (const auto faces = candidate_fonts(key); !faces.empty()) {
        const FaceFacts facts = face_facts(faces.front());
        d.insert_or_assign(ps.arena.intern("FontBBox"),
                           numbers({facts.box[0], facts.box[1], facts.box[2], facts.box[3]}));
        auto text = [&](const std::string& t) { return ps.new_string_value(t); };
        const PsDictionary info = entries({{"version", text(facts.version)},
                                           {"Notice", text(facts.notice)},
                                           {"FullName", text(facts.full_name)},
                                           {"FamilyName", text(facts.family)},
                                           {"Weight", text(facts.weight)},
                                           {"ItalicAngle", PsValue::make_real(facts.italic_angle)},
                                           {"isFixedPitch", PsValue::make_boolean(facts.fixed_pitch)},
                                           {"UnderlinePosition", PsValue::make_real(facts.underline_position)},
                                           {"UnderlineThickness", PsValue::make_real(facts.underline_thickness)}});
        d.insert_or_assign(ps.arena.intern("FontInfo"), PsValue::make_dictionary(ps.arena.new_dictionary(info)));
        // The glyph names the face has; the glyphs themselves are the face's.
        PsDictionary names;
        // Entered ahead of the face's own names so that it exists even if the face does not list
        // it; a glyph name that occurs twice simply ends up as one entry.
        names.insert_or_assign(ps.arena.intern(".notdef"), PsValue::make_integer(0));
        for (const std::string& glyph : facts.glyph_names)
            names.insert_or_assign(ps.arena.intern(glyph), PsValue::make_integer(0));
        const Handle charstrings = ps.arena.new_dictionary(std::move(names));
        d.insert_or_assign(ps.arena.intern("CharStrings"), PsValue::make_dictionary(charstrings));
        // Ties the CharStrings dictionary to the requested font name. The handle is the map's key,
        // so the name can be found from that dictionary alone, even where a program has copied the
        // reference into another font.
        ps.stand_in_faces.emplace(charstrings, key);
    }
    // The dictionary is stored last, when all its entries are in, because it is moved into the
    // arena and the font keeps only its handle.
    font.dictionary = ps.arena.new_dictionary(std::move(d));
    return ps.arena.new_font(std::move(font));
}

} // namespace

// Registers a font under a key and pushes the font, even when a plain dictionary was given. The
// font is on top of the stack and its key below it. Defining the same key again replaces the
// earlier entry.
OperatorOutcome op_definefont(PsInterpreter& ps)
{
    const PsValue instance = PS_TRY(ps.pop_operand());
    if (instance.kind != PsKind::font && instance.kind != PsKind::dictionary)
        return O::error("expected a font, found " + std::string(type_name(instance.kind)));
    // Any object may be a font's key: a typesetter's prolog files fonts under their own dictionaries.
    const PsValue key_value = PS_TRY(ps.pop_operand());
    // A key with no text form gets one made from a prefix byte and its handle, so a dictionary
    // with handle 12 is filed under that byte followed by "12".
    const std::string key = ps.dictionary_key_text(key_value).value_or("\x03" + std::to_string(key_value.handle));
    // An object that is already a font keeps its handle, so defining it under a second name gives
    // two entries for one font.
    const Handle font = instance.kind == PsKind::font ? instance.handle
                                                      : ps.font_from_dictionary(instance.handle, key);
    ps.font_directory.insert_or_assign(key, font);
    ps.push(PsValue::make_font(font));
    return O::ok();
}

OperatorOutcome op_findfont(PsInterpreter& ps)
{
    const std::string key = PS_TRY(pop_font_name(ps));
    if (const auto it = ps.font_directory.find(key); it != ps.font_directory.end()) {
        ps.push(PsValue::make_font(it->second));
        return O::ok();
    }
    // An embedded subset ("ABCDEF+Name") asked for by its font's name.
    for (const auto& [name, font] : ps.font_directory)
        if (name.size() == key.size() + 7 && name[6] == '+' && std::string_view(name).substr(7) == key &&
            std::all_of(name.begin(), name.begin() + 6, [](char c) { return c >= 'A' && c <= 'Z'; })) {
            // For the key "Name" of 4 characters, "ABCDEF+Name" matches: its length is 4 + 7, the
            // plus sign is at index 6 and the rest equals the key. The length test comes first, so
            // index 6 exists when it is read. The first match in the directory's order is taken.
            ps.push(PsValue::make_font(font));
            return O::ok();
        }
    if (const auto it = ps.stand_in_fonts.find(key); it != ps.stand_in_fonts.end()) {
        ps.push(PsValue::make_font(it->second));
        return O::ok();
    }
    const Handle font = stand_in_font(ps, key);
    // Kept so that repeated requests for one name get the same font, and the face's facts and
    // glyph names are gathered only once for it.
    ps.stand_in_fonts.emplace(key, font);
    ps.push(PsValue::make_font(font));
    return O::ok();
}

// Both directory names run the same function, so a program sees the same fonts through either.
void add_core_operators(std::vector<PsOperator>& t)
{
    t.insert(t.end(), {
        {"get", op_get}, {"put", op_put}, {"copy", op_copy}, {"definefont", op_definefont},
        {"findfont", op_findfont}, {"FontDirectory", push_font_directory},
        {"SharedFontDirectory", push_font_directory},
    });
}

} // namespace tracer::postscript
