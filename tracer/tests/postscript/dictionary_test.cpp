// The dictionary type behind PostScript dictionaries, against a plain map: entries
// kept in the object, scanned, then indexed; erased keys and their reused slots.
#include "tracer/postscript/dictionary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>

namespace {

using tracer::postscript::NameId;
using tracer::postscript::PsDictionary;
using tracer::postscript::PsValue;

void expect_same(const PsDictionary& d, const std::map<NameId, std::int64_t>& model, NameId keys, const char* when)
{
    ASSERT_EQ(d.size(), model.size()) << when;
    for (NameId k = 0; k < keys; ++k) {
        const auto it = model.find(k);
        const PsValue* v = d.get(k);
        ASSERT_EQ(v != nullptr, it != model.end()) << when << " key " << k;
        ASSERT_EQ(d.contains(k), it != model.end()) << when << " key " << k;
        if (v) {
            ASSERT_EQ(v->integer, it->second) << when << " key " << k;
        }
    }
    std::map<NameId, std::int64_t> seen;
    for (const auto& [k, v] : d)
        EXPECT_TRUE(seen.emplace(k, v.integer).second) << when << " key " << k << " twice";
    EXPECT_EQ(seen, model) << when;
}

// Each key range is worked through adds, overwrites and erases in a fixed
// pseudo-random order, so slots are erased and reused on every road: held in the
// object, scanned, and found through the index as it fills and is rebuilt.
TEST(PsDictionaryType, AgreesWithAMapThroughAddsOverwritesAndErases)
{
    for (const NameId keys : {3u, 9u, 40u, 700u}) {
        SCOPED_TRACE(keys);
        PsDictionary d;
        std::map<NameId, std::int64_t> model;
        std::uint32_t state = 12345;
        for (int step = 0; step < 20 * static_cast<int>(keys) + 200; ++step) {
            state = state * 1664525u + 1013904223u;
            const NameId key = (state >> 8) % keys;
            if ((state >> 28) < 5) {
                EXPECT_EQ(d.erase(key), model.erase(key));
            } else {
                const bool is_new = !model.contains(key);
                EXPECT_EQ(d.insert_or_assign(key, PsValue::make_integer(step)).second, is_new);
                model[key] = step;
            }
            if (step % 37 == 0)
                expect_same(d, model, keys, "during");
        }
        expect_same(d, model, keys, "at the end");
        const PsDictionary copy = d;
        expect_same(copy, model, keys, "copied");
        PsDictionary assigned;
        assigned.insert_or_assign(keys + 1, PsValue::make_integer(-1));
        assigned = copy;
        expect_same(assigned, model, keys, "assigned");
        // What a dictionary is moved from is empty and can be filled again.
        PsDictionary moved = std::move(assigned);
        expect_same(moved, model, keys, "moved");
        expect_same(assigned, {}, keys, "moved from");
        assigned.insert_or_assign(0, PsValue::make_integer(5));
        expect_same(assigned, {{0, 5}}, keys, "moved from, then filled");
        // Erasing everything, then filling again, reuses every slot.
        for (NameId k = 0; k < keys; ++k)
            d.erase(k);
        model.clear();
        expect_same(d, model, keys, "emptied");
        for (NameId k = 0; k < keys; ++k) {
            d.insert_or_assign(k, PsValue::make_integer(k * 3));
            model[k] = k * 3;
        }
        expect_same(d, model, keys, "filled again");
    }
}

// Callers hold a pointer to a value while the program adds keys to the same
// dictionary (a font's entries while its glyphs run): the value must not move.
TEST(PsDictionaryType, AValueStaysWhereItIsWhileKeysAreAdded)
{
    PsDictionary d;
    d.insert_or_assign(7, PsValue::make_integer(70));
    d.insert_or_assign(8, PsValue::make_integer(80));
    PsValue* first = d.get(7);
    for (NameId k = 100; k < 1100; ++k)
        d.insert_or_assign(k, PsValue::make_integer(k));
    d.erase(8);
    d.insert_or_assign(9, PsValue::make_integer(90));
    EXPECT_EQ(first, d.get(7));
    first->integer = 71;
    EXPECT_EQ(d.get(7)->integer, 71);
    EXPECT_EQ(d.get(9)->integer, 90);
    EXPECT_EQ(d.get(8), nullptr);
    EXPECT_EQ(d.size(), 1002u);
}

} // namespace
