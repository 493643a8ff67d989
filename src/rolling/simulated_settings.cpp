#include "rolling/simulated_settings.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "platform/files.h"

namespace txisp::rolling {
namespace {

// Far above any rolling settings file; a larger one is not copied.
constexpr std::uintmax_t kMaxSettingsBytes = 1 << 20;

// Whether `path` is there; a link counts, even a dangling one: it is never
// replaced. A name that cannot be looked up (too long, a folder that cannot be
// searched) is an error, not a missing file to create.
Result<bool> Exists(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) return true;
    const int error = errno;
    if (error == ENOENT) return false;
    return Result<bool>::Fail(path.string() + ": " + platform::ErrnoText(error));
}

}  // namespace

std::filesystem::path SimulatedSettingsFileFor(const std::filesystem::path& settings_file) {
    const std::filesystem::path name = settings_file.filename();
    return settings_file.parent_path() /
           (name.stem().string() + ".sim" + name.extension().string());
}

Result<std::filesystem::path> PrepareSimulatedSettingsFile(
    const std::filesystem::path& settings_file) {
    const std::filesystem::path companion = SimulatedSettingsFileFor(settings_file);
    const platform::FolderLock turn(settings_file.parent_path());
    Result<bool> exists = Exists(companion);
    if (!exists) return Result<std::filesystem::path>::Fail(exists.error());
    if (*exists) return companion;
    auto real = platform::ReadFileIfExists(settings_file, kMaxSettingsBytes);
    if (!real) return Result<std::filesystem::path>::Fail(real.error());
    if (!*real) return companion;
    if (Status written = platform::WriteFileAtomically(companion, **real); !written) {
        return written;
    }
    return companion;
}

}  // namespace txisp::rolling
