#pragma once

// Program resources: data carried inside the program's own executable file,
// looked up by a 16-bit id (the firmware image, the chip name, the settings
// archive of a tool prepared for one product). They travel as a resource
// bundle in a section of the executable of its own, where `strip` leaves
// them; tools prepared by earlier versions carry the bundle appended to the
// executable instead, and are still read. docs/resource-bundle.md defines the
// format.
//
// A program without a bundle, or with a truncated or corrupt one, simply has
// no resources: reading never fails in a way the caller must handle.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace txisp::platform {

using ResourceId = std::uint16_t;
using ResourceMap = std::map<ResourceId, std::vector<std::uint8_t>>;

// The ELF section that holds a prepared tool's bundle.
inline constexpr std::string_view kResourceSectionName = ".txisp.resources";

class ResourceBundle {
public:
    // No resources.
    ResourceBundle() = default;

    // The bundle at the end of the given file, or else the one in its
    // resource section; empty when there is none or it fails any check
    // (magic, version, sizes, CRC-32; the ELF headers that lead to the
    // section).
    static ResourceBundle FromFile(const std::filesystem::path& file);

    // The bundle of the running program (/proc/self/exe).
    static ResourceBundle FromRunningProgram();

    // The bundle of an in-memory file image, found as FromFile finds it.
    static ResourceBundle FromFileBytes(std::span<const std::uint8_t> file_bytes);

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }

    // The resource's bytes, or nullopt when the bundle has no such id. An
    // entry of zero bytes is found and empty.
    std::optional<std::span<const std::uint8_t>> Find(ResourceId id) const;

    const ResourceMap& entries() const { return entries_; }

private:
    ResourceMap entries_;
};

// The bundle bytes for the given entries, ready to be appended to a file.
std::vector<std::uint8_t> BuildResourceBundle(const ResourceMap& entries);

// The number of bytes at the end of file_bytes that form a valid bundle, or 0.
std::size_t TrailingBundleSize(std::span<const std::uint8_t> file_bytes);

// Writes `output` as a copy of `program` (without any bundle it already
// carries) followed by a bundle of `entries`: the form earlier versions
// wrote, which `strip` drops. The output is executable and is replaced
// atomically; `program` may be the same path as `output`.
Status WriteProgramWithResources(const std::filesystem::path& program,
                                 const std::filesystem::path& output, const ResourceMap& entries);

// Writes `output` as a copy of `program` whose resource section holds a
// bundle of `entries`. A section or appended bundle the program already
// carries is replaced, never kept beside the new one. Fails, leaving the
// output alone, when the program is not an ELF64 little-endian file with
// headers inside it. The output is executable and is replaced atomically;
// `program` may be the same path as `output`.
Status WriteProgramWithResourceSection(const std::filesystem::path& program,
                                       const std::filesystem::path& output,
                                       const ResourceMap& entries);

}  // namespace txisp::platform
