// Program resources: the bundle at the end of a program file or in its ELF
// resource section, as a prepared tool reads its own executable, and the
// embedded configuration read from it.
//
// A bundle carries a CRC-32, which random bytes never match; when the first
// input byte is odd (as an ELF file's is) the target writes the right CRC into
// the trailers the file claims, at the end of the resource section and at the
// end of the file, so the index checks behind the CRC are reached too.
//
// Invariants:
// - reading from a file and from memory give the same resources;
// - a bundle that reads is appended or in the section, and building it
//   again from its entries reads back the same entries;
// - writing the entries onto the file as a program gives a file that keeps
//   the program bytes in front of the old bundle and reads back the entries;
// - giving the file a resource section, where the writer accepts it, keeps
//   every byte a segment loads (the section table's fields in the ELF header
//   aside), reads back the entries, appends nothing, and doing it again
//   gives the same file;
// - the embedded configuration never stores past its buffer (ASan) and a
//   complete reading has a password, VID and PID.

#include <elf.h>
#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "firmware/firmware_image.h"
#include "firmware/tool_config.h"
#include "fuzz_support.h"
#include "platform/elf_sections.h"
#include "platform/resources.h"

namespace {

using namespace txisp;

constexpr std::size_t kTrailerSize = 32;

std::uint64_t LittleEndian(const std::uint8_t* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = count; i > 0; --i)
        value = value << 8 | bytes[i - 1];
    return value;
}

// Bundle layout: docs/resource-bundle.md. The bundle's size is trailer bytes
// 16 .. 23, the CRC covers all but its own last 4 bytes.
void FixCrc(std::span<std::uint8_t> file) {
    if (file.size() < kTrailerSize) return;
    const std::uint8_t* trailer = file.data() + file.size() - kTrailerSize;
    const std::uint64_t bundle_size = LittleEndian(trailer + 16, 8);
    if (bundle_size < kTrailerSize || bundle_size > file.size()) return;
    const std::uint8_t* bundle = file.data() + (file.size() - bundle_size);
    const auto crc = static_cast<std::uint32_t>(
        crc32(crc32(0L, Z_NULL, 0), bundle, static_cast<uInt>(bundle_size - 4)));
    for (std::size_t i = 0; i < 4; ++i)
        file[file.size() - 4 + i] = static_cast<std::uint8_t>(crc >> (8 * i));
}

std::optional<platform::FileRange> ResourceSection(std::span<const std::uint8_t> file) {
    return platform::FindElfSection(platform::MemoryReader(file), file.size(),
                                    platform::kResourceSectionName);
}

bool InSectionTableFields(std::uint64_t at) {
    const auto within = [at](std::size_t offset, std::size_t size) {
        return at >= offset && at < offset + size;
    };
    return within(offsetof(Elf64_Ehdr, e_shoff), sizeof(Elf64_Off)) ||
           within(offsetof(Elf64_Ehdr, e_shentsize), 3 * sizeof(Elf64_Half));
}

// The writer accepted `file`, so its program headers and segments lie inside
// it.
TXISP_FUZZ_NO_COVERAGE bool SegmentsKept(std::span<const std::uint8_t> file,
                                         std::span<const std::uint8_t> written) {
    const std::uint64_t table = LittleEndian(&file[offsetof(Elf64_Ehdr, e_phoff)], 8);
    const std::uint64_t count = LittleEndian(&file[offsetof(Elf64_Ehdr, e_phnum)], 2);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint8_t* segment = &file[table + i * sizeof(Elf64_Phdr)];
        const std::uint64_t offset = LittleEndian(segment + offsetof(Elf64_Phdr, p_offset), 8);
        const std::uint64_t size = LittleEndian(segment + offsetof(Elf64_Phdr, p_filesz), 8);
        if (offset + size > written.size()) return false;
        for (std::uint64_t at = offset; at < offset + size; ++at) {
            if (!InSectionTableFields(at) && written[at] != file[at]) return false;
        }
    }
    return true;
}

void CheckResourceSectionWriter(const std::filesystem::path& path,
                                std::span<const std::uint8_t> file,
                                const platform::ResourceMap& entries) {
    const auto output = txisp::fuzz::ScratchFolder() / "with-section";
    if (!platform::WriteProgramWithResourceSection(path, output, entries).ok()) return;
    const std::vector<std::uint8_t> written = txisp::fuzz::ReadWholeFile(output);
    TXISP_FUZZ_CHECK(platform::ResourceBundle::FromFileBytes(written).entries() == entries);
    TXISP_FUZZ_CHECK(ResourceSection(written).has_value());
    TXISP_FUZZ_CHECK(platform::TrailingBundleSize(written) == 0);
    TXISP_FUZZ_CHECK(SegmentsKept(file, written));

    const auto again = txisp::fuzz::ScratchFolder() / "with-section-again";
    TXISP_FUZZ_CHECK(platform::WriteProgramWithResourceSection(output, again, entries).ok());
    TXISP_FUZZ_CHECK(txisp::fuzz::ReadWholeFile(again) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> file(data, data + size);
    if (size > 0 && (data[0] & 1) != 0) {
        if (auto section = ResourceSection(file)) {
            FixCrc(std::span(file).subspan(section->offset, section->size));
        }
        FixCrc(file);
    }

    const auto bundle = platform::ResourceBundle::FromFileBytes(file);
    const auto path = txisp::fuzz::WriteScratchFile("program", file);
    TXISP_FUZZ_CHECK(platform::ResourceBundle::FromFile(path).entries() == bundle.entries());

    const std::size_t bundle_size = platform::TrailingBundleSize(file);
    TXISP_FUZZ_CHECK(bundle_size <= file.size());
    if (!bundle.empty()) TXISP_FUZZ_CHECK(bundle_size > 0 || ResourceSection(file));
    for (const auto& [id, bytes] : bundle.entries()) {
        const auto found = bundle.Find(id);
        TXISP_FUZZ_CHECK(found &&
                         std::equal(found->begin(), found->end(), bytes.begin(), bytes.end()));
    }

    if (bundle_size > 0) {
        const auto rebuilt = platform::BuildResourceBundle(bundle.entries());
        TXISP_FUZZ_CHECK(!rebuilt.empty());
        TXISP_FUZZ_CHECK(platform::TrailingBundleSize(rebuilt) == rebuilt.size());
        TXISP_FUZZ_CHECK(platform::ResourceBundle::FromFileBytes(rebuilt).entries() ==
                         bundle.entries());

        const auto output = txisp::fuzz::ScratchFolder() / "prepared";
        TXISP_FUZZ_CHECK(platform::WriteProgramWithResources(path, output, bundle.entries()).ok());
        const std::vector<std::uint8_t> written = txisp::fuzz::ReadWholeFile(output);
        const std::size_t program = file.size() - bundle_size;
        TXISP_FUZZ_CHECK(written.size() == program + rebuilt.size());
        TXISP_FUZZ_CHECK(std::equal(file.begin(), file.begin() + program, written.begin()));
        TXISP_FUZZ_CHECK(platform::ResourceBundle::FromFile(output).entries() == bundle.entries());
    }

    static const platform::ResourceMap kSample = {{4000, {0x00, 0xFF}}, {4010, {'T', 0}}};
    CheckResourceSectionWriter(path, file, bundle.empty() ? kSample : bundle.entries());

    static auto image = std::make_unique<firmware::FirmwareImage>();
    const firmware::ToolConfigReading reading = firmware::ReadToolConfig(bundle, *image);
    if (reading.Config.Embedded) {
        TXISP_FUZZ_CHECK(!reading.Config.Password.empty() && !reading.Config.Vid.empty() &&
                         !reading.Config.Pid.empty());
    }
    return 0;
}
