// The zlib format (deflate with header and checksum) of a byte buffer, as the
// PDF streams and EPS image data carry it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include <zlib.h>

namespace tracer::exporting {

inline std::string zlib_compress(std::string_view data, int level)
{
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    const int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                             reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()), level);
    if (rc != Z_OK) {
        // Only an allocation failure gets here: the buffer is sized by compressBound.
        std::fprintf(stderr, "zlib compression failed (%d)\n", rc);
        std::abort();
    }
    out.resize(size);
    return out;
}

} // namespace tracer::exporting
