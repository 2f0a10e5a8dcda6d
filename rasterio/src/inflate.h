// An inflater for zlib streams that hands out what it has written as it goes,
// so that the PNG reader can unfilter rows while the rest of the image data
// is still being inflated. It answers only whether the stream is sound: any
// fault (a bad header, code, distance or length, data past the end, too
// little data) is a plain "no", and the caller decides what to do then.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace kl::inflate {

// Bytes past the end of the output that the inflater may scribble on while
// copying whole words; the caller's buffer must have them.
inline constexpr std::size_t kOutputSlack = 64;

// Inflates the zlib stream of `length` bytes at `in` into exactly `size` bytes
// at `out` (which has kOutputSlack writable bytes more). Data after the end of
// the stream is left alone. `checksum` receives the Adler-32 the stream
// states, for the caller to compare with that of the output. Where
// `produced` is given, the count of output bytes written for good is stored
// there (release) every so often and notified, and the last count on
// success. False on any fault (or no memory for its tables); `produced` then
// holds what was reported before, which the caller must not take as final.
bool zlib_stream(const std::uint8_t* in, std::size_t length, std::uint8_t* out, std::size_t size,
                 std::uint32_t& checksum, std::atomic<std::size_t>* produced = nullptr);

// The same on up to `threads` threads, with the same answer and output: a
// first pass decodes the stream into a small buffer that stays in cache and
// notes where each piece of about `spacing` output bytes begins (0: the
// output shared among the threads); each piece is then decoded into its own
// place while the first pass goes on. It pays only where the output is far
// larger than the stream, so that the first pass costs little beside the
// writing of the output. `produced` is the output finished from the start.
bool zlib_stream_parallel(const std::uint8_t* in, std::size_t length, std::uint8_t* out, std::size_t size,
                          std::uint32_t& checksum, std::atomic<std::size_t>* produced, unsigned threads,
                          std::size_t spacing = 0);

// The same on up to `threads` threads for data that inflates to only a few
// times its size, where the pieces' first pass would cost as much as the
// inflate: the input is cut into sections, each begun at a block boundary
// found by search and decoded on a thread of its own, then put in place.
// `produced` reports the first section's output as it goes, and the rest
// at the end.
bool zlib_stream_sections(const std::uint8_t* in, std::size_t length, std::uint8_t* out, std::size_t size,
                          std::uint32_t& checksum, std::atomic<std::size_t>* produced, unsigned threads);

// The same with the checksum compared here.
bool zlib_checked(const std::uint8_t* in, std::size_t length, std::uint8_t* out, std::size_t size);

} // namespace kl::inflate
