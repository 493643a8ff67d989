/*
 * Gives fuzz targets a per-process scratch folder, files written into and read back from it, byte
 * checks, and a crash on a broken invariant. ScratchFolder creates the folder on first use and
 * registers its removal at exit, and WriteScratchFile goes through it. Every failure aborts, so
 * the fuzzer reports it as a crash.
 */
#include "fuzz_support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <system_error>

#include "platform/files.h"

namespace txisp::fuzz {

namespace fs = std::filesystem;

namespace {

// An explicit TXISP_FUZZ_SCRATCH wins, then /dev/shm if writable, then TMPDIR, then /tmp.
fs::path ScratchBase() {
    if (const char* scratch = std::getenv("TXISP_FUZZ_SCRATCH"); scratch && *scratch) {
        return scratch;
    }
    // tmpfs keeps the per-input writes off the disk.
    if (::access("/dev/shm", W_OK) == 0) return "/dev/shm";
    if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp) return tmp;
    return "/tmp";
}

void RemoveScratchFolder() {
    std::error_code ignored;
    fs::remove_all(ScratchFolder(), ignored);
}

}  // namespace

const fs::path& ScratchFolder() {
    static const fs::path folder = [] {
        const fs::path path = ScratchBase() / ("txisp-fuzz-" + std::to_string(::getpid()));
        std::error_code error;
        // A folder left by an earlier process with the same pid is cleared first; only
        // create_directories' result decides failure.
        fs::remove_all(path, error);
        fs::create_directories(path, error);
        if (error) {
            std::fprintf(stderr, "cannot create the scratch folder %s: %s\n", path.c_str(),
                         error.message().c_str());
            std::abort();
        }
        return path;
    }();
    // The exit handler is registered once, on the first call, after the folder exists.
    static const bool registered = std::atexit(RemoveScratchFolder) == 0;
    (void)registered;
    return folder;
}

fs::path WriteScratchFile(std::string_view name, std::span<const std::uint8_t> bytes) {
    const fs::path file = ScratchFolder() / name;
    // Truncating matters because the same name is rewritten for each input; closing before the
    // check makes write errors visible.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write the scratch file %s\n", file.c_str());
        std::abort();
    }
    return file;
}

std::vector<std::uint8_t> ReadWholeFile(const fs::path& file) {
    // No size limit applies; a missing file yields an empty vector.
    auto bytes = platform::ReadFileIfExists(file, std::numeric_limits<std::uintmax_t>::max());
    if (!bytes) {
        std::fprintf(stderr, "cannot read the scratch file %s: %s\n", file.c_str(),
                     bytes.error().c_str());
        std::abort();
    }
    return bytes->value_or(std::vector<std::uint8_t>{});
}

TXISP_FUZZ_NO_COVERAGE bool AllBytesAre(std::span<const std::uint8_t> bytes, std::uint8_t value) {
    for (std::uint8_t byte : bytes) {
        if (byte != value) return false;
    }
    // An empty span counts as all bytes matching.
    return true;
}

TXISP_FUZZ_NO_COVERAGE std::size_t CountBytesOtherThan(std::span<const std::uint8_t> bytes,
                                                       std::uint8_t value) {
    std::size_t count = 0;
    for (std::uint8_t byte : bytes)
        count += byte != value ? 1 : 0;
    return count;
}

void InvariantBroken(const char* file, int line, const char* condition) {
    std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
    std::abort();
}

void CountingPrompts::ShowMessage(std::string_view, std::string_view text) {
    ++messages_;
    last_text_ = std::string(text);
}

// Always answers No, without counting the question.
bool CountingPrompts::AskYesNo(std::string_view, std::string_view) {
    return false;
}

}  // namespace txisp::fuzz
