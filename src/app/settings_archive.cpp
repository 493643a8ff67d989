#include "app/settings_archive.h"

#include "app/unzipper.h"
#include "platform/files.h"

namespace txisp::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSettingsFolderName = "Settings";

}  // namespace

fs::path SettingsArchiveCopyPath(const fs::path& temp_folder) {
    return temp_folder / "SettingFiles.zip";
}

fs::path SettingsUnpackFolder(const fs::path& temp_folder) {
    return temp_folder / "SettingFiles";
}

fs::path SettingsFolderPath(const fs::path& temp_folder) {
    return SettingsUnpackFolder(temp_folder) / kSettingsFolderName;
}

std::optional<UiSettings> UnpackSettingsArchive(const platform::ResourceBundle& resources,
                                                const fs::path& temp_folder) {
    const auto archive = resources.Find(kSettingsArchiveResource);
    if (!archive) return std::nullopt;

    // The names are fixed, so two instances starting at once share them:
    // each must not empty the folder the other is unpacking into, nor read
    // a file the other is still writing.
    const platform::FolderLock turn(temp_folder);
    const fs::path copy = SettingsArchiveCopyPath(temp_folder);
    if (!platform::WriteFileAtomically(copy, *archive, 0600)) return std::nullopt;

    Unzipper unzipper(copy);
    DeleteFolderTree(SettingsUnpackFolder(temp_folder), Deletion::Permanent);
    const bool unpacked = unzipper.ExtractAll(SettingsUnpackFolder(temp_folder), EntryPaths::Keep);
    unzipper.Close();
    if (!unpacked) return std::nullopt;
    // Archives are made on Windows, where "settings\" is the same folder.
    return LoadUiSettings(
        platform::FindFileIgnoringCase(SettingsUnpackFolder(temp_folder), kSettingsFolderName)
            .value_or(SettingsFolderPath(temp_folder)));
}

bool DeleteFolderTree(const fs::path& path, Deletion deletion) {
    return deletion == Deletion::Permanent && platform::DeleteTree(path);
}

bool DeleteSettingsUnpackFolder(const fs::path& temp_folder) {
    // Not under another instance's start, which would lose its settings.
    const platform::FolderLock turn(temp_folder);
    return DeleteFolderTree(SettingsUnpackFolder(temp_folder), Deletion::Permanent);
}

}  // namespace txisp::app
