// Runs of one colour checked eight pixels at a time: most of a drawing is long
// runs, and eight RGB pixels are three machine words.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>

namespace tracer {

// Eight pixels of the run's colour, made when first asked for; `reset` when
// the run's colour changes.
class EightOfOneColour {
public:
    void reset() { made_ = false; }

    // Whether the eight pixels at `pixels` (24 bytes) are all of the colour.
    bool match(const std::uint8_t* pixels, std::uint8_t r, std::uint8_t g, std::uint8_t b)
    {
        if (!made_) {
            std::array<std::uint8_t, 24> eight{};
            for (std::size_t k = 0; k < eight.size(); k += 3) {
                eight[k] = r;
                eight[k + 1] = g;
                eight[k + 2] = b;
            }
            std::memcpy(words_.data(), eight.data(), sizeof words_);
            made_ = true;
        }
        std::array<std::uint64_t, 3> here{};
        std::memcpy(here.data(), pixels, sizeof here);
        return here == words_;
    }

private:
    std::array<std::uint64_t, 3> words_{};
    bool made_ = false;
};

} // namespace tracer
