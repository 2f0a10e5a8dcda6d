#include "tracer/fresh_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <type_traits>

namespace {

using tracer::FreshBytes;
using tracer::FreshVector;
using tracer::resize_fresh;

constexpr std::size_t kLarge = std::size_t(20) << 20; // mapped, and grown on more than one thread
constexpr std::size_t kSmall = 4096;                  // from the heap

// A buffer holding `kept` bytes of a pattern, its capacity `capacity`, every
// byte of which was written with 0xEE first (as a buffer used before would be).
FreshBytes used_buffer(std::size_t kept, std::size_t capacity)
{
    FreshBytes b;
    b.reserve(capacity);
    b.resize(capacity);
    std::fill(b.begin(), b.end(), 0xEE);
    b.resize(kept);
    for (std::size_t i = 0; i < kept; ++i)
        b[i] = std::uint8_t(i * 7 + 1);
    return b;
}

// The growth of a buffer that is not zeroed as it grows: whatever it held
// before, the new elements come out as the value asked for and the old ones
// stay.
TEST(ResizeFresh, NewElementsTakeTheValueWhateverTheStorageHeld)
{
    struct Case {
        const char* name;
        std::size_t kept, capacity, size;
        std::uint8_t value;
    };
    const Case cases[] = {
        {"empty, mapped anew, zero", 0, 0, kLarge, 0},
        {"empty, mapped anew, a value", 0, 0, kLarge, 9},
        {"holding data, mapped anew, zero", 5000, 5000, kLarge, 0},
        {"holding data, mapped anew, a value", 5000, 5000, kLarge, 200},
        {"capacity used before, large, zero", 3, kLarge, kLarge, 0},
        {"capacity used before, large, a value", 3, kLarge, kLarge, 4},
        {"capacity used before, small, zero", 10, kSmall, kSmall, 0},
        {"empty, from the heap, zero", 0, 0, kSmall, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshBytes b = used_buffer(c.kept, c.capacity);
        resize_fresh(b, c.size, 4, c.value);
        ASSERT_EQ(b.size(), c.size);
        for (std::size_t i = 0; i < c.kept; ++i)
            ASSERT_EQ(b[i], std::uint8_t(i * 7 + 1)) << "kept element " << i;
        const auto wrong = std::find_if(b.begin() + std::ptrdiff_t(c.kept), b.end(),
                                        [&](std::uint8_t v) { return v != c.value; });
        EXPECT_EQ(wrong, b.end()) << "new element " << (wrong - b.begin()) << " is " << int(*wrong);
    }
}

// A value is zero only when all of its bytes are.
TEST(ResizeFresh, WideValuesWithAZeroLowByteAreWritten)
{
    FreshVector<std::uint16_t> words;
    resize_fresh(words, kLarge / 2, 4, std::uint16_t(0x0100));
    EXPECT_TRUE(std::ranges::all_of(words, [](std::uint16_t v) { return v == 0x0100; }));

    // Shrinking keeps what is there and adds nothing.
    resize_fresh(words, 10, 4, std::uint16_t(7));
    ASSERT_EQ(words.size(), 10u);
    EXPECT_EQ(words[9], 0x0100);
}

// A type whose members have initialisers is written as it grows: its new
// elements still come out as the value asked for, an all-zero one too, and
// the old ones stay.
TEST(ResizeFresh, MembersWithInitialisersTakeTheValue)
{
    struct Counted {
        std::uint32_t count = 7;
        std::uint32_t sum = 0;
    };
    static_assert(!std::is_trivially_default_constructible_v<Counted>);
    constexpr std::size_t kLargeCounted = kLarge / sizeof(Counted);
    struct Case {
        const char* name;
        std::size_t kept, size;
        Counted value;
    };
    const Case cases[] = {
        {"empty, mapped anew, all zero", 0, kLargeCounted, {0, 0}},
        {"holding data, mapped anew, all zero", 5000, kLargeCounted, {0, 0}},
        {"empty, mapped anew, a value", 0, kLargeCounted, {3, 9}},
        {"empty, from the heap, all zero", 0, kSmall, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshVector<Counted> v(c.kept);
        for (std::size_t i = 0; i < c.kept; ++i)
            v[i] = {std::uint32_t(i), 1};
        resize_fresh(v, c.size, 4, c.value);
        ASSERT_EQ(v.size(), c.size);
        for (std::size_t i = 0; i < c.kept; ++i)
            ASSERT_EQ(v[i].count, std::uint32_t(i)) << "kept element " << i;
        const auto wrong = std::find_if(v.begin() + std::ptrdiff_t(c.kept), v.end(), [&](const Counted& e) {
            return e.count != c.value.count || e.sum != c.value.sum;
        });
        EXPECT_EQ(wrong, v.end()) << "new element " << (wrong - v.begin()) << " is " << wrong->count << ", "
                                  << wrong->sum;
    }
}

} // namespace
