#pragma once

// Reading firmware files: only regular files are opened (a FIFO or a device
// node named as firmware must neither hang nor flood a load), and a load reads
// no more than its buffer holds.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/result.h"
#include "platform/sha256.h"

namespace txisp::firmware {

class FileReader {
public:
    Status Open(const std::filesystem::path& path);
    std::uintmax_t size() const { return size_; }

    // From here on every byte read is hashed, and a Seek reads the bytes it
    // skips; call it before the first Read.
    void HashContents();
    // Moves to `offset`; reading past the end then gives nothing. While
    // hashing, only forward.
    Status Seek(std::uintmax_t offset);
    // Fills as much of `buffer` as the file has left; 0 at the end.
    Result<std::size_t> Read(std::span<std::uint8_t> buffer);
    // Reads the rest of the file and gives the SHA-256 of every byte read
    // through this reader: the file's bytes as they were loaded, even when
    // the file is being replaced meanwhile. Only after HashContents.
    Result<std::string> FinishSha256();
    // Bytes read so far.
    std::uintmax_t Position() const { return position_; }

private:
    Result<std::size_t> ReadRaw(std::span<std::uint8_t> buffer);

    std::filesystem::path path_;
    platform::UniqueFd fd_;
    std::uintmax_t size_ = 0;
    std::uintmax_t position_ = 0;
    std::unique_ptr<platform::Sha256Hasher> hasher_;
};

struct FileSlice {
    std::vector<std::uint8_t> Bytes;  // at most the bytes asked for
    // The size when opened; with a hash, the bytes that were hashed.
    std::uintmax_t FileSize = 0;
    // FileHash::Sha256: of the whole file, in the same read as Bytes.
    std::optional<std::string> Sha256;
};

enum class FileHash { None, Sha256 };

// Bytes [offset, offset + max_bytes) of a regular file, fewer where the file
// ends earlier; with FileHash::Sha256 the whole file is read and hashed too.
Result<FileSlice> ReadFileSlice(const std::filesystem::path& path, std::uintmax_t offset,
                                std::size_t max_bytes, FileHash hash = FileHash::None);

}  // namespace txisp::firmware
