/*
 * Keeps the interpreter's names, strings, arrays, dictionaries, fonts and files in growing stores
 * and hands out indices into them as handles. Names are interned through a hash table, so equal
 * text gives the same id and dictionaries can be keyed by that id instead of by text. Creating an
 * object or adding a dictionary entry also adds an estimated cost to bytes_used_. Changes to the
 * system dictionary are mirrored in bindings_, which is indexed by name id, so they have to go
 * through dict_set and dict_erase for the two to agree.
 */
#include "tracer/postscript/arena.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <limits>

namespace tracer::postscript {

namespace {
// Rough costs of the bookkeeping behind each kind, for the budget.
constexpr std::size_t kEntryCost = sizeof(PsValue) + 32;
// Flat charge for an object on top of its contents: a 10-byte string is counted as 10 + 64 = 74
// bytes.
constexpr std::size_t kObjectCost = 64;
} // namespace

// The switch has no default, so a value outside the enumeration falls through to the final return.
// Patterns report the same type as dictionaries.
std::string_view type_name(PsKind kind)
{
    switch (kind) {
    case PsKind::integer: return "integertype";
    case PsKind::real: return "realtype";
    case PsKind::boolean: return "booleantype";
    case PsKind::null: return "nulltype";
    case PsKind::mark: return "marktype";
    case PsKind::name: return "nametype";
    case PsKind::string: return "stringtype";
    case PsKind::array: return "arraytype";
    case PsKind::dictionary: return "dicttype";
    case PsKind::operator_: return "operatortype";
    case PsKind::font: return "fonttype";
    case PsKind::save: return "savetype";
    case PsKind::pattern: return "dicttype";
    case PsKind::file: return "filetype";
    }
    return "nulltype";
}

// Truncates toward zero, so -2.7 gives -2, and clamps what does not fit, so 1e19 gives the largest
// integer. The checks must precede the cast, because converting a NaN or an out-of-range double is
// undefined behaviour.
std::int64_t saturating_integer(double value)
{
    if (std::isnan(value))
        return 0;
    // The bound is 2^63 because a double holds it exactly. The largest 64-bit integer, 2^63 - 1,
    // would round up to it.
    if (value >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

PsArena::PsArena()
{
    // Must come before the first intern: find_slot masks with the table size minus one and needs a
    // table that is not empty.
    grow_name_slots();
    // Handle 0 of every store is a valid empty object, so a default handle is harmless.
    intern("");
    strings_.emplace_back();
    arrays_.emplace_back();
    dictionaries_.emplace_back();
    fonts_.emplace_back();
    files_.emplace_back();
}

namespace {

std::uint64_t load_bytes(const char* p, std::size_t n)
{
    // Bytes that are not loaded stay zero, so short loads are well defined. memcpy also allows
    // addresses that are not aligned.
    std::uint64_t v = 0;
    std::memcpy(&v, p, n);
    return v;
}

std::uint64_t mix(std::uint64_t a, std::uint64_t b)
{
    // Folds the full 128-bit product into 64 bits, so its high half influences the result too.
    const unsigned __int128 m = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(m) ^ static_cast<std::uint64_t>(m >> 64);
}

// Names are short: the text is read a word at a time, never byte by byte.
std::uint32_t name_hash(std::string_view text)
{
    constexpr std::uint64_t k0 = 0xa0761d6478bd642full, k1 = 0xe7037ed1a0b428dbull;
    const char* p = text.data();
    std::size_t n = text.size();
    // The length goes into the seed, which helps tell apart texts whose sampled bytes agree, such
    // as "a" and "aa".
    std::uint64_t a = 0, b = 0, seed = k0 ^ n;
    // Stops with 1 to 16 bytes left, so the tail below always has something to read after a block.
    // For 20 bytes, one block is mixed and 4 remain.
    while (n > 16) {
        seed = mix(load_bytes(p, 8) ^ k1, load_bytes(p + 8, 8) ^ seed);
        p += 16;
        n -= 16;
    }
    // The two loads may overlap, which covers any length from 8 to 16 without a loop: for 10 bytes
    // they read bytes 0-7 and 2-9.
    if (n >= 8) {
        a = load_bytes(p, 8);
        b = load_bytes(p + n - 8, 8);
    } else if (n >= 4) {
        a = load_bytes(p, 4);
        b = load_bytes(p + n - 4, 4);
    } else if (n > 0) {
        // Takes the first, middle and last byte, which covers all of a text of 1 to 3 bytes. With
        // one byte the three are the same.
        a = (std::uint64_t{static_cast<unsigned char>(p[0])} << 16) |
            (std::uint64_t{static_cast<unsigned char>(p[n >> 1])} << 8) | static_cast<unsigned char>(p[n - 1]);
    }
    const std::uint64_t h = mix(a ^ k1, b ^ seed);
    return static_cast<std::uint32_t>(h ^ (h >> 32));
}

// Names are a few bytes long: a loop beats a call to memcmp.
bool same_text(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return false;
    return true;
}

} // namespace

// Returns the slot holding the text, or the empty slot where it belongs. The caller tells them
// apart by id_plus_one, where 0 means empty because 0 is itself a valid id.
std::size_t PsArena::find_slot(std::string_view text, std::uint32_t hash) const
{
    const std::size_t mask = name_slots_.size() - 1;
    // Linear probing that wraps by mask, so the table size must be a power of two. The loop ends
    // only because intern keeps at least half the slots empty.
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const NameSlot& slot = name_slots_[i];
        if (slot.id_plus_one == 0 || (slot.hash == hash && same_text(name_views_[slot.id_plus_one - 1], text)))
            return i;
    }
}

void PsArena::grow_name_slots()
{
    // Starting at 1024 and doubling keeps the size a power of two.
    const std::size_t size = std::max<std::size_t>(1024, name_slots_.size() * 2);
    std::vector<NameSlot> old = std::exchange(name_slots_, std::vector<NameSlot>(size));
    const std::size_t mask = name_slots_.size() - 1;
    for (const NameSlot& slot : old) {
        if (slot.id_plus_one == 0)
            continue;
        // The stored hash spares rehashing the text. No text comparison is needed either, since
        // the old entries are already distinct.
        std::size_t i = slot.hash & mask;
        while (name_slots_[i].id_plus_one != 0)
            i = (i + 1) & mask;
        name_slots_[i] = slot;
    }
}

NameId PsArena::intern(std::string_view text)
{
    const std::uint32_t hash = name_hash(text);
    std::size_t i = find_slot(text, hash);
    if (name_slots_[i].id_plus_one != 0)
        return name_slots_[i].id_plus_one - 1;
    // Keeps the table at most half full: 1024 slots take 512 names, and the 513th makes it 2048.
    // Growing moves the entries, so the slot found before is stale and must be searched again.
    if ((name_views_.size() + 1) * 2 > name_slots_.size()) {
        grow_name_slots();
        i = find_slot(text, hash);
    }
    const auto id = static_cast<NameId>(names_.size());
    // The view made next points into this string, so names_ must not move its elements as it
    // grows.
    const std::string& stored = names_.emplace_back(text);
    name_views_.emplace_back(stored);
    bindings_.emplace_back();
    name_slots_[i] = {hash, id + 1};
    bytes_used_ += text.size() + kObjectCost;
    return id;
}

// Looks up without interning, so asking for an unknown name leaves the arena unchanged.
std::optional<NameId> PsArena::find_name(std::string_view text) const
{
    const NameSlot& slot = name_slots_[find_slot(text, name_hash(text))];
    if (slot.id_plus_one != 0)
        return slot.id_plus_one - 1;
    return std::nullopt;
}

// A key that was never interned cannot be in a dictionary, so that case returns null early. Use
// the returned pointer before the dictionary is changed again.
const PsValue* PsArena::dict_find(Handle dict, std::string_view key) const
{
    const auto id = find_name(key);
    if (!id)
        return nullptr;
    const PsDictionary& d = dictionaries_[dict];
    const auto it = d.find(*id);
    return it == d.end() ? nullptr : &it->second;
}

Handle PsArena::new_string(std::string bytes)
{
    bytes_used_ += bytes.size() + kObjectCost;
    // The bytes live in string_storage_, while strings_ holds a pointer and length into them. The
    // storage must therefore keep its elements in place.
    std::string& storage = string_storage_.emplace_back(std::move(bytes));
    strings_.emplace_back(storage.data(), storage.size());
    return static_cast<Handle>(strings_.size() - 1);
}

// Shares the bytes of the original, so writes through one show in the other and only the flat cost
// is charged. The range is not checked here: from + count must lie within the original.
Handle PsArena::new_substring(Handle of, std::size_t from, std::size_t count)
{
    bytes_used_ += kObjectCost;
    PsString& whole = strings_[of];
    strings_.emplace_back(whole.data() + from, count);
    return static_cast<Handle>(strings_.size() - 1);
}

Handle PsArena::new_array(std::vector<PsValue> elements)
{
    bytes_used_ += elements.size() * sizeof(PsValue) + kObjectCost;
    arrays_.push_back(std::move(elements));
    return static_cast<Handle>(arrays_.size() - 1);
}

Handle PsArena::new_dictionary()
{
    bytes_used_ += kObjectCost;
    dictionaries_.emplace_back();
    return static_cast<Handle>(dictionaries_.size() - 1);
}

Handle PsArena::new_dictionary(PsDictionary entries)
{
    bytes_used_ += entries.size() * kEntryCost + kObjectCost;
    // The handle is taken before the push because note_key needs the index the dictionary is about
    // to get.
    const auto h = static_cast<Handle>(dictionaries_.size());
    for (const auto& entry : entries)
        note_key(h, entry.first);
    dictionaries_.push_back(std::move(entries));
    return h;
}

Handle PsArena::new_font(PsFont font)
{
    // An encoding adds a flat 8192 bytes, whatever its names are.
    bytes_used_ += font.name.size() + kObjectCost + (font.encoding ? 256 * 32 : 0);
    fonts_.push_back(std::move(font));
    return static_cast<Handle>(fonts_.size() - 1);
}

Handle PsArena::new_file(PsFile file)
{
    bytes_used_ += kObjectCost;
    files_.push_back(std::move(file));
    return static_cast<Handle>(files_.size() - 1);
}

void PsArena::dict_set(Handle dict, NameId key, PsValue value)
{
    note_key(dict, key);
    auto [it, inserted] = dictionaries_[dict].insert_or_assign(key, value);
    (void)it;
    // Replacing an existing value costs nothing more, since the entry was charged when it was
    // first added.
    if (inserted)
        bytes_used_ += kEntryCost;
    // Refreshes the mirrored value but carries held_outside_system over, as this write says
    // nothing about other dictionaries.
    if (dict == system_dictionary_)
        bindings_[key] = {bindings_[key].held_outside_system, true, value};
}

void PsArena::dict_erase(Handle dict, NameId key)
{
    // Erasing a key that is absent does nothing, and bytes_used_ is not lowered.
    dictionaries_[dict].erase(key);
    if (dict == system_dictionary_)
        bindings_[key].in_system = false;
}

} // namespace tracer::postscript
