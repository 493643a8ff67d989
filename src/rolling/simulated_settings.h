#pragma once

// The rolling settings file of a run on simulated devices. Such a run must
// not use up the production line's serial numbers, so it takes its values
// from a companion file beside the real one: the real file's name with
// ".sim" before the extension ("fw.INI" -> "fw.sim.INI"; "fw" -> "fw.sim").
// The companion starts as a copy of the real file and then goes its own way;
// the real file is only ever read.

#include <filesystem>

#include "platform/result.h"

namespace txisp::rolling {

std::filesystem::path SimulatedSettingsFileFor(const std::filesystem::path& settings_file);

// The companion of `settings_file`, created as a byte copy of it when it is
// not there yet. An existing companion is kept as it is. Processes sharing
// the folder take turns (platform::FolderLock, as for advancing the value),
// so only one of them creates it. With no real file there is nothing to copy:
// the companion's path is returned and reads as a missing file does.
Result<std::filesystem::path> PrepareSimulatedSettingsFile(
    const std::filesystem::path& settings_file);

}  // namespace txisp::rolling
