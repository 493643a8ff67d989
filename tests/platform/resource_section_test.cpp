// The resource section: a bundle kept in an ELF section of the program's own,
// written by hand and found through the section table, where a damaged file
// must read as "no resources" and a second writing must not leave two
// bundles behind.

#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/resources.h"
#include "support/temp_dir.h"

namespace txisp::platform {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Load and Store put the least significant byte first and MinimalElf copies host structs with
// memcpy, so both only build and read ELFDATA2LSB files when the host is little-endian too.
static_assert(std::endian::native == std::endian::little, "the fixtures are built in host order");

// Two maps that differ in IDs and sizes, so a test can tell from the entries it reads which one
// was written last; kEntries holds an empty entry and bytes of 0 and 0xFF.
const ResourceMap kEntries = {{4000, {0x00, 0x01, 0xFF}}, {4010, {'T', 0, 'X', 0}}, {4011, {}}};
const ResourceMap kOtherEntries = {{4000, Bytes(300, 0x5A)}, {4007, {'1', 0}}};

// The smallest program the writer accepts: an ELF header and one loadable
// segment over the whole file, and no section table at all.
Bytes MinimalElf() {
    // Value-initialised, so e_shoff, e_shnum and e_shstrndx stay zero: the file has no section
    // table for the writer to find.
    Elf64_Ehdr header{};
    std::memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_type = ET_EXEC;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_phoff = sizeof header;
    header.e_ehsize = sizeof header;
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = 1;
    Elf64_Phdr segment{};
    segment.p_type = PT_LOAD;
    segment.p_flags = PF_R | PF_X;
    // The segment covers the whole file: 64 bytes of ELF header, 56 of program header and 8 more,
    // 128 bytes in all.
    segment.p_filesz = sizeof header + sizeof segment + 8;
    segment.p_memsz = segment.p_filesz;
    segment.p_align = 0x1000;

    // Every byte starts as 0xC3; the two headers then overwrite the first 120, leaving the last 8
    // as the segment's content.
    Bytes bytes(segment.p_filesz, 0xC3);
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, &segment, sizeof segment);
    return bytes;
}

// Returns haystack.size() when needle is absent, since std::search then yields end; from must not
// exceed haystack.size().
std::size_t Find(const Bytes& haystack, const Bytes& needle, std::size_t from = 0) {
    const auto found = std::search(haystack.begin() + static_cast<std::ptrdiff_t>(from),
                                   haystack.end(), needle.begin(), needle.end());
    return static_cast<std::size_t>(found - haystack.begin());
}

// Each search restarts one byte past the last hit, so overlapping matches count too; the loop ends
// when Find reports haystack.size().
std::size_t CountOf(const Bytes& haystack, const Bytes& needle) {
    std::size_t count = 0;
    for (std::size_t at = Find(haystack, needle); at < haystack.size();
         at = Find(haystack, needle, at + 1)) {
        ++count;
    }
    return count;
}

// A written file with the means to change its header fields and section
// records in place. The writer puts the resource section's record last.
struct ElfFile {
    Bytes bytes;

    // Reads width bytes at at as a little-endian number, shifting in the highest byte first: bytes
    // {0x34, 0x12} with width 2 give 0x1234. bytes.at throws on a read past the end.
    std::uint64_t Load(std::size_t at, std::size_t width) const {
        std::uint64_t value = 0;
        for (std::size_t i = width; i > 0; --i)
            value = (value << 8) | bytes.at(at + i - 1);
        return value;
    }
    // Writes the low width bytes of value, least significant first; higher bytes of value are
    // dropped.
    void Store(std::size_t at, std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i)
            bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }

    // File offset of record index: e_shoff from the header plus index times the 64-byte record
    // size, with no check against e_shnum.
    std::size_t Section(std::size_t index) const {
        return Load(offsetof(Elf64_Ehdr, e_shoff), 8) + index * sizeof(Elf64_Shdr);
    }
    std::size_t SectionCount() const { return Load(offsetof(Elf64_Ehdr, e_shnum), 2); }
    std::size_t NamesIndex() const { return Load(offsetof(Elf64_Ehdr, e_shstrndx), 2); }
    // Takes the last record as the resource section, which holds only for files as the writer lays
    // them out.
    std::size_t Resources() const { return Section(SectionCount() - 1); }
    std::size_t Names() const { return Section(NamesIndex()); }
    std::size_t ResourceData() const {
        return Load(Resources() + offsetof(Elf64_Shdr, sh_offset), 8);
    }
};

TEST(ResourceSection, ProgramWithoutSectionTableGetsOneAndReadsBack) {
    TempDir temp;
    const Bytes program = MinimalElf();
    WriteBytes(temp / "program", program);
    ASSERT_TRUE(WriteProgramWithResourceSection(temp / "program", temp / "tool", kEntries).ok());

    const ElfFile tool{ReadBytes(temp / "tool")};
    EXPECT_EQ(ResourceBundle::FromFile(temp / "tool").entries(), kEntries);
    EXPECT_EQ(ResourceBundle::FromFileBytes(tool.bytes).entries(), kEntries);
    // Nothing appended for an old reader to take for a bundle.
    EXPECT_EQ(TrailingBundleSize(tool.bytes), 0U);

    // The program's bytes stay where the segment loads them from; only the
    // section table's place and size in the header change.
    ElfFile front{program};
    // Builds the expected front of the output by giving the original the section table fields the
    // writer should set: the table's place, 64-byte records, three of them, names at index 1.
    // std::equal then compares only the original's 128 bytes.
    front.Store(offsetof(Elf64_Ehdr, e_shoff), tool.Section(0), 8);
    front.Store(offsetof(Elf64_Ehdr, e_shentsize), sizeof(Elf64_Shdr), 2);
    front.Store(offsetof(Elf64_Ehdr, e_shnum), 3, 2);
    front.Store(offsetof(Elf64_Ehdr, e_shstrndx), 1, 2);
    EXPECT_TRUE(std::equal(front.bytes.begin(), front.bytes.end(), tool.bytes.begin()));

    // A null record, the names, the resources: an ordinary table.
    ASSERT_EQ(tool.SectionCount(), 3U);
    EXPECT_EQ(tool.Load(tool.Section(0), sizeof(Elf64_Shdr)), 0U);
    // The record at e_shstrndx must be a string table, and the resource record plain data with no
    // flags.
    EXPECT_EQ(tool.Load(tool.Names() + offsetof(Elf64_Shdr, sh_type), 4), SHT_STRTAB);
    EXPECT_EQ(tool.Load(tool.Resources() + offsetof(Elf64_Shdr, sh_type), 4), SHT_PROGBITS);
    EXPECT_EQ(tool.Load(tool.Resources() + offsetof(Elf64_Shdr, sh_flags), 8), 0U);
    // The table must start at a multiple of 8, the alignment of Elf64_Shdr.
    EXPECT_EQ(tool.Section(0) % alignof(Elf64_Shdr), 0U);
}

// Whatever bundle the program carried before, one bundle comes out, and a
// program written twice is the program written once.
TEST(ResourceSection, ReplacingLeavesOneBundle) {
    TempDir temp;
    WriteBytes(temp / "program", MinimalElf());
    ASSERT_TRUE(
        WriteProgramWithResourceSection(temp / "program", temp / "once", kOtherEntries).ok());
    // The reference: kOtherEntries written once into the plain program.
    const Bytes once = ReadBytes(temp / "once");

    // Each prepare leaves a tool file holding some earlier state; the loop then rewrites it in
    // place with kOtherEntries and expects the reference bytes exactly.
    struct Case {
        const char* name;
        std::function<Status(const fs::path& tool)> prepare;
    };
    const Case cases[] = {
        {"section",
         [&](const fs::path& tool) {
             return WriteProgramWithResourceSection(temp / "program", tool, kEntries);
         }},
        {"appended",
         [&](const fs::path& tool) {
             return WriteProgramWithResources(temp / "program", tool, kEntries);
         }},
        {"section, then appended",
         [&](const fs::path& tool) {
             Status status = WriteProgramWithResourceSection(temp / "program", tool, kEntries);
             // The appended writer runs on the tool only when the section writer succeeded;
             // otherwise its failing status is passed on.
             return status ? WriteProgramWithResources(tool, tool, kEntries) : status;
         }},
        {"the same again",
         [&](const fs::path& tool) {
             // Rewriting the same entries must change nothing.
             return WriteProgramWithResourceSection(temp / "program", tool, kOtherEntries);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path tool = temp / "tool";
        ASSERT_TRUE(c.prepare(tool).ok());
        ASSERT_TRUE(WriteProgramWithResourceSection(tool, tool, kOtherEntries).ok());
        // Byte equality with the reference means no earlier bundle, in a section or appended,
        // survived beside the new one.
        EXPECT_EQ(ReadBytes(tool), once);
    }
}

// strip moves sections about, so the old section may end up with others
// behind it that keep their place: its bytes stay, zeroed.
TEST(ResourceSection, ReplacingASectionOthersFollowZeroesIt) {
    TempDir temp;
    WriteBytes(temp / "program", MinimalElf());
    ASSERT_TRUE(WriteProgramWithResourceSection(temp / "program", temp / "tool", kEntries).ok());
    // Swap where the names and the resources lie, as strip leaves them.
    ElfFile moved{ReadBytes(temp / "tool")};
    // Where the string table lies and how long it is, read before the two are swapped.
    const std::size_t names_at = moved.Load(moved.Names() + offsetof(Elf64_Shdr, sh_offset), 8);
    const std::size_t names_size = moved.Load(moved.Names() + offsetof(Elf64_Shdr, sh_size), 8);
    // The bytes the writer put in the section, rebuilt so they can be searched for after the
    // rewrite.
    const Bytes bundle = BuildResourceBundle(kEntries);
    // The names are copied out first, since the bundle is about to overwrite them.
    Bytes names(moved.bytes.begin() + names_at, moved.bytes.begin() + names_at + names_size);
    std::copy(bundle.begin(), bundle.end(), moved.bytes.begin() + names_at);
    std::copy(names.begin(), names.end(), moved.bytes.begin() + names_at + bundle.size());
    // Both records are pointed at their new places, so the string table now follows the resource
    // data in the file.
    moved.Store(moved.Resources() + offsetof(Elf64_Shdr, sh_offset), names_at, 8);
    moved.Store(moved.Names() + offsetof(Elf64_Shdr, sh_offset), names_at + bundle.size(), 8);
    WriteBytes(temp / "tool", moved.bytes);
    // The hand edit must leave the resources readable, or the rest would test nothing.
    ASSERT_EQ(ResourceBundle::FromFile(temp / "tool").entries(), kEntries);

    ASSERT_TRUE(WriteProgramWithResourceSection(temp / "tool", temp / "tool", kOtherEntries).ok());
    const Bytes written = ReadBytes(temp / "tool");
    EXPECT_EQ(ResourceBundle::FromFileBytes(written).entries(), kOtherEntries);
    // The old bundle's bytes must appear nowhere and the new bundle's exactly once.
    EXPECT_EQ(CountOf(written, bundle), 0U);
    EXPECT_EQ(CountOf(written, BuildResourceBundle(kOtherEntries)), 1U);
    // The old section's range, kept because the names follow it, must be all zeros.
    EXPECT_TRUE(std::all_of(written.begin() + names_at, written.begin() + names_at + bundle.size(),
                            [](std::uint8_t byte) { return byte == 0; }));
}

// Only a writer of the old form appends, and it appends behind the section.
TEST(ResourceSection, AnAppendedBundleIsNewerThanTheSection) {
    TempDir temp;
    WriteBytes(temp / "program", MinimalElf());
    ASSERT_TRUE(WriteProgramWithResourceSection(temp / "program", temp / "tool", kEntries).ok());
    // The old-form writer appends kOtherEntries behind a file that already holds kEntries in its
    // section.
    ASSERT_TRUE(WriteProgramWithResources(temp / "tool", temp / "tool", kOtherEntries).ok());
    // With both present, the reader takes the appended bundle.
    EXPECT_EQ(ResourceBundle::FromFile(temp / "tool").entries(), kOtherEntries);

    // A damaged appended bundle is no bundle: the section is read.
    Bytes damaged = ReadBytes(temp / "tool");
    // The file's last byte belongs to the appended bundle, so flipping one bit there breaks that
    // bundle and leaves the section intact.
    damaged.back() ^= 0x01;
    EXPECT_EQ(ResourceBundle::FromFileBytes(damaged).entries(), kEntries);
}

// StoreHeader, StoreResources and StoreNames write a field of the ELF header, the resource record
// or the names record; the last two find their record through the header as it is at the time of
// the call.
void StoreHeader(ElfFile& f, std::size_t field, std::uint64_t value, std::size_t width) {
    f.Store(field, value, width);
}
void StoreResources(ElfFile& f, std::size_t field, std::uint64_t value, std::size_t width) {
    f.Store(f.Resources() + field, value, width);
}
void StoreNames(ElfFile& f, std::size_t field, std::uint64_t value, std::size_t width) {
    f.Store(f.Names() + field, value, width);
}

// One way of breaking a written file: name becomes the test's name, apply edits the image in
// memory.
struct Damage {
    const char* name;
    std::function<void(ElfFile&)> apply;
};

// Field offsets within the ELF header and a section record; kFirstSegment is where MinimalElf put
// its one program header.
constexpr std::size_t kShOff = offsetof(Elf64_Ehdr, e_shoff);
constexpr std::size_t kShNum = offsetof(Elf64_Ehdr, e_shnum);
constexpr std::size_t kShStrNdx = offsetof(Elf64_Ehdr, e_shstrndx);
constexpr std::size_t kShOffset = offsetof(Elf64_Shdr, sh_offset);
constexpr std::size_t kShSize = offsetof(Elf64_Shdr, sh_size);
constexpr std::size_t kFirstSegment = sizeof(Elf64_Ehdr);

// Each damage breaks one thing the reader must check, on a file of three records: null, names at
// 1, resources at 2. ShoffWrapsAround sets e_shoff to 2^64 - 64, so adding the table's 192 bytes
// wraps to 128; ShstrndxNotAStringTable points the names at the resource record; NamesPastTheEnd
// and SectionPastTheEnd start a section at the file's length.
const Damage kDamages[] = {
    {"NotElf", [](ElfFile& f) { f.bytes[EI_MAG1] = 'e'; }},
    {"Elf32", [](ElfFile& f) { f.bytes[EI_CLASS] = ELFCLASS32; }},
    {"BigEndian", [](ElfFile& f) { f.bytes[EI_DATA] = ELFDATA2MSB; }},
    {"ShoffPastTheEnd", [](ElfFile& f) { StoreHeader(f, kShOff, f.bytes.size() + 1, 8); }},
    {"ShoffWrapsAround", [](ElfFile& f) { StoreHeader(f, kShOff, ~std::uint64_t{0} - 63, 8); }},
    {"SectionTableTruncated", [](ElfFile& f) { f.bytes.pop_back(); }},
    {"ShnumBeyondTheTable", [](ElfFile& f) { StoreHeader(f, kShNum, f.SectionCount() + 1, 2); }},
    {"ShentsizeNot64",
     [](ElfFile& f) { StoreHeader(f, offsetof(Elf64_Ehdr, e_shentsize), 56, 2); }},
    {"ShstrndxOutOfRange", [](ElfFile& f) { StoreHeader(f, kShStrNdx, f.SectionCount(), 2); }},
    {"ShstrndxExtended", [](ElfFile& f) { StoreHeader(f, kShStrNdx, SHN_XINDEX, 2); }},
    {"ShstrndxNone", [](ElfFile& f) { StoreHeader(f, kShStrNdx, SHN_UNDEF, 2); }},
    {"ShstrndxNotAStringTable",
     [](ElfFile& f) { StoreHeader(f, kShStrNdx, f.SectionCount() - 1, 2); }},
    {"NamesPastTheEnd", [](ElfFile& f) { StoreNames(f, kShOffset, f.bytes.size(), 8); }},
    {"NamesSizePastTheEnd", [](ElfFile& f) { StoreNames(f, kShSize, f.bytes.size(), 8); }},
    {"NameOutsideTheNames",
     [](ElfFile& f) { StoreResources(f, offsetof(Elf64_Shdr, sh_name), 0xFFFFFFF0, 4); }},
    {"SectionPastTheEnd", [](ElfFile& f) { StoreResources(f, kShOffset, f.bytes.size(), 8); }},
    {"SectionSizePastTheEnd",
     [](ElfFile& f) { StoreResources(f, kShSize, f.bytes.size() - f.ResourceData() + 1, 8); }},
    {"SectionEndWrapsAround",
     [](ElfFile& f) {
         // Offset 2^64 - 16 with size 32 ends at 16 after a 64-bit wrap, well inside the file, so
         // only a check that sees the wrap rejects it.
         StoreResources(f, kShOffset, ~std::uint64_t{0} - 15, 8);
         StoreResources(f, kShSize, 32, 8);
     }},
    {"SectionOfNoBytes",
     [](ElfFile& f) { StoreResources(f, offsetof(Elf64_Shdr, sh_type), SHT_NOBITS, 4); }},
    {"TwoSectionsOfTheName",
     [](ElfFile& f) {
         // The names record is given the resource record's name, so two sections carry it.
         const auto name = f.Load(f.Resources() + offsetof(Elf64_Shdr, sh_name), 4);
         StoreNames(f, offsetof(Elf64_Shdr, sh_name), name, 4);
     }},
    {"BundleDamaged", [](ElfFile& f) { f.bytes[f.ResourceData()] ^= 0xFF; }},
};

// Lets gtest print a Damage by its name, since the struct holds a std::function.
void PrintTo(const Damage& damage, std::ostream* out) {
    *out << damage.name;
}

class DamagedResourceSection : public ::testing::TestWithParam<Damage> {};

// Writes a valid tool, checks it reads, applies one damage and writes it back, so both readers see
// the same damaged bytes.
TEST_P(DamagedResourceSection, MeansNoResources) {
    TempDir temp;
    WriteBytes(temp / "program", MinimalElf());
    ASSERT_TRUE(WriteProgramWithResourceSection(temp / "program", temp / "tool", kEntries).ok());
    ElfFile file{ReadBytes(temp / "tool")};
    // The damage must be all that stands between the file and its resources.
    ASSERT_EQ(ResourceBundle::FromFileBytes(file.bytes).entries(), kEntries);

    GetParam().apply(file);
    WriteBytes(temp / "tool", file.bytes);
    EXPECT_TRUE(ResourceBundle::FromFileBytes(file.bytes).empty());
    EXPECT_TRUE(ResourceBundle::FromFile(temp / "tool").empty());
}

// Names each instance after Damage.name, so those names must stay valid gtest name characters.
INSTANTIATE_TEST_SUITE_P(ResourceSection, DamagedResourceSection, ::testing::ValuesIn(kDamages),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(ResourceSection, WriterRefusesWhatItCannotEditAndLeavesTheOutputAlone) {
    // make turns MinimalElf's bytes into something the writer must refuse; message_names is text
    // the error must contain.
    struct Case {
        const char* name;
        std::function<void(Bytes&)> make;
        const char* message_names;
    };
    const Case cases[] = {
        {"not a program", [](Bytes& b) { b.assign(100, 0x7F); }, "not an ELF file"},
        {"32-bit", [](Bytes& b) { b[EI_CLASS] = ELFCLASS32; }, "not a 64-bit ELF file"},
        {"big-endian", [](Bytes& b) { b[EI_DATA] = ELFDATA2MSB; }, "not a little-endian"},
        {"section table past the end",
         [](Bytes& b) {
             // Moves the table 64 bytes past the file's end with two records; e_shentsize is set
             // to 64 so only the table's place is wrong.
             ElfFile f{b};
             f.Store(kShOff, b.size() + 64, 8);
             f.Store(kShNum, 2, 2);
             f.Store(offsetof(Elf64_Ehdr, e_shentsize), sizeof(Elf64_Shdr), 2);
             b = f.bytes;
         },
         "section table"},
        {"segment past the end",
         [](Bytes& b) {
             ElfFile f{b};
             // The segment claims 129 bytes of a 128-byte file.
             f.Store(kFirstSegment + offsetof(Elf64_Phdr, p_filesz), b.size() + 1, 8);
             b = f.bytes;
         },
         "segment 0"},
        {"program headers past the end",
         [](Bytes& b) {
             ElfFile f{b};
             // 100 program headers of 56 bytes each need 5600 bytes, far past the file's 128.
             f.Store(offsetof(Elf64_Ehdr, e_phnum), 100, 2);
             b = f.bytes;
         },
         "program header table"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir temp;
        Bytes program = MinimalElf();
        c.make(program);
        WriteBytes(temp / "program", program);
        // out holds known bytes, so the test can see that a refused write left it alone.
        WriteBytes(temp / "out", {1, 2, 3});

        const Status status =
            WriteProgramWithResourceSection(temp / "program", temp / "out", kEntries);
        EXPECT_FALSE(status.ok());
        // The message must name both the problem and the input path.
        EXPECT_NE(status.message().find(c.message_names), std::string::npos) << status.message();
        EXPECT_NE(status.message().find((temp / "program").string()), std::string::npos)
            << status.message();
        EXPECT_EQ(ReadBytes(temp / "out"), (Bytes{1, 2, 3}));
        // Only program and out remain: a refused write leaves no other file in the folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()), 2);
    }
}

}  // namespace
}  // namespace txisp::platform
