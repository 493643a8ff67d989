/*
 * Computes SHA-256 digests with nettle: in one call over a span, piece by piece through
 * Sha256Hasher, or over a whole file. Digests are rendered as lowercase hex, and ParseSha256Hex
 * checks digest text and folds it to that same lowercase form, so the two can be compared as
 * strings.
 */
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
    // Each byte gives two digits, high nibble first; for example 0x3A becomes "3a".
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

// The context lives on the heap; Update may run any number of times before FinishHex.
Sha256Hasher::Sha256Hasher() : context_(std::make_unique<sha256_ctx>()) {
    sha256_init(context_.get());
}

Sha256Hasher::~Sha256Hasher() = default;

void Sha256Hasher::Update(std::span<const std::uint8_t> bytes) {
    sha256_update(context_.get(), bytes.size(), bytes.data());
}

std::string Sha256Hasher::FinishHex() {
    Sha256Digest digest{};
    // nettle's digest call starts the context afresh.
    sha256_digest(context_.get(), digest.size(), digest.data());
    return HexOf(digest);
}

std::optional<std::string> ParseSha256Hex(std::string_view text) {
    // Two hex digits per digest byte; any other length is refused before the characters are
    // checked.
    if (text.size() != 2 * sizeof(Sha256Digest)) return std::nullopt;
    std::string hex;
    hex.reserve(text.size());
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            hex.push_back(c);
        } else if (c >= 'a' && c <= 'f') {
            hex.push_back(c);
        } else if (c >= 'A' && c <= 'F') {
            // Uppercase is folded, so 'B' is stored as 'b'.
            hex.push_back(static_cast<char>(c - 'A' + 'a'));
        } else {
            return std::nullopt;
        }
    }
    return hex;
}

Result<std::string> Sha256HexOfFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Status::Fail("cannot open " + file.string() + ": " + std::strerror(errno));
    sha256_ctx context{};
    sha256_init(&context);
    std::vector<char> piece(1 << 16);
    // The last short read sets failbit, but gcount still counts its bytes, so they are hashed
    // before the loop ends.
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        sha256_update(&context, got, reinterpret_cast<const std::uint8_t*>(piece.data()));
    }
    // Only bad() marks a read error; reaching end of file sets eof and fail, not bad.
    if (in.bad()) return Status::Fail("cannot read " + file.string());
    Sha256Digest digest{};
    sha256_digest(&context, digest.size(), digest.data());
    return HexOf(digest);
}

}  // namespace txisp::platform
