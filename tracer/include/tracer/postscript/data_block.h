// Inline data blocks: the bytes that follow a consuming operator in the program
// text, cut out at their end marker and decoded through the file's filters.
#pragma once

#include "tracer/error.h"
#include "tracer/postscript/arena.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tracer::postscript {

class PsInterpreter;

// Decoded data never grows past this, whatever the compressed data claims.
inline constexpr std::size_t kMaxDecodedBytes = std::size_t{256} << 20;

struct PsDataBlock {
    std::string bytes;
    bool jpeg = false; // the last filter was DCTDecode: the bytes are the JPEG file
};

// The end of a bounded block (where its end string starts) and the position after it.
struct BlockEnd {
    std::size_t data_end;
    std::size_t after;
};
// Where the block that `file`'s end string and count bound ends in `text`, read from `from`.
Result<BlockEnd> find_block_end(std::string_view text, std::size_t from, const PsFile& file);

// Marks a file and the files it filters as used up: their block is behind the reader.
void close_file_chain(PsInterpreter& ps, Handle file);

// Finds the block's end from the reading position and moves the position past it.
Result<std::string> read_raw_block(PsInterpreter& ps, const PsFile& file);
// Reads the file's bytes (the raw block of the program text, its string or what
// its procedure gives) and decodes them through its filters, once: afterwards the
// file is read from what it holds. `limit` caps the decoded size.
Result<void> load_file(PsInterpreter& ps, Handle file, std::size_t limit = kMaxDecodedBytes);
// Everything the file has left to read, loading it first; the file is used up.
Result<PsDataBlock> read_data_block(PsInterpreter& ps, Handle file, std::size_t limit = kMaxDecodedBytes);
// Applies the file's filters in order; `jpeg` is set when DCTDecode ends the list.
Result<std::string> decode_filters(std::string bytes, const PsFile& file, std::size_t limit, bool* jpeg);

// The decoders, one per filter name.
Result<std::string> decode_ascii85(std::string_view in);
std::string decode_ascii_hex(std::string_view in);
Result<std::string> decode_flate(std::string_view in, std::size_t limit);
Result<std::string> apply_predictor(std::string data, const PsPredictor& p);
Result<std::string> decode_run_length(std::string_view in, std::size_t limit);
Result<std::string> decode_lzw(std::string_view in, bool early_change, std::size_t limit);

} // namespace tracer::postscript
