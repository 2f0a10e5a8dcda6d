// How the engine reaches files: the few operations handed a path read through
// this interface, so tests can give them bytes without touching the disk.
#pragma once

#include <cstddef>
#include <string>

#include "tracer/error.h"

namespace tracer::import {

class FileSource {
public:
    virtual ~FileSource() = default;
    // The whole file, or a sentence naming what went wrong. A file larger than
    // `max_bytes` is refused before it is read.
    virtual Result<std::string> read_file(const std::string& path, std::size_t max_bytes) = 0;
};

// Plain POSIX reads.
class PosixFileSource final : public FileSource {
public:
    Result<std::string> read_file(const std::string& path, std::size_t max_bytes) override;
};

} // namespace tracer::import
