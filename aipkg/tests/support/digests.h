// The two digest spellings the package lists carry, for building test files.
#pragma once

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

namespace aipkg::testing {

// 32 digest bytes become 64 hex digits, and the 65th place holds the terminating zero that the
// returned string is built up to.
inline std::string sha256_hex(std::string_view bytes)
{
    std::array<unsigned char, crypto_hash_sha256_BYTES> d{};
    crypto_hash_sha256(d.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::array<char, 65> hex{};
    sodium_bin2hex(hex.data(), hex.size(), d.data(), d.size());
    return hex.data();
}

// 64 digest bytes need 22 groups of four characters, 88 with the "==" padding, plus the
// terminating zero. libsodium aborts when the buffer is smaller.
inline std::string sha512_b64(std::string_view bytes)
{
    std::array<unsigned char, crypto_hash_sha512_BYTES> d{};
    crypto_hash_sha512(d.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::array<char, 89> b64{};
    sodium_bin2base64(b64.data(), b64.size(), d.data(), d.size(), sodium_base64_VARIANT_ORIGINAL);
    return b64.data();
}

} // namespace aipkg::testing
