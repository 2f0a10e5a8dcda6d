// The PNG reader's own inflater must give exactly what zlib gives for every
// kind of block zlib writes, and must never take a damaged stream that
// libdeflate, the inflater it stands beside, would refuse.
#include "../../src/inflate.h"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <random>
#include <thread>
#include <string>
#include <vector>

namespace kl {
namespace {

std::vector<std::uint8_t> deflated(const std::vector<std::uint8_t>& data, int level, int strategy)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy), Z_OK);
    std::vector<std::uint8_t> out(deflateBound(&z, uLong(data.size())) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// What the inflater makes of `stream` for `size` bytes; nothing when it refuses.
std::optional<std::vector<std::uint8_t>> ours(const std::vector<std::uint8_t>& stream, std::size_t size)
{
    std::vector<std::uint8_t> out(size + inflate::kOutputSlack, 0xa5);
    if (!inflate::zlib_checked(stream.data(), stream.size(), out.data(), size))
        return std::nullopt;
    out.resize(size);
    return out;
}

// The same streams without their checksum compared: what each makes of the
// deflate data alone, so that damage the checksum would catch still has to be
// judged by the decoding itself.
std::optional<std::vector<std::uint8_t>> ours_unchecked(const std::vector<std::uint8_t>& stream, std::size_t size)
{
    std::vector<std::uint8_t> out(size + inflate::kOutputSlack);
    std::uint32_t stated = 0;
    if (!inflate::zlib_stream(stream.data(), stream.size(), out.data(), size, stated))
        return std::nullopt;
    out.resize(size);
    return out;
}

std::optional<std::vector<std::uint8_t>> libdeflates(const std::vector<std::uint8_t>& stream, std::size_t size)
{
    if (stream.size() < 2)
        return std::nullopt;
    std::vector<std::uint8_t> out(size);
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    std::size_t got = 0;
    const auto r = libdeflate_deflate_decompress(d, stream.data() + 2, stream.size() - 2, out.data(), size, &got);
    libdeflate_free_decompressor(d);
    if (r != LIBDEFLATE_SUCCESS || got != size)
        return std::nullopt;
    return out;
}

// Data that exercises each way a block can say things: noise (literals),
// runs (distance 1), short periods (distances 2 to 7, as pixels of 2 to 4
// bytes repeat), rows repeating a row above (long distances).
std::vector<std::uint8_t> sample(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> out;
    out.reserve(size);
    while (out.size() < size) {
        const unsigned what = random() % 5, n = 1 + random() % 3000;
        if (what == 0) {
            for (unsigned i = 0; i < n; ++i)
                out.push_back(std::uint8_t(random()));
        } else if (what == 1 && out.size() > 20000) {
            const std::size_t back = 1000 + random() % 19000;
            for (unsigned i = 0; i < n; ++i)
                out.push_back(out[out.size() - back]);
        } else {
            const unsigned period = 1 + random() % 9;
            std::uint8_t pattern[9];
            for (auto& b : pattern)
                b = std::uint8_t(random());
            for (unsigned i = 0; i < n; ++i)
                out.push_back(pattern[i % period]);
        }
    }
    out.resize(size);
    return out;
}

TEST(OwnInflater, GivesWhatWasDeflated)
{
    struct Case {
        const char* name;
        int level, strategy;
    };
    const Case cases[] = {
        {"stored blocks", 0, Z_DEFAULT_STRATEGY}, {"fastest", 1, Z_DEFAULT_STRATEGY},
        {"default", 6, Z_DEFAULT_STRATEGY},       {"best", 9, Z_DEFAULT_STRATEGY},
        {"fixed codes", 6, Z_FIXED},              {"runs only", 6, Z_RLE},
        {"literals only", 6, Z_HUFFMAN_ONLY},     {"filtered", 6, Z_FILTERED},
    };
    for (const Case& c : cases) {
        for (const std::size_t size : {std::size_t(1), std::size_t(300), std::size_t(70000), std::size_t(1) << 20}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(size) + " bytes");
            const auto data = sample(size, unsigned(size) + unsigned(c.level));
            const auto stream = deflated(data, c.level, c.strategy);
            const auto got = ours(stream, size);
            ASSERT_TRUE(got);
            EXPECT_TRUE(*got == data);
            // Every byte of the output, and no other, is asked for.
            EXPECT_FALSE(ours(stream, size + 1));
            EXPECT_FALSE(ours(stream, size - 1));
        }
    }
}

TEST(OwnInflater, ReportsOnlyFinishedOutput)
{
    const auto data = sample(std::size_t(3) << 20, 5);
    const auto stream = deflated(data, 6, Z_DEFAULT_STRATEGY);
    std::vector<std::uint8_t> out(data.size() + inflate::kOutputSlack);
    std::atomic<std::size_t> produced{0};
    std::atomic<bool> wrong{false};
    std::atomic<bool> done{false};
    // A reader beside the inflater checks every byte as soon as it is reported.
    std::thread reader([&] {
        std::size_t checked = 0;
        while (checked < data.size()) {
            const std::size_t now = produced.load(std::memory_order_acquire);
            for (; checked < now; ++checked)
                if (out[checked] != data[checked])
                    wrong = true;
            if (now == checked && done.load(std::memory_order_acquire) && produced.load() == checked)
                break;
            produced.wait(now, std::memory_order_acquire);
        }
    });
    std::uint32_t checksum = 0;
    EXPECT_TRUE(inflate::zlib_stream(stream.data(), stream.size(), out.data(), data.size(), checksum, &produced));
    done = true;
    produced.notify_all();
    reader.join();
    EXPECT_EQ(produced.load(), data.size());
    EXPECT_FALSE(wrong.load());
    EXPECT_EQ(checksum, libdeflate_adler32(1, data.data(), data.size()));
}

TEST(OwnInflater, TakesNoDamagedStreamTheOtherRefuses)
{
    const auto data = sample(40000, 9);
    std::vector<std::vector<std::uint8_t>> streams{deflated(data, 6, Z_DEFAULT_STRATEGY), deflated(data, 6, Z_FIXED),
                                                   deflated(data, 0, Z_DEFAULT_STRATEGY)};
    // Named faults.
    auto bad_header = streams[0];
    bad_header[0] = 0x79; // not deflate's method
    auto dictionary = streams[0];
    dictionary[1] = std::uint8_t(dictionary[1] | 0x20);
    auto bad_checksum = streams[0];
    bad_checksum.back() ^= 1;
    auto trailing = streams[0];
    trailing.insert(trailing.end(), {1, 2, 3});
    struct Case {
        const char* name;
        std::vector<std::uint8_t> stream;
        bool sound;
    };
    const Case named[] = {
        {"a method that is not deflate", bad_header, false}, {"a preset dictionary", dictionary, false},
        {"a wrong checksum", bad_checksum, false},           {"bytes after the stream", trailing, true},
        {"nothing", {}, false},                              {"only the header", {0x78, 0x9c}, false},
    };
    for (const Case& c : named) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ours(c.stream, data.size()).has_value(), c.sound);
        if (c.sound) {
            EXPECT_TRUE(*ours(c.stream, data.size()) == data);
        }
    }
    // Truncations and flipped bits anywhere: whatever ours takes, the other
    // takes too, with the same bytes.
    std::mt19937 random(17);
    for (const auto& stream : streams) {
        for (std::size_t cut = 0; cut < stream.size(); cut += 1 + stream.size() / 300) {
            const std::vector<std::uint8_t> cut_stream(stream.begin(), stream.begin() + std::ptrdiff_t(cut));
            EXPECT_FALSE(ours(cut_stream, data.size())) << "cut at " << cut;
        }
        for (int trial = 0; trial < 600; ++trial) {
            auto damaged = stream;
            const std::size_t at = random() % damaged.size();
            damaged[at] = std::uint8_t(damaged[at] ^ (1u << (random() % 8)));
            const auto a = ours_unchecked(damaged, data.size()), b = libdeflates(damaged, data.size());
            if (a) {
                ASSERT_TRUE(b) << "flipped at " << at;
                EXPECT_TRUE(*a == *b) << "flipped at " << at;
            }
        }
    }
}

} // namespace
} // namespace kl
