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

// Marks a file and the files it filters as used up: their block is behind the reader.
void close_file_chain(PsInterpreter& ps, Handle file);

// Finds the block's end from the reading position and moves the position past it.
Result<std::string> read_raw_block(PsInterpreter& ps, const PsFile& file);
// Reads the raw block and applies the file's filters; `limit` caps the decoded size.
Result<PsDataBlock> read_data_block(PsInterpreter& ps, const PsFile& file,
                                    std::size_t limit = kMaxDecodedBytes);

// The decoders, one per filter name.
Result<std::string> decode_ascii85(std::string_view in);
std::string decode_ascii_hex(std::string_view in);
Result<std::string> decode_flate(std::string_view in, std::size_t limit);
Result<std::string> apply_predictor(std::string data, const PsPredictor& p);
Result<std::string> decode_run_length(std::string_view in, std::size_t limit);

} // namespace tracer::postscript
