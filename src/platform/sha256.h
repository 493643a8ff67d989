#pragma once

// SHA-256 of bytes in memory or of a file as stored: the fingerprint that
// says which firmware a unit got, comparable with sha256sum's output.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

// nettle's hash state, kept out of this header.
struct sha256_ctx;

namespace txisp::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest Sha256(std::span<const std::uint8_t> bytes);

// 64 lower-case hex digits.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

// Of the file's bytes, read in pieces; an error names the file.
Result<std::string> Sha256HexOfFile(const std::filesystem::path& file);

// A digest built piece by piece, for bytes that are read in pieces anyway:
// the hash is then of the very bytes that were read, not of a second read.
class Sha256Hasher {
public:
    Sha256Hasher();
    ~Sha256Hasher();
    Sha256Hasher(const Sha256Hasher&) = delete;
    Sha256Hasher& operator=(const Sha256Hasher&) = delete;

    void Update(std::span<const std::uint8_t> bytes);
    // 64 lower-case hex digits of everything given so far; starts afresh.
    std::string FinishHex();

private:
    std::unique_ptr<::sha256_ctx> context_;
};

// A SHA-256 as a person or a script types it: exactly 64 hex digits in
// either case. The lower-case digits, or nullopt for anything else.
std::optional<std::string> ParseSha256Hex(std::string_view text);

}  // namespace txisp::platform
