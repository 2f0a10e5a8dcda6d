#include "tracer/postscript/arena.h"

#include <cmath>
#include <limits>

namespace tracer::postscript {

namespace {
// Rough costs of the bookkeeping behind each kind, for the budget.
constexpr std::size_t kEntryCost = sizeof(PsValue) + 32;
constexpr std::size_t kObjectCost = 64;
} // namespace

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

std::int64_t saturating_integer(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

PsArena::PsArena()
{
    // Handle 0 of every store is a valid empty object, so a default handle is harmless.
    intern("");
    strings_.emplace_back();
    arrays_.emplace_back();
    dictionaries_.emplace_back();
    fonts_.emplace_back();
    files_.emplace_back();
}

NameId PsArena::intern(std::string_view text)
{
    const std::size_t slot =
        text.empty() ? 0
                     : (text.size() * 31 + static_cast<unsigned char>(text.front()) * 7 +
                        static_cast<unsigned char>(text.back())) & 0xFF;
    if (recent_names_[slot] < names_.size() && names_[recent_names_[slot]] == text)
        return recent_names_[slot];
    if (auto it = name_ids_.find(text); it != name_ids_.end()) {
        recent_names_[slot] = it->second;
        return it->second;
    }
    const auto id = static_cast<NameId>(names_.size());
    recent_names_[slot] = id;
    const std::string& stored = names_.emplace_back(text);
    name_ids_.emplace(std::string_view(stored), id);
    held_outside_system_.push_back(false);
    bytes_used_ += text.size() + kObjectCost;
    return id;
}

std::optional<NameId> PsArena::find_name(std::string_view text) const
{
    if (auto it = name_ids_.find(text); it != name_ids_.end())
        return it->second;
    return std::nullopt;
}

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
    strings_.push_back(std::move(bytes));
    return static_cast<Handle>(strings_.size() - 1);
}

Handle PsArena::new_array(std::vector<PsValue> elements)
{
    bytes_used_ += elements.size() * sizeof(PsValue) + kObjectCost;
    arrays_.push_back(std::move(elements));
    return static_cast<Handle>(arrays_.size() - 1);
}

Handle PsArena::new_dictionary(PsDictionary entries)
{
    bytes_used_ += entries.size() * kEntryCost + kObjectCost;
    const auto h = static_cast<Handle>(dictionaries_.size());
    for (const auto& entry : entries)
        note_key(h, entry.first);
    dictionaries_.push_back(std::move(entries));
    return h;
}

Handle PsArena::new_font(PsFont font)
{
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
    if (inserted)
        bytes_used_ += kEntryCost;
}

} // namespace tracer::postscript
