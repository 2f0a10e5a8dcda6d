/*
 * Implements the operators that fill a CMap and the reader that splits text into character codes
 * and maps them to CIDs. A begin operator pushes a mark, and its end operator collects what lies
 * above it, checks it and appends it to a flat array in the current dictionary. read_cid_codes
 * later unpacks those arrays, uses the code-space ranges to find the length of the next code, then
 * searches the CID and notdef ranges. List order matters throughout, because the last matching
 * range wins.
 */
#include "cmap.h"
#include "operators.h"

#include <algorithm>
#include <string>

namespace tracer::postscript {

namespace {

using O = OperatorOutcome;

// Where the ranges of a CMap are kept in its dictionary: flat arrays, code
// ranges as their low and high strings, CID ranges with their first CID and
// the font they select.
constexpr std::string_view kCodeSpace = ".CodeSpace";
// Records here and in the notdef list are four values long: low code, high code, CID, font number.
// end_cid_entries, identity_cmap and cid_ranges must agree on that layout.
constexpr std::string_view kCidRanges = ".CIDRanges";
constexpr std::string_view kNotdefRanges = ".NotdefRanges";
// Holds the number set by usefont, which is copied into the ranges defined after it.
constexpr std::string_view kUsedFont = ".UsedFont";
// Bounds the fixed arrays in CodeRange and lets a whole code fit the 32-bit result of big_endian.
constexpr std::size_t kMaxCodeBytes = 4;

// Extends the list if the dictionary already has one, otherwise creates it. The values must not be
// the stored array itself, because inserting a vector's own range into it is undefined.
void append_to(PsInterpreter& ps, Handle dict, std::string_view key, const std::vector<PsValue>& values)
{
    if (const PsValue* held = ps.arena.dict_find(dict, key); held && held->kind == PsKind::array) {
        auto& elements = ps.arena.array(held->handle);
        elements.insert(elements.end(), values.begin(), values.end());
        // Growing an array in place bypasses new_array, so its cost is reported here.
        ps.arena.note_bytes(values.size() * sizeof(PsValue));
        return;
    }
    ps.arena.dict_set(dict, ps.arena.intern(key), PsValue::make_array(ps.arena.new_array(values), false));
}

bool is_code(PsInterpreter& ps, const PsValue& v)
{
    if (v.kind != PsKind::string)
        return false;
    const std::size_t n = ps.arena.string(v.handle).size();
    return n >= 1 && n <= kMaxCodeBytes;
}

// `N begin…range`: the entries follow on the stack up to the matching end.
O op_begin_entries(PsInterpreter& ps)
{
    // The count is required but then dropped: the mark, not the count, decides where the entries
    // begin.
    PS_TRY(ps.pop_integer());
    ps.push(PsValue::make_mark());
    return O::ok();
}

O op_endcodespacerange(PsInterpreter& ps)
{
    const std::vector<PsValue> entries = PS_TRY(ps.collect_to_mark());
    if (entries.size() % 2 != 0)
        return O::error("a CMap's code-space range lacks its high code");
    // Checks the whole list before storing anything, so a bad entry leaves the dictionary as it
    // was. Equal lengths matter because code_ranges reads as many bytes of the high code as the
    // low one has.
    for (std::size_t i = 0; i < entries.size(); i += 2)
        if (!is_code(ps, entries[i]) || !is_code(ps, entries[i + 1]) ||
            ps.arena.string(entries[i].handle).size() != ps.arena.string(entries[i + 1].handle).size())
            return O::error("a CMap's code-space range is not two codes of one length");
    append_to(ps, ps.current_dictionary(), kCodeSpace, entries);
    return O::ok();
}

// Gives font 0 when usefont has not been run in this dictionary.
std::int64_t used_font(PsInterpreter& ps)
{
    const PsValue* font = ps.arena.dict_find(ps.current_dictionary(), kUsedFont);
    return font && font->kind == PsKind::integer ? font->integer : 0;
}

// Ranges (low, high, first CID) or single codes (code, CID) into `key`.
O end_cid_entries(PsInterpreter& ps, std::string_view key, bool ranges, const char* what)
{
    // Both forms end up as the same four-value record. A single code is stored as a range whose
    // low and high are the same, so the reader needs no second case.
    const std::vector<PsValue> entries = PS_TRY(ps.collect_to_mark());
    const std::size_t step = ranges ? 3 : 2;
    if (entries.size() % step != 0)
        return O::error(std::string("a CMap's ") + what + " is incomplete");
    // Read once per list, so a later usefont does not alter ranges already stored.
    const PsValue font = PsValue::make_integer(used_font(ps));
    std::vector<PsValue> flat;
    // Room for four values per group: 9 range operands make 3 groups and 12 values.
    flat.reserve(entries.size() / step * 4);
    for (std::size_t i = 0; i < entries.size(); i += step) {
        const PsValue& low = entries[i];
        const PsValue& high = ranges ? entries[i + 1] : entries[i];
        // The CID is the last operand of its group, at offset 2 for a range and 1 for a single
        // code.
        const PsValue& cid = entries[i + step - 1];
        if (!is_code(ps, low) || !is_code(ps, high) || cid.kind != PsKind::integer || cid.integer < 0)
            return O::error(std::string("a CMap's ") + what + " is not codes and a CID");
        // For example, the single code <41> with CID 7 under font 0 is stored as <41>, <41>, 7, 0.
        flat.insert(flat.end(), {low, high, cid, font});
    }
    append_to(ps, ps.current_dictionary(), key, flat);
    return O::ok();
}

// Ranges and single codes share one list, so whichever was defined later takes precedence,
// whatever its form.
O op_endcidrange(PsInterpreter& ps) { return end_cid_entries(ps, kCidRanges, true, "CID range"); }
O op_endcidchar(PsInterpreter& ps) { return end_cid_entries(ps, kCidRanges, false, "CID character"); }
// Kept apart from the CID ranges because they are consulted only when no CID range applies, and
// they map codes differently.
O op_endnotdefrange(PsInterpreter& ps) { return end_cid_entries(ps, kNotdefRanges, true, "notdef range"); }
O op_endnotdefchar(PsInterpreter& ps) { return end_cid_entries(ps, kNotdefRanges, false, "notdef character"); }

// Maps to Unicode say what the text reads as, not how it is drawn.
O op_end_unused_entries(PsInterpreter& ps)
{
    // The entries and their mark still have to leave the stack, or later operators would find them
    // there.
    PS_TRY(ps.collect_to_mark());
    return O::ok();
}

O op_usefont(PsInterpreter& ps)
{
    const std::int64_t font = PS_TRY(ps.pop_integer());
    if (font < 0)
        return O::error("usefont needs a font number of 0 or more");
    // Replaces the previous number, which then applies until the next usefont in this dictionary.
    ps.arena.dict_set(ps.current_dictionary(), ps.arena.intern(kUsedFont), PsValue::make_integer(font));
    return O::ok();
}

O op_usecmap(PsInterpreter& ps)
{
    const PsValue name = PS_TRY(ps.pop_operand());
    if (name.kind != PsKind::name)
        return O::error("usecmap needs the name of a CMap");
    const std::string key(ps.arena.name_text(name.handle));
    Handle base = 0;
    // A defined resource comes first, so one named Identity-H takes the place of the built-in map.
    if (const auto it = ps.resources.find({"CMap", key}); it != ps.resources.end() && it->second.kind == PsKind::dictionary)
        base = it->second.handle;
    else if (key == "Identity-H" || key == "Identity-V")
        base = identity_cmap(ps, key == "Identity-V");
    else
        return O::error("unknown CMap resource " + key);
    // Carries over just the three range lists, not the writing mode or the current font number.
    // The copied ranges keep their own font numbers. Ranges defined after usecmap override the
    // copied ones, while those defined before it are overridden.
    for (const std::string_view part : {kCodeSpace, kCidRanges, kNotdefRanges})
        if (const PsValue* held = ps.arena.dict_find(base, part); held && held->kind == PsKind::array) {
            // The copy is needed when the named CMap is the current dictionary itself: append_to
            // would otherwise insert an array into itself.
            const std::vector<PsValue> copy = ps.arena.array(held->handle);
            append_to(ps, ps.current_dictionary(), part, copy);
        }
    return O::ok();
}

O op_nothing(PsInterpreter&) { return O::ok(); }

// `N beginusematrix [matrix] endusematrix`: a descendant's own matrix, which
// the fonts read here do not use.
O op_endusematrix(PsInterpreter& ps)
{
    // Takes the matrix; the count before it was already popped by beginusematrix.
    PS_TRY(ps.pop_operand());
    return O::ok();
}

// Bounds are kept byte by byte, since a code must lie within the range at each position. Only the
// first length bytes are meaningful.
struct CodeRange {
    std::array<std::uint8_t, kMaxCodeBytes> low{}, high{};
    std::size_t length = 0;
};

// Unlike CodeRange, this compares the code as one number. The length is kept because <01> and
// <0001> both have the value 1 but are different codes.
struct CidRange {
    std::uint32_t low = 0, high = 0;
    std::size_t length = 0;
    std::uint32_t cid = 0;
    std::int64_t font = 0;
};

// The first byte is the most significant: <0102> gives 1 * 256 + 2 = 258. The unsigned cast keeps
// bytes of 0x80 and above from being sign-extended.
std::uint32_t big_endian(std::string_view bytes)
{
    std::uint32_t v = 0;
    for (const char c : bytes)
        v = v << 8 | static_cast<unsigned char>(c);
    return v;
}

// Returns an empty list if the CMap has no code-space array. It reads the entries as strings
// without looking at their kind, relying on the checks made when they were stored.
std::vector<CodeRange> code_ranges(PsInterpreter& ps, Handle cmap)
{
    std::vector<CodeRange> out;
    const PsValue* held = ps.arena.dict_find(cmap, kCodeSpace);
    if (!held || held->kind != PsKind::array)
        return out;
    const auto& flat = ps.arena.array(held->handle);
    for (std::size_t i = 0; i + 1 < flat.size(); i += 2) {
        const std::string_view low = ps.arena.string(flat[i].handle), high = ps.arena.string(flat[i + 1].handle);
        CodeRange r;
        r.length = low.size();
        for (std::size_t k = 0; k < r.length; ++k) {
            r.low[k] = static_cast<std::uint8_t>(low[k]);
            r.high[k] = static_cast<std::uint8_t>(high[k]);
        }
        out.push_back(r);
    }
    // Shorter codes are tried first, and read_cid_codes takes the front element as the shortest.
    // Ranges of equal length keep their order.
    std::stable_sort(out.begin(), out.end(), [](const CodeRange& a, const CodeRange& b) { return a.length < b.length; });
    return out;
}

std::vector<CidRange> cid_ranges(PsInterpreter& ps, Handle cmap, std::string_view key)
{
    std::vector<CidRange> out;
    const PsValue* held = ps.arena.dict_find(cmap, key);
    if (!held || held->kind != PsKind::array)
        return out;
    const auto& flat = ps.arena.array(held->handle);
    // Steps through the four-value records and stops before an incomplete one.
    for (std::size_t i = 0; i + 3 < flat.size(); i += 4) {
        const std::string_view low = ps.arena.string(flat[i].handle), high = ps.arena.string(flat[i + 1].handle);
        out.push_back({big_endian(low), big_endian(high), low.size(), static_cast<std::uint32_t>(flat[i + 2].integer),
                       flat[i + 3].integer});
    }
    return out;
}

// Returns a pointer into the given vector, valid as long as that vector lives unchanged, or null
// if nothing matches.
const CidRange* find_range(const std::vector<CidRange>& ranges, std::uint32_t code, std::size_t length)
{
    // Later definitions override earlier ones, as a CMap that uses another adds to it.
    for (auto it = ranges.rbegin(); it != ranges.rend(); ++it)
        if (it->length == length && code >= it->low && code <= it->high)
            return &*it;
    return nullptr;
}

} // namespace

// Builds a new CMap in which a two-byte code is its own CID in font 0: <0041> gives 0 + (65 - 0) =
// 65. The horizontal and vertical forms differ only in WMode and name.
Handle identity_cmap(PsInterpreter& ps, bool vertical)
{
    const Handle dict = ps.arena.new_dictionary();
    // The count is given explicitly because a literal of zero bytes would be read as an empty
    // string.
    const PsValue low = PsValue::make_string(ps.arena.new_string(std::string(2, '\0')));
    const PsValue high = PsValue::make_string(ps.arena.new_string(std::string(2, '\xff')));
    ps.arena.dict_set(dict, ps.arena.intern(kCodeSpace), PsValue::make_array(ps.arena.new_array({low, high}), false));
    ps.arena.dict_set(dict, ps.arena.intern(kCidRanges),
                      PsValue::make_array(ps.arena.new_array({low, high, PsValue::make_integer(0), PsValue::make_integer(0)}), false));
    ps.arena.dict_set(dict, ps.arena.intern("WMode"), PsValue::make_integer(vertical ? 1 : 0));
    ps.arena.dict_set(dict, ps.arena.intern("CMapName"),
                      ps.new_name_value(vertical ? "Identity-V" : "Identity-H", false));
    return dict;
}

std::vector<CidCharacter> read_cid_codes(PsInterpreter& ps, Handle cmap, std::string_view text)
{
    // The lists are unpacked once per call, before the loop, so later changes to the CMap do not
    // affect text being read.
    const std::vector<CodeRange> spaces = code_ranges(ps, cmap);
    const std::vector<CidRange> cids = cid_ranges(ps, cmap, kCidRanges);
    const std::vector<CidRange> notdefs = cid_ranges(ps, cmap, kNotdefRanges);
    // Without code-space ranges the text is read one byte at a time, and no code counts as
    // matched.
    const std::size_t shortest = spaces.empty() ? 1 : spaces.front().length;
    std::vector<CidCharacter> out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 0;
        for (const CodeRange& r : spaces) {
            // Skips a range that would read past the end of the text.
            if (at + r.length > text.size())
                continue;
            bool inside = true;
            // Tests the bytes one by one: with <8140> to <9FFC>, the code <8530> is outside
            // because 0x30 is below 0x40, although as a number it lies between the two.
            for (std::size_t k = 0; k < r.length && inside; ++k) {
                const auto b = static_cast<std::uint8_t>(text[at + k]);
                inside = b >= r.low[k] && b <= r.high[k];
            }
            if (inside) {
                length = r.length;
                break;
            }
        }
        // A code outside every range is as long as the shortest and draws the notdef glyph.
        const bool matched = length != 0;
        // Limited to what is left: three bytes under a two-byte CMap give one matched code and
        // then a one-byte remainder. The length must not be 0, or the loop would never advance.
        if (!matched)
            length = std::min(shortest, text.size() - at);
        CidCharacter c;
        c.length = length;
        c.code = big_endian(text.substr(at, length));
        // A code outside the code space skips the CID ranges, even if one would contain its value,
        // and goes straight to the notdef ranges.
        if (const CidRange* r = matched ? find_range(cids, c.code, length) : nullptr) {
            // CIDs run on from the first: in a range <20> to <7E> starting at CID 1, the code <41>
            // gives 1 + (65 - 32) = 34.
            c.cid = r->cid + (c.code - r->low);
            c.font = r->font;
        } else if (const CidRange* n = find_range(notdefs, c.code, length)) {
            // Here the CID is not offset: all codes of a notdef range share one CID. If no range
            // matches either, c keeps its initial CID and font.
            c.cid = n->cid;
            c.font = n->font;
        }
        out.push_back(c);
        at += length;
    }
    return out;
}

void add_cmap_operators(std::vector<PsOperator>& t)
{
    // The begin operators with a list share one function, since what the entries mean is settled
    // by the end operator. beginusematrix just drops its count and pushes no mark, so endusematrix
    // must pop the matrix itself.
    t.insert(t.end(), {
        {"begincmap", op_nothing},                    {"endcmap", op_nothing},
        {"begincodespacerange", op_begin_entries},    {"endcodespacerange", op_endcodespacerange},
        {"begincidrange", op_begin_entries},          {"endcidrange", op_endcidrange},
        {"begincidchar", op_begin_entries},           {"endcidchar", op_endcidchar},
        {"beginnotdefrange", op_begin_entries},       {"endnotdefrange", op_endnotdefrange},
        {"beginnotdefchar", op_begin_entries},        {"endnotdefchar", op_endnotdefchar},
        {"beginbfchar", op_begin_entries},            {"endbfchar", op_end_unused_entries},
        {"beginbfrange", op_begin_entries},           {"endbfrange", op_end_unused_entries},
        {"usefont", op_usefont},                      {"usecmap", op_usecmap},
        {"beginusematrix", op_pop},                   {"endusematrix", op_endusematrix},
    });
}

} // namespace tracer::postscript
