#pragma once
// SHA-256 (FIPS 180-4), for the caching_sha2_password login's proof: the same on every system,
// whatever TLS library the client library was built with.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

class Sha256 final {
public:
    using Digest = std::array<unsigned char, 32>;

    Sha256& Add(const unsigned char* data, std::size_t size);
    Sha256& Add(std::string_view s) {
        return Add(reinterpret_cast<const unsigned char*>(s.data()), s.size());
    }
    Sha256& Add(const Digest& d) { return Add(d.data(), d.size()); }
    // The digest of everything added; the object is spent afterwards.
    Digest Finish();

    static Digest Of(std::string_view s) { return Sha256().Add(s).Finish(); }

private:
    void block(const unsigned char* p);

    std::uint32_t h_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                           0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned char buffer_[64] = {};
    std::size_t used_ = 0;
    std::uint64_t bytes_ = 0;
};
