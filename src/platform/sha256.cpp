#include "platform/sha256.h"

#include <nettle/sha2.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

namespace txisp::platform {
namespace {

std::string HexOf(const Sha256Digest& digest) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    for (const std::uint8_t byte : digest) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

}  // namespace

Sha256Digest Sha256(std::span<const std::uint8_t> bytes) {
    sha256_ctx context{};
    sha256_init(&context);
    sha256_update(&context, bytes.size(), bytes.data());
    Sha256Digest digest{};
    sha256_digest(&context, digest.size(), digest.data());
    return digest;
}

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
    return HexOf(Sha256(bytes));
}

Result<std::string> Sha256HexOfFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Status::Fail("cannot open " + file.string() + ": " + std::strerror(errno));
    sha256_ctx context{};
    sha256_init(&context);
    std::vector<char> piece(1 << 16);
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        sha256_update(&context, got, reinterpret_cast<const std::uint8_t*>(piece.data()));
    }
    if (in.bad()) return Status::Fail("cannot read " + file.string());
    Sha256Digest digest{};
    sha256_digest(&context, digest.size(), digest.data());
    return HexOf(digest);
}

}  // namespace txisp::platform
