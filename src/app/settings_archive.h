#pragma once

// The settings archive a prepared tool carries (resource 4011): written to the
// user's temporary folder as SettingFiles.zip and unpacked into SettingFiles
// there at every start, so the texts and skin can be read from ordinary
// files; the window deletes SettingFiles again when it closes.

#include <filesystem>
#include <optional>

#include "app/ui_settings.h"
#include "firmware/resource_ids.h"
#include "platform/resources.h"

namespace txisp::app {

using firmware::kSettingsArchiveResource;

// temp_folder/SettingFiles.zip: rewritten at every start, never deleted.
std::filesystem::path SettingsArchiveCopyPath(const std::filesystem::path& temp_folder);
// temp_folder/SettingFiles: deleted and unpacked afresh at every start.
std::filesystem::path SettingsUnpackFolder(const std::filesystem::path& temp_folder);
// temp_folder/SettingFiles/Settings, where UISettings.ini lives.
std::filesystem::path SettingsFolderPath(const std::filesystem::path& temp_folder);

// Writes the archive resource to its copy, removes what an earlier start left
// in SettingFiles, unpacks the copy there and, when every entry was unpacked,
// reads the UI settings from its Settings folder in whatever letter case.
// nullopt when the resource is absent, the copy cannot be written or opened
// as an archive, or an entry fails; nothing of this is reported to the
// operator. Instances starting at once take turns (platform::FolderLock on
// the temporary folder), each reading whole settings.
std::optional<UiSettings> UnpackSettingsArchive(const platform::ResourceBundle& resources,
                                                const std::filesystem::path& temp_folder);

// Deletes the folder or file at `path` with everything below it. Only
// permanent deletion exists here (there is no recycle bin): a recoverable
// deletion touches nothing and gives false. True when nothing is left at
// `path`.
enum class Deletion { Recoverable, Permanent };
bool DeleteFolderTree(const std::filesystem::path& path, Deletion deletion);

// The window's end: deletes temp_folder/SettingFiles, in turn with the starts
// of other instances.
bool DeleteSettingsUnpackFolder(const std::filesystem::path& temp_folder);

}  // namespace txisp::app
