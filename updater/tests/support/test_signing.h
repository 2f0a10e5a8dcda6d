// A signing key pair for tests, derived from a fixed seed. Its public half is
// refused as the build's verifying key, so nothing a test signs can ever pass
// a normal build.
#pragma once

#include "update/channel.h"

#include <array>
#include <cstring>
#include <sodium.h>
#include <stdexcept>
#include <string>
#include <string_view>

namespace update::testing {

class TestSigner {
public:
    TestSigner()
    {
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium does not start");
        std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
        std::memcpy(seed.data(), "kestraline update test seed 0001", seed.size());
        crypto_sign_seed_keypair(public_.data(), secret_.data(), seed.data());
    }

    [[nodiscard]] VerifyingKey key() const { return VerifyingKey{public_}; }

    [[nodiscard]] std::array<unsigned char, crypto_sign_BYTES> raw_signature(std::string_view message) const
    {
        std::array<unsigned char, crypto_sign_BYTES> sig{};
        crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size(), secret_.data());
        return sig;
    }

    // The signature as standard Base64 with padding, as "release.json.sig" holds it.
    [[nodiscard]] std::string sign(std::string_view message) const { return base64(raw_signature(message)); }

    template <std::size_t N>
    static std::string base64(const std::array<unsigned char, N>& bytes)
    {
        std::string out(sodium_base64_ENCODED_LEN(N, sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(out.data(), out.size(), bytes.data(), N, sodium_base64_VARIANT_ORIGINAL);
        out.resize(std::strlen(out.c_str()));
        return out;
    }

    [[nodiscard]] std::string public_hex() const
    {
        std::string out(public_.size() * 2 + 1, '\0');
        sodium_bin2hex(out.data(), out.size(), public_.data(), public_.size());
        out.pop_back();
        return out;
    }

private:
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_{};
    std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_{};
};

} // namespace update::testing
