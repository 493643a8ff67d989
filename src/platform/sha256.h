#pragma once

// SHA-256 of bytes in memory or of a file as stored: the fingerprint that
// says which firmware a unit got, comparable with sha256sum's output.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "platform/result.h"

namespace txisp::platform {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest Sha256(std::span<const std::uint8_t> bytes);

// 64 lower-case hex digits.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

// Of the file's bytes, read in pieces; an error names the file.
Result<std::string> Sha256HexOfFile(const std::filesystem::path& file);

}  // namespace txisp::platform
