#pragma once

// Named sections of an ELF64 little-endian file, found and added through its
// section header table alone, without binutils. A program keeps data in a
// non-allocated section of its own because `strip` and `objcopy` rebuild a
// file from its sections and carry such a section over, while bytes that no
// section holds are dropped.
//
// Every offset and size read from the file is checked against the file's
// size in 64-bit sums before anything is read through it: a damaged or
// hostile file gives "no section" or an error, never a read outside it.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace txisp::platform {

// Fills `out` from the file's bytes at `position`; false when any of them
// cannot be read.
using FileReader = std::function<bool(std::uint64_t position, std::span<std::uint8_t> out)>;

// A reader over bytes already in memory.
FileReader MemoryReader(std::span<const std::uint8_t> file_bytes);

struct FileRange {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// Where the bytes of the section called `name` lie in a file of file_size
// bytes. nullopt when the file is not ELF64 little-endian, its section table
// or names table is damaged, no section or more than one has that name, or
// the section holds no bytes in the file.
std::optional<FileRange> FindElfSection(const FileReader& read, std::uint64_t file_size,
                                        std::string_view name);

// How to turn a file into one whose section `name` holds given data: copy its
// first `keep` bytes with `header` written over the start and `blank` (an old
// section of that name that others follow) zeroed, then append `tail`.
//
// Bytes past `keep` are held by no segment and by no other section: the old
// section table, the old section of that name, an old names table, anything
// appended to the file. The copy leaves them behind, so giving a file the
// same section twice gives the same bytes as giving it once.
struct ElfSectionEdit {
    std::uint64_t keep = 0;
    std::vector<std::uint8_t> header;
    std::optional<FileRange> blank;
    std::vector<std::uint8_t> tail;
};

// The edit that gives the file a non-allocated SHT_PROGBITS section `name`
// holding `data`, replacing a section of that name it already has. The
// section table and any names table the edit adds go to the tail; program
// headers and every other section keep their index and bytes. Fails with a
// message saying what is wrong for a file that is not ELF64 little-endian or
// whose headers point outside it.
Result<ElfSectionEdit> PlanElfSection(const FileReader& read, std::uint64_t file_size,
                                      std::string_view name, std::span<const std::uint8_t> data);

}  // namespace txisp::platform
