/*
 * Tests the appended resource bundle: BuildResourceBundle turns a ResourceMap into bytes ending in
 * a 32-byte trailer, ResourceBundle::FromFileBytes and FromFile read a bundle back from the end of
 * a file, TrailingBundleSize reports how many tail bytes form a valid one, and
 * WriteProgramWithResources copies a program with a bundle appended in place of any valid one
 * already there. BundleFile edits trailer and index fields of a built image and can refresh the
 * CRC, so each corruption case reaches one structural check. The probe tests run a built program
 * that reads its own bundle.
 */
#include "platform/resources.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace txisp::platform {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// A trailer is 32 bytes and an index entry 12 (a 2-byte ID, 2 reserved bytes, then 4-byte data
// offset and size, as the cases below edit them); no bundle may exceed 64 MiB, 67108864 bytes.
constexpr std::size_t kTrailerSize = 32;
constexpr std::size_t kIndexEntrySize = 12;
constexpr std::size_t kMaxBundleSize = 64 * 1024 * 1024;

// Trailer fields, from the trailer's first byte.
constexpr std::size_t kVersionField = 8;
// Bytes 0 to 7 hold the magic; version and count are 4 bytes each, the bundle size 8, the index
// offset 4, measured from the bundle's start, and the CRC 4, ending the trailer at 32.
constexpr std::size_t kCountField = 12;
constexpr std::size_t kSizeField = 16;
constexpr std::size_t kIndexOffsetField = 24;
constexpr std::size_t kCrcField = 28;

// Byte i is i * 31 + seed modulo 256, so Pattern(3, 7) is {7, 38, 69} and different seeds give
// different contents.
Bytes Pattern(std::size_t size, unsigned seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
    return bytes;
}

// front is taken by value, so the caller's vector is left unchanged.
Bytes Concat(Bytes front, const Bytes& back) {
    front.insert(front.end(), back.begin(), back.end());
    return front;
}

// Stands for the executable in front of a bundle.
const Bytes kProgram = Pattern(40, 7);

// A program followed by a bundle, with the means to damage the bundle field
// by field and, where a case wants it, repair the CRC afterwards so that only
// the structural check under test can notice.
struct BundleFile {
    Bytes bytes;
    std::size_t start = 0;  // of the bundle within bytes

    // The bundle starts where the program ends.
    static BundleFile Of(const Bytes& program, const ResourceMap& entries) {
        return {Concat(program, BuildResourceBundle(entries)), program.size()};
    }

    std::size_t BundleSize() const { return bytes.size() - start; }
    std::size_t Trailer() const { return start + BundleSize() - kTrailerSize; }
    // Index entries sit in order right before the trailer, so with kSample's three entries entry 0
    // lies 36 bytes before it.
    std::size_t IndexEntry(std::size_t i) const {
        return Trailer() - (EntryCount() - i) * kIndexEntrySize;
    }
    std::size_t EntryCount() const { return Load(Trailer() + kCountField, 4); }

    // Little-endian read, highest byte shifted in first; at() throws on a read past the end.
    std::uint64_t Load(std::size_t at, std::size_t width) const {
        std::uint64_t value = 0;
        for (std::size_t i = width; i > 0; --i)
            value = (value << 8) | bytes.at(at + i - 1);
        return value;
    }
    void Store(std::size_t at, std::uint64_t value, std::size_t width) {
        for (std::size_t i = 0; i < width; ++i)
            bytes.at(at + i) = static_cast<std::uint8_t>(value >> (8 * i));
    }
    void FixCrc() {
        // zlib CRC-32 over the whole bundle but its last 4 bytes, the CRC field itself; the 64 MiB
        // cap keeps the length within uInt.
        const uLong crc = crc32(0L, bytes.data() + start, static_cast<uInt>(BundleSize() - 4));
        Store(Trailer() + kCrcField, crc, 4);
    }

    // Puts `count` zero bytes in front of the entry data, moving every
    // offset, so the bundle stays valid but grows.
    void InsertGap(std::size_t count) {
        // The count is read before the insert; Trailer and IndexEntry measure from the end, so
        // they still find their fields after it.
        const std::size_t entry_count = EntryCount();
        bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(start), count, 0);
        for (std::size_t i = 0; i < entry_count; ++i) {
            // Each data offset at +4 moves by count; sizes at +8 stay.
            Store(IndexEntry(i) + 4, Load(IndexEntry(i) + 4, 4) + count, 4);
        }
        // The size field takes the grown length.
        Store(Trailer() + kSizeField, BundleSize(), 8);
        // The index lies after the data, so its offset moves too; the CRC is refreshed last, over
        // the final bytes.
        Store(Trailer() + kIndexOffsetField, Load(Trailer() + kIndexOffsetField, 4) + count, 4);
        FixCrc();
    }
};

// Three entries, the middle one empty: data 0..5, 5..5, 5..12.
const ResourceMap kSample = {{10, Pattern(5, 1)}, {20, {}}, {30, Pattern(7, 2)}};

// Writes the bytes to a temporary file and reads them with FromFile, so both readers can be run on
// the same bytes.
ResourceBundle ReadThroughFile(const Bytes& file_bytes) {
    TempDir temp;
    WriteBytes(temp / "program", file_bytes);
    return ResourceBundle::FromFile(temp / "program");
}

TEST(ResourceBundle, RoundTripsEntriesThroughBytesAndFile) {
    // IDs at both ends of the 16-bit range, an empty entry and one over 1 MiB.
    const ResourceMap entries = {
        {0, Pattern(1, 3)},    {4000, Pattern(1024 * 1024 + 3, 5)}, {4007, {}},
        {4010, Pattern(6, 9)}, {0xFFFF, Pattern(300, 11)},
    };
    const Bytes bundle = BuildResourceBundle(entries);
    const Bytes file = Concat(kProgram, bundle);

    // Both readers must give the same answers.
    for (const ResourceBundle& read :
         {ResourceBundle::FromFileBytes(file), ReadThroughFile(file)}) {
        EXPECT_EQ(read.entries(), entries);
        ASSERT_TRUE(read.Find(4007).has_value());
        EXPECT_TRUE(read.Find(4007)->empty());
        ASSERT_TRUE(read.Find(4010).has_value());
        // Find yields an optional range, copied into Bytes for comparison.
        EXPECT_EQ(Bytes(read.Find(4010)->begin(), read.Find(4010)->end()), entries.at(4010));
        EXPECT_FALSE(read.Find(4011).has_value());
    }
    // The trailing size counts the bundle alone, not the 40 program bytes in front of it.
    EXPECT_EQ(TrailingBundleSize(file), bundle.size());
    // A bundle is self-contained: it reads the same without a program in front.
    EXPECT_EQ(ResourceBundle::FromFileBytes(bundle).entries(), entries);
}

TEST(ResourceBundle, EmptyMapBuildsATrailerOnlyBundleThatIsRecognised) {
    // An empty map still makes a bundle: the trailer alone.
    const Bytes bundle = BuildResourceBundle({});
    ASSERT_EQ(bundle.size(), kTrailerSize);
    const Bytes file = Concat(kProgram, bundle);
    EXPECT_TRUE(ResourceBundle::FromFileBytes(file).empty());
    // Recognised, so replacing it does not leave it stacked under the new one.
    EXPECT_EQ(TrailingBundleSize(file), kTrailerSize);
}

TEST(ResourceBundle, ProgramWithoutBundleOrMissingFileHasNoResources) {
    TempDir temp;
    EXPECT_TRUE(ResourceBundle::FromFileBytes(kProgram).empty());
    EXPECT_EQ(TrailingBundleSize(kProgram), 0U);
    EXPECT_TRUE(ResourceBundle::FromFile(temp / "missing").empty());
    // A missing path and a folder both read as no resources.
    EXPECT_TRUE(ResourceBundle::FromFile(temp.path()).empty());
}

TEST(ResourceBundle, GapsBetweenEntriesAreAccepted) {
    BundleFile file = BundleFile::Of(kProgram, kSample);
    // Three zero bytes before the data move every offset by 3; the reader must accept data that
    // does not start at offset 0.
    file.InsertGap(3);
    EXPECT_EQ(ResourceBundle::FromFileBytes(file.bytes).entries(), kSample);
    EXPECT_EQ(TrailingBundleSize(file.bytes), file.BundleSize());
}

TEST(ResourceBundle, SizeIsCappedAt64MiBForWritersAndReaders) {
    // 67108864 - 32 - 12 = 67108820 bytes, so one entry of this size makes a bundle of exactly 64
    // MiB.
    const std::size_t largest_entry = kMaxBundleSize - kTrailerSize - kIndexEntrySize;
    BundleFile file = BundleFile::Of({}, {{1, Bytes(largest_entry, 0x5A)}});
    ASSERT_EQ(file.BundleSize(), kMaxBundleSize);
    EXPECT_EQ(ResourceBundle::FromFileBytes(file.bytes).size(), 1U);

    // Valid in every other respect, one byte too large.
    file.InsertGap(1);
    EXPECT_TRUE(ResourceBundle::FromFileBytes(file.bytes).empty());
    EXPECT_EQ(TrailingBundleSize(file.bytes), 0U);

    // The builder answers an oversize map with an empty vector, and the writer fails, says 64 MiB
    // and creates no output.
    EXPECT_TRUE(BuildResourceBundle({{1, Bytes(largest_entry + 1)}}).empty());
    TempDir temp;
    WriteBytes(temp / "program", kProgram);
    const Status written =
        WriteProgramWithResources(temp / "program", temp / "out", {{1, Bytes(largest_entry + 1)}});
    EXPECT_FALSE(written.ok());
    EXPECT_NE(written.message().find("64 MiB"), std::string::npos) << written.message();
    EXPECT_FALSE(fs::exists(temp / "out"));
}

// Reading must look at the tail only: a whole-file read of this sparse file
// would need 64 GiB.
TEST(ResourceBundle, FromFileReadsOnlyTheTail) {
    TempDir temp;
    const fs::path file = temp / "huge";
    WriteBytes(file, kProgram);
    std::error_code error;
    // Extends the file to 64 << 30 = 68719476736 bytes, a hole where sparse files are supported;
    // where resizing fails the test is skipped.
    fs::resize_file(file, std::uint64_t{64} << 30, error);
    if (error) GTEST_SKIP() << "no sparse files here: " << error.message();
    {
        // The bundle goes after the hole, at the very end of the file.
        std::ofstream out(file, std::ios::binary | std::ios::app);
        const Bytes bundle = BuildResourceBundle(kSample);
        out.write(reinterpret_cast<const char*>(bundle.data()),
                  static_cast<std::streamsize>(bundle.size()));
        ASSERT_TRUE(out.good());
    }
    EXPECT_EQ(ResourceBundle::FromFile(file).entries(), kSample);
}

struct Corruption {
    const char* name;
    std::function<void(BundleFile&)> damage;
    bool fix_crc;  // so that the CRC cannot be what catches the damage
};

// PutTrailer and PutIndex write a field of the trailer or of one index entry; Truncate keeps only
// the last keep_from_end bytes and treats them as starting the bundle.
void PutTrailer(BundleFile& f, std::size_t field, std::uint64_t value, std::size_t width) {
    f.Store(f.Trailer() + field, value, width);
}
void PutIndex(BundleFile& f, std::size_t entry, std::size_t field, std::uint64_t value,
              std::size_t width) {
    f.Store(f.IndexEntry(entry) + field, value, width);
}
void Truncate(BundleFile& f, std::size_t keep_from_end) {
    f.bytes.erase(f.bytes.begin(), f.bytes.end() - static_cast<std::ptrdiff_t>(keep_from_end));
    f.start = 0;
}

// Against kSample, whose index starts at 12: EntryCountOneMore claims 4 entries;
// BundleSizeBelowIndex gives 56 bytes, under the 68 of trailer and three entries; EntryEndsInIndex
// gives entry 2 size 8, ending at 13; EntryOffsetInIndex moves it to 13..20; EntriesOverlap to
// 4..11, over entry 0; DuplicateId gives entry 1 ID 10, and IdsOutOfOrder gives entry 0 ID 25,
// above entry 1's 20.
const Corruption kCorruptions[] = {
    {"MagicFirstByte", [](BundleFile& f) { f.bytes[f.Trailer()] ^= 0x20; }, true},
    {"MagicLastByte", [](BundleFile& f) { f.bytes[f.Trailer() + 7] ^= 0x01; }, true},
    {"VersionZero", [](BundleFile& f) { PutTrailer(f, kVersionField, 0, 4); }, true},
    {"VersionTwo", [](BundleFile& f) { PutTrailer(f, kVersionField, 2, 4); }, true},
    {"EntryCountOneMore", [](BundleFile& f) { PutTrailer(f, kCountField, 4, 4); }, true},
    {"EntryCountHuge", [](BundleFile& f) { PutTrailer(f, kCountField, 0xFFFFFFFF, 4); }, true},
    {"BundleSizeBeyondFile",
     [](BundleFile& f) { PutTrailer(f, kSizeField, f.bytes.size() + 1, 8); }, true},
    {"BundleSizeWrapsAround",
     [](BundleFile& f) { PutTrailer(f, kSizeField, 0xFFFFFFFFFFFFFFF0, 8); }, true},
    {"BundleSizeBelowTrailer", [](BundleFile& f) { PutTrailer(f, kSizeField, 16, 8); }, true},
    {"BundleSizeBelowIndex",
     [](BundleFile& f) { PutTrailer(f, kSizeField, kTrailerSize + 2 * kIndexEntrySize, 8); }, true},
    {"IndexOffsetPlusOne", [](BundleFile& f) { PutTrailer(f, kIndexOffsetField, 12 + 1, 4); },
     true},
    {"IndexOffsetHuge", [](BundleFile& f) { PutTrailer(f, kIndexOffsetField, 0xFFFFFFF0, 4); },
     true},
    {"EntryEndsInIndex", [](BundleFile& f) { PutIndex(f, 2, 8, 8, 4); }, true},
    {"EntryOffsetInIndex", [](BundleFile& f) { PutIndex(f, 2, 4, 13, 4); }, true},
    // 0xFFFFFFF0 + 0x10 is 0 in 32 bits: only wide sums see the entry leave.
    {"EntryEndWrapsAround",
     [](BundleFile& f) {
         PutIndex(f, 2, 4, 0xFFFFFFF0, 4);
         PutIndex(f, 2, 8, 0x10, 4);
     },
     true},
    {"EntriesOverlap", [](BundleFile& f) { PutIndex(f, 2, 4, 4, 4); }, true},
    {"DuplicateId", [](BundleFile& f) { PutIndex(f, 1, 0, 10, 2); }, true},
    {"IdsOutOfOrder", [](BundleFile& f) { PutIndex(f, 0, 0, 25, 2); }, true},
    {"ReservedSet", [](BundleFile& f) { PutIndex(f, 0, 2, 1, 2); }, true},
    {"DataChanged", [](BundleFile& f) { f.bytes[f.start] ^= 0xFF; }, false},
    {"IndexChanged", [](BundleFile& f) { PutIndex(f, 0, 8, 4, 4); }, false},
    {"CrcChanged", [](BundleFile& f) { f.bytes[f.Trailer() + kCrcField] ^= 0x01; }, false},
    {"LastByteCut", [](BundleFile& f) { f.bytes.pop_back(); }, false},
    {"BundleStartCut", [](BundleFile& f) { Truncate(f, f.BundleSize() - 1); }, false},
    {"TrailerOnly", [](BundleFile& f) { Truncate(f, kTrailerSize); }, false},
    {"ShorterThanTrailer", [](BundleFile& f) { Truncate(f, kTrailerSize - 1); }, false},
    {"EmptyFile", [](BundleFile& f) { f.bytes.clear(); }, false},
};

void PrintTo(const Corruption& corruption, std::ostream* out) {
    *out << corruption.name;
}

class CorruptBundle : public ::testing::TestWithParam<Corruption> {};

TEST_P(CorruptBundle, MeansNoResources) {
    BundleFile file = BundleFile::Of(kProgram, kSample);
    // The damage must be all that stands between the file and its resources.
    ASSERT_EQ(ResourceBundle::FromFileBytes(file.bytes).entries(), kSample);

    GetParam().damage(file);
    // Refreshing the CRC after the damage leaves the structural check as the only one that can
    // fail.
    if (GetParam().fix_crc) file.FixCrc();

    EXPECT_TRUE(ResourceBundle::FromFileBytes(file.bytes).empty());
    // A rejected bundle also counts as no trailing bundle, so a writer keeps its bytes as program
    // bytes.
    EXPECT_EQ(TrailingBundleSize(file.bytes), 0U);
    EXPECT_TRUE(ReadThroughFile(file.bytes).empty());
}

INSTANTIATE_TEST_SUITE_P(ResourceBundle, CorruptBundle, ::testing::ValuesIn(kCorruptions),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Permission bits including setuid, setgid and sticky, or 0 when stat fails, which no expected
// mode equals.
mode_t ModeOf(const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// Sorted, so the comparison ignores the order in which the directory lists its entries.
std::vector<std::string> FolderNames(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets the process umask for its lifetime and restores the previous one, which umask returns, on
// destruction.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(previous_); }

private:
    mode_t previous_;
};

TEST(WriteProgramWithResources, AppendsBundleAsExecutableWhateverTheUmask) {
    TempDir temp;
    WriteBytes(temp / "program", kProgram);
    {
        // 0077 would clear group and other bits from a file whose mode was left to the umask; 0755
        // is still expected.
        ScopedUmask strict(0077);
        ASSERT_TRUE(WriteProgramWithResources(temp / "program", temp / "out", kSample).ok());
    }
    EXPECT_EQ(ReadBytes(temp / "out"), Concat(kProgram, BuildResourceBundle(kSample)));
    EXPECT_EQ(ModeOf(temp / "out"), 0755U);
    EXPECT_EQ(ReadBytes(temp / "program"), kProgram);
}

TEST(WriteProgramWithResources, ReplacesTheBundleInPlaceWithoutStacking) {
    TempDir temp;
    const fs::path file = temp / "tool";
    WriteBytes(file, kProgram);
    // The second call reads and writes the same file, replacing its bundle.
    ASSERT_TRUE(WriteProgramWithResources(file, file, kSample).ok());
    const ResourceMap replacement = {{4010, Pattern(9, 4)}};
    ASSERT_TRUE(WriteProgramWithResources(file, file, replacement).ok());

    EXPECT_EQ(ReadBytes(file), Concat(kProgram, BuildResourceBundle(replacement)));
    // No temporary file may be left beside the tool.
    EXPECT_EQ(FolderNames(temp.path()), std::vector<std::string>{"tool"});
}

TEST(WriteProgramWithResources, KeepsACorruptOldBundleAsProgramBytes) {
    TempDir temp;
    BundleFile damaged = BundleFile::Of(kProgram, kSample);
    // Damaging the first data byte without a fresh CRC makes the old bundle invalid, so the writer
    // keeps it and appends the new one after it.
    damaged.bytes[damaged.start] ^= 0xFF;
    WriteBytes(temp / "program", damaged.bytes);
    ASSERT_TRUE(WriteProgramWithResources(temp / "program", temp / "out", kSample).ok());
    EXPECT_EQ(ReadBytes(temp / "out"), Concat(damaged.bytes, BuildResourceBundle(kSample)));
}

TEST(WriteProgramWithResources, FailsClearlyAndLeavesTheOutputAlone) {
    struct Case {
        const char* name;
        const char* program;
        const char* output;
        const char* message_names;
    };
    const Case cases[] = {
        {"missing program", "missing", "out", "missing"},
        {"program is a folder", "folder", "out", "folder"},
        {"output folder missing", "program", "nowhere/out", "nowhere"},
        {"output is a folder", "program", "folder", "folder"},
    };
    for (const Case& c : cases) {
        TempDir temp;
        WriteBytes(temp / "program", kProgram);
        WriteBytes(temp / "out", {1, 2, 3});
        fs::create_directory(temp / "folder");

        // Each case points program or output at a missing path or a folder; out, program and
        // folder must be unchanged afterwards.
        const Status status = WriteProgramWithResources(temp / c.program, temp / c.output, kSample);
        EXPECT_FALSE(status.ok()) << c.name;
        EXPECT_NE(status.message().find(c.message_names), std::string::npos)
            << c.name << ": " << status.message();
        EXPECT_EQ(ReadBytes(temp / "out"), (Bytes{1, 2, 3})) << c.name;
        EXPECT_EQ(FolderNames(temp.path()), (std::vector<std::string>{"folder", "out", "program"}))
            << c.name;
    }
}

struct ProbeRun {
    // Stays -1 when popen fails or the child did not exit normally.
    int exit_code = -1;
    std::string output;
};

ProbeRun RunProbe(const fs::path& probe, const std::string& argument = "") {
    // The path is single-quoted for the shell; the argument is passed as it is.
    const std::string command = "'" + probe.string() + "' " + argument;
    ProbeRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[256];
    // Collects all output in chunks of up to 255 characters.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        run.output += buffer;
    const int status = ::pclose(pipe);
    // pclose returns a wait status; only a normal exit sets exit_code.
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    return run;
}

TEST(ResourceProbe, PlainProgramHasNoResources) {
    // As the expectations here show, the probe prints "count N" and one "ID size" line per entry,
    // prints an entry's bytes in hex when given its ID, and exits 2 for an ID it lacks.
    const ProbeRun run = RunProbe(TXISP_RESOURCE_PROBE);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, "count 0\n");
}

TEST(ResourceProbe, RunningProgramReadsItsOwnBundle) {
    TempDir temp;
    const fs::path probe = temp / "probe";
    const ResourceMap entries = {{4000, {0x00, 0x01, 0xFF}}, {4007, {'p', 0, 'w', 0}}, {4011, {}}};
    ASSERT_TRUE(WriteProgramWithResources(TXISP_RESOURCE_PROBE, probe, entries).ok());

    ProbeRun run = RunProbe(probe);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, "count 3\n4000 3\n4007 4\n4011 0\n");
    run = RunProbe(probe, "4000");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.output, "0001ff\n");
    EXPECT_EQ(RunProbe(probe, "4010").exit_code, 2);

    const ResourceMap replacement = {{4010, {'T', 0}}};
    ASSERT_TRUE(WriteProgramWithResources(probe, probe, replacement).ok());
    EXPECT_EQ(RunProbe(probe).output, "count 1\n4010 2\n");
    // The size grows by the replacement bundle alone, so the first bundle was replaced rather than
    // kept.
    EXPECT_EQ(fs::file_size(probe),
              fs::file_size(TXISP_RESOURCE_PROBE) + BuildResourceBundle(replacement).size());
}

// strip rebuilds a program from its sections and drops what none of them
// holds; the resource section must come through every kind of stripping, as
// the running program reads it.
TEST(ResourceProbe, ResourceSectionSurvivesStrip) {
    // system returns 0 only when both tools are found.
    if (std::system("command -v strip >/dev/null && command -v objcopy >/dev/null") != 0) {
        GTEST_SKIP() << "no binutils";
    }
    TempDir temp;
    const fs::path packed = temp / "packed";
    const ResourceMap entries = {{4000, {0x00, 0x01, 0xFF}}, {4011, Pattern(5000, 3)}};
    ASSERT_TRUE(WriteProgramWithResourceSection(TXISP_RESOURCE_PROBE, packed, entries).ok());
    const std::string index = "count 2\n4000 3\n4011 5000\n";
    ASSERT_EQ(RunProbe(packed).output, index);

    // Each variant strips a fresh copy of the packed probe, which must still list and read the
    // same entries.
    for (const std::string strip :
         {"strip", "strip --strip-all", "strip --strip-unneeded", "objcopy --strip-debug"}) {
        SCOPED_TRACE(strip);
        const fs::path stripped = temp / "stripped";
        fs::copy_file(packed, stripped, fs::copy_options::overwrite_existing);
        // The copy's path is single-quoted; a nonzero status fails the case.
        ASSERT_EQ(std::system((strip + " '" + stripped.string() + "'").c_str()), 0);
        EXPECT_EQ(RunProbe(stripped).output, index);
        EXPECT_EQ(RunProbe(stripped, "4000").output, "0001ff\n");
    }
}

}  // namespace
}  // namespace txisp::platform
