#include "rolling/simulated_settings.h"

#include <cstdint>
#include <system_error>

#include "platform/files.h"

namespace txisp::rolling {
namespace {

// Far above any rolling settings file; a larger one is not copied.
constexpr std::uintmax_t kMaxSettingsBytes = 1 << 20;

bool Exists(const std::filesystem::path& path) {
    std::error_code error;
    // A link counts as there, even a dangling one: it is never replaced.
    return std::filesystem::symlink_status(path, error).type() !=
           std::filesystem::file_type::not_found;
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
    if (Exists(companion)) return companion;
    auto real = platform::ReadFileIfExists(settings_file, kMaxSettingsBytes);
    if (!real) return Result<std::filesystem::path>::Fail(real.error());
    if (!*real) return companion;
    if (Status written = platform::WriteFileAtomically(companion, **real); !written) {
        return written;
    }
    return companion;
}

}  // namespace txisp::rolling
