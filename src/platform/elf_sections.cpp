#include "platform/elf_sections.h"

#include <elf.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

// The ELF header and table records are read field by field from raw bytes at
// the offsets <elf.h> gives, so neither alignment nor the host's byte order
// matters.

namespace txisp::platform {
namespace {

constexpr std::size_t kHeaderSize = sizeof(Elf64_Ehdr);
constexpr std::size_t kSectionHeaderSize = sizeof(Elf64_Shdr);
constexpr std::size_t kProgramHeaderSize = sizeof(Elf64_Phdr);
// The section table holds 64-bit fields; keep it where a reader may map it.
constexpr std::uint64_t kSectionTableAlignment = alignof(Elf64_Shdr);
// A names table is a few hundred bytes; the cap bounds what a damaged header
// makes the writer read into memory.
constexpr std::uint64_t kMaxNamesSize = 16 * 1024 * 1024;
constexpr std::string_view kNamesTableName = ".shstrtab";

struct Field {
    std::size_t at;
    std::size_t width;
};

constexpr Field kPhOff = {offsetof(Elf64_Ehdr, e_phoff), sizeof(Elf64_Off)};
constexpr Field kShOff = {offsetof(Elf64_Ehdr, e_shoff), sizeof(Elf64_Off)};
constexpr Field kPhEntSize = {offsetof(Elf64_Ehdr, e_phentsize), sizeof(Elf64_Half)};
constexpr Field kPhNum = {offsetof(Elf64_Ehdr, e_phnum), sizeof(Elf64_Half)};
constexpr Field kShEntSize = {offsetof(Elf64_Ehdr, e_shentsize), sizeof(Elf64_Half)};
constexpr Field kShNum = {offsetof(Elf64_Ehdr, e_shnum), sizeof(Elf64_Half)};
constexpr Field kShStrNdx = {offsetof(Elf64_Ehdr, e_shstrndx), sizeof(Elf64_Half)};

constexpr Field kShName = {offsetof(Elf64_Shdr, sh_name), sizeof(Elf64_Word)};
constexpr Field kShType = {offsetof(Elf64_Shdr, sh_type), sizeof(Elf64_Word)};
constexpr Field kShOffset = {offsetof(Elf64_Shdr, sh_offset), sizeof(Elf64_Off)};
constexpr Field kShSize = {offsetof(Elf64_Shdr, sh_size), sizeof(Elf64_Xword)};
constexpr Field kShAddrAlign = {offsetof(Elf64_Shdr, sh_addralign), sizeof(Elf64_Xword)};

constexpr Field kPOffset = {offsetof(Elf64_Phdr, p_offset), sizeof(Elf64_Off)};
constexpr Field kPFileSz = {offsetof(Elf64_Phdr, p_filesz), sizeof(Elf64_Xword)};

std::uint64_t Load(std::span<const std::uint8_t> record, Field field) {
    std::uint64_t value = 0;
    for (std::size_t i = field.width; i > 0; --i)
        value = (value << 8) | record[field.at + i - 1];
    return value;
}

void Store(std::span<std::uint8_t> record, Field field, std::uint64_t value) {
    for (std::size_t i = 0; i < field.width; ++i)
        record[field.at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// True when offset .. offset + size lies within a file of file_size bytes; no
// sum is formed that could wrap around.
bool WithinFile(std::uint64_t offset, std::uint64_t size, std::uint64_t file_size) {
    return offset <= file_size && size <= file_size - offset;
}

std::uint64_t End(const FileRange& range) {
    return range.offset + range.size;
}

bool Overlap(const FileRange& a, const FileRange& b) {
    return a.size > 0 && b.size > 0 && a.offset < End(b) && b.offset < End(a);
}

// The ELF header and section table, checked to lie within the file.
struct ElfLayout {
    std::array<std::uint8_t, kHeaderSize> header{};
    std::vector<std::uint8_t> sections;   // the section table's records
    std::size_t names_index = SHN_UNDEF;  // none

    std::size_t SectionCount() const { return sections.size() / kSectionHeaderSize; }
    std::span<std::uint8_t> Section(std::size_t index) {
        return std::span(sections).subspan(index * kSectionHeaderSize, kSectionHeaderSize);
    }
    std::span<const std::uint8_t> Section(std::size_t index) const {
        return std::span(sections).subspan(index * kSectionHeaderSize, kSectionHeaderSize);
    }
    FileRange Bytes(std::size_t index) const {
        return {Load(Section(index), kShOffset), Load(Section(index), kShSize)};
    }
    std::uint32_t Type(std::size_t index) const {
        return static_cast<std::uint32_t>(Load(Section(index), kShType));
    }
};

Status CheckIdent(std::span<const std::uint8_t, kHeaderSize> header) {
    if (!std::equal(header.begin(), header.begin() + SELFMAG, ELFMAG)) {
        return Status::Fail("not an ELF file");
    }
    if (header[EI_CLASS] != ELFCLASS64) return Status::Fail("not a 64-bit ELF file");
    if (header[EI_DATA] != ELFDATA2LSB) return Status::Fail("not a little-endian ELF file");
    if (header[EI_VERSION] != EV_CURRENT) return Status::Fail("an ELF file of unknown version");
    return Status::Ok();
}

Result<ElfLayout> ReadLayout(const FileReader& read, std::uint64_t file_size) {
    ElfLayout layout;
    if (file_size < kHeaderSize || !read(0, layout.header)) {
        return Result<ElfLayout>::Fail("not an ELF file");
    }
    if (Status ident = CheckIdent(layout.header); !ident) return ident;

    const std::uint64_t table = Load(layout.header, kShOff);
    const std::uint64_t count = Load(layout.header, kShNum);
    if (count == 0) {
        // A zero count with a table means the count did not fit the header
        // and sits in the first record: only objects with 65280 sections or
        // more need that.
        if (table != 0) return Result<ElfLayout>::Fail("its section count is not in its header");
        return layout;
    }
    if (Load(layout.header, kShEntSize) != kSectionHeaderSize) {
        return Result<ElfLayout>::Fail("its section headers are not 64 bytes each");
    }
    layout.sections.resize(count * kSectionHeaderSize);
    if (!WithinFile(table, layout.sections.size(), file_size) || !read(table, layout.sections)) {
        return Result<ElfLayout>::Fail("its section table lies outside the file");
    }

    layout.names_index = Load(layout.header, kShStrNdx);
    if (layout.names_index == SHN_UNDEF) return layout;
    if (layout.names_index >= count || layout.names_index >= SHN_LORESERVE) {
        return Result<ElfLayout>::Fail("its section names table is not in its section table");
    }
    const FileRange names = layout.Bytes(layout.names_index);
    if (layout.Type(layout.names_index) != SHT_STRTAB ||
        !WithinFile(names.offset, names.size, file_size)) {
        return Result<ElfLayout>::Fail("its section names table lies outside the file");
    }
    return layout;
}

// The indexes of the sections called `name`; nullopt when the names table
// cannot be read. A name that points outside the names table matches nothing.
std::optional<std::vector<std::size_t>> SectionsNamed(const FileReader& read,
                                                      const ElfLayout& layout,
                                                      std::string_view name) {
    std::vector<std::size_t> found;
    if (layout.names_index == SHN_UNDEF) return found;
    const FileRange names = layout.Bytes(layout.names_index);
    std::vector<std::uint8_t> candidate(name.size() + 1);
    for (std::size_t index = 0; index < layout.SectionCount(); ++index) {
        const std::uint64_t at = Load(layout.Section(index), kShName);
        if (at >= names.size || names.size - at < candidate.size()) continue;
        if (!read(names.offset + at, candidate)) return std::nullopt;
        if (std::equal(name.begin(), name.end(), candidate.begin()) && candidate.back() == 0) {
            found.push_back(index);
        }
    }
    return found;
}

// The file bytes that stay where they are: the ELF header, the program
// headers, every segment and every section but those listed in `replaced`.
Result<std::vector<FileRange>> KeptRanges(const FileReader& read, std::uint64_t file_size,
                                          const ElfLayout& layout,
                                          std::span<const std::size_t> replaced) {
    std::vector<FileRange> kept = {{0, kHeaderSize}};
    const std::uint64_t segment_table = Load(layout.header, kPhOff);
    const std::uint64_t segment_count = Load(layout.header, kPhNum);
    if (segment_count == PN_XNUM) {
        return Result<std::vector<FileRange>>::Fail("its segment count is not in its header");
    }
    if (segment_count > 0) {
        if (Load(layout.header, kPhEntSize) != kProgramHeaderSize) {
            return Result<std::vector<FileRange>>::Fail(
                "its program headers are not 56 bytes each");
        }
        std::vector<std::uint8_t> segments(segment_count * kProgramHeaderSize);
        if (!WithinFile(segment_table, segments.size(), file_size) ||
            !read(segment_table, segments)) {
            return Result<std::vector<FileRange>>::Fail(
                "its program header table lies outside the file");
        }
        kept.push_back({segment_table, segments.size()});
        for (std::size_t i = 0; i < segment_count; ++i) {
            const auto record = std::span(segments).subspan(i * kProgramHeaderSize);
            const FileRange bytes = {Load(record, kPOffset), Load(record, kPFileSz)};
            if (!WithinFile(bytes.offset, bytes.size, file_size)) {
                return Result<std::vector<FileRange>>::Fail("segment " + std::to_string(i) +
                                                            " lies outside the file");
            }
            kept.push_back(bytes);
        }
    }
    for (std::size_t index = 0; index < layout.SectionCount(); ++index) {
        const std::uint32_t type = layout.Type(index);
        if (type == SHT_NULL || type == SHT_NOBITS) continue;
        const FileRange bytes = layout.Bytes(index);
        if (!WithinFile(bytes.offset, bytes.size, file_size)) {
            return Result<std::vector<FileRange>>::Fail("section " + std::to_string(index) +
                                                        " lies outside the file");
        }
        if (std::find(replaced.begin(), replaced.end(), index) == replaced.end()) {
            kept.push_back(bytes);
        }
    }
    return kept;
}

void AppendRecord(ElfLayout& layout) {
    layout.sections.resize(layout.sections.size() + kSectionHeaderSize, 0);
}

void SetSection(std::span<std::uint8_t> record, std::uint32_t name, std::uint32_t type,
                FileRange bytes) {
    // Flags, address, link, info and entry size stay 0: not loaded, no
    // records of its own.
    std::fill(record.begin(), record.end(), 0);
    Store(record, kShName, name);
    Store(record, kShType, type);
    Store(record, kShOffset, bytes.offset);
    Store(record, kShSize, bytes.size);
    Store(record, kShAddrAlign, 1);
}

void AppendText(std::vector<std::uint8_t>& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// Writes the names table anew into `tail` (still empty, to be placed at file
// offset `at`) with `name` added, and points the section table at it; a file
// without one gets one. Returns where `name` starts in the table.
Result<std::uint32_t> AddName(const FileReader& read, ElfLayout& layout, std::string_view name,
                              std::uint64_t at, std::vector<std::uint8_t>& tail) {
    // A name past the end of the old table would point into the added
    // names, and could give a second section the new one's name.
    const std::uint64_t old_size =
        layout.names_index == SHN_UNDEF ? 0 : layout.Bytes(layout.names_index).size;
    for (std::size_t index = 0; index < layout.SectionCount(); ++index) {
        const std::uint64_t name_at = Load(layout.Section(index), kShName);
        if (name_at != 0 && name_at >= old_size) {
            return Result<std::uint32_t>::Fail("the name of its section " + std::to_string(index) +
                                               " lies outside its names table");
        }
    }
    if (layout.names_index == SHN_UNDEF) {
        // Every section table starts with a null record.
        if (layout.SectionCount() == 0) AppendRecord(layout);
        AppendRecord(layout);
        layout.names_index = layout.SectionCount() - 1;
        tail.push_back(0);
        SetSection(layout.Section(layout.names_index), static_cast<std::uint32_t>(tail.size()),
                   SHT_STRTAB, {});
        AppendText(tail, kNamesTableName);
    } else {
        const FileRange old = layout.Bytes(layout.names_index);
        if (old.size > kMaxNamesSize) {
            return Result<std::uint32_t>::Fail("its section names table is too large");
        }
        tail.resize(old.size);
        if (!read(old.offset, tail)) {
            return Result<std::uint32_t>::Fail("cannot read its section names table");
        }
        // Ends the last old name, which would otherwise run on into ours.
        if (!tail.empty() && tail.back() != 0) tail.push_back(0);
    }
    const auto name_at = static_cast<std::uint32_t>(tail.size());
    AppendText(tail, name);
    Store(layout.Section(layout.names_index), kShOffset, at);
    Store(layout.Section(layout.names_index), kShSize, tail.size());
    return name_at;
}

// The section called `name` that the file already has, if any.
Result<std::optional<std::size_t>> SectionToReplace(const FileReader& read, const ElfLayout& layout,
                                                    std::string_view name) {
    using Found = Result<std::optional<std::size_t>>;
    const auto named = SectionsNamed(read, layout, name);
    if (!named) return Found::Fail("cannot read its section names table");
    if (named->empty()) return std::optional<std::size_t>();
    if (named->size() > 1) return Found::Fail("it has more than one section " + std::string(name));
    if (layout.Type(named->front()) != SHT_PROGBITS) {
        return Found::Fail("its section " + std::string(name) + " is of another kind");
    }
    return std::optional(named->front());
}

// Sets where the copy of the file ends and which bytes of the old section in
// front of that end are zeroed.
Status PlaceKeptBytes(const FileReader& read, std::uint64_t file_size, const ElfLayout& layout,
                      std::optional<std::size_t> existing, ElfSectionEdit& edit) {
    // A new name means a new names table behind the kept bytes; an old
    // section of the name keeps its name, so the names table stays.
    std::vector<std::size_t> replaced;
    if (existing) replaced.push_back(*existing);
    if (!existing && layout.names_index != SHN_UNDEF) replaced.push_back(layout.names_index);
    Result<std::vector<FileRange>> kept = KeptRanges(read, file_size, layout, replaced);
    if (!kept) return kept.status();

    for (const FileRange& range : *kept)
        edit.keep = std::max(edit.keep, End(range));
    if (!existing) return Status::Ok();
    const FileRange old = layout.Bytes(*existing);
    for (const FileRange& range : *kept) {
        if (Overlap(old, range)) return Status::Fail("its old section overlaps other contents");
    }
    // Sections behind the old one keep their place, so its bytes stay in the
    // copy; zeroed, they cannot be taken for a second copy.
    if (old.size > 0 && old.offset < edit.keep) {
        edit.blank = FileRange{old.offset, std::min(End(old), edit.keep) - old.offset};
    }
    return Status::Ok();
}

}  // namespace

FileReader MemoryReader(std::span<const std::uint8_t> file_bytes) {
    return [file_bytes](std::uint64_t position, std::span<std::uint8_t> out) {
        if (!WithinFile(position, out.size(), file_bytes.size())) return false;
        std::copy_n(file_bytes.begin() + static_cast<std::ptrdiff_t>(position), out.size(),
                    out.begin());
        return true;
    };
}

std::optional<FileRange> FindElfSection(const FileReader& read, std::uint64_t file_size,
                                        std::string_view name) {
    const Result<ElfLayout> layout = ReadLayout(read, file_size);
    if (!layout) return std::nullopt;
    const auto named = SectionsNamed(read, *layout, name);
    // Two sections of one name would leave the choice to chance.
    if (!named || named->size() != 1) return std::nullopt;
    const std::size_t index = named->front();
    const FileRange bytes = layout->Bytes(index);
    if (layout->Type(index) != SHT_PROGBITS || !WithinFile(bytes.offset, bytes.size, file_size)) {
        return std::nullopt;
    }
    return bytes;
}

Result<ElfSectionEdit> PlanElfSection(const FileReader& read, std::uint64_t file_size,
                                      std::string_view name, std::span<const std::uint8_t> data) {
    Result<ElfLayout> read_layout = ReadLayout(read, file_size);
    if (!read_layout) return read_layout.status();
    ElfLayout& layout = *read_layout;
    const Result<std::optional<std::size_t>> existing = SectionToReplace(read, layout, name);
    if (!existing) return existing.status();

    ElfSectionEdit edit;
    if (Status placed = PlaceKeptBytes(read, file_size, layout, *existing, edit); !placed) {
        return placed;
    }
    std::uint32_t name_at = 0;
    if (*existing) {
        name_at = static_cast<std::uint32_t>(Load(layout.Section(**existing), kShName));
    } else {
        Result<std::uint32_t> added = AddName(read, layout, name, edit.keep, edit.tail);
        if (!added) return added.status();
        name_at = *added;
    }

    if (!*existing) AppendRecord(layout);
    if (layout.SectionCount() >= SHN_LORESERVE) {
        return Result<ElfSectionEdit>::Fail("it has too many sections");
    }
    SetSection(layout.Section(existing->value_or(layout.SectionCount() - 1)), name_at, SHT_PROGBITS,
               {edit.keep + edit.tail.size(), data.size()});
    edit.tail.insert(edit.tail.end(), data.begin(), data.end());
    while ((edit.keep + edit.tail.size()) % kSectionTableAlignment != 0)
        edit.tail.push_back(0);

    edit.header.assign(layout.header.begin(), layout.header.end());
    Store(edit.header, kShOff, edit.keep + edit.tail.size());
    Store(edit.header, kShNum, layout.SectionCount());
    Store(edit.header, kShEntSize, kSectionHeaderSize);
    Store(edit.header, kShStrNdx, layout.names_index);
    edit.tail.insert(edit.tail.end(), layout.sections.begin(), layout.sections.end());
    return edit;
}

}  // namespace txisp::platform
