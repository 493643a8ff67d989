/*
 * Produces the bytes of a settings zip. A folder has its regular files collected under backslash
 * entry names, sorted, and deflated into a temporary zip file that is then read back. An existing
 * zip is checked for Settings\UISettings.ini; it is returned as it is, or, when keys are given,
 * unpacked into a temporary folder and zipped again through the same folder path. Keys go into a
 * temporary copy of UISettings.ini that the entry list is pointed at. The temporary file and
 * folder remove themselves on destruction, so each must outlive the reads that use it.
 */
#include "cli/settings_archive_builder.h"

#include <stdlib.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "app/unzipper.h"
#include "platform/files.h"
#include "platform/ini_profile.h"
#include "platform/text.h"

namespace txisp::cli {
namespace {

// 64 << 20 is 67108864 bytes (64 MiB). The cap applies to each source file and to the finished
// archive read back. It also keeps the size passed to zipWriteInFileInZip within unsigned range.
constexpr std::uintmax_t kMaxSettingsFileBytes = 64u << 20;
constexpr const char* kSettingsFolderName = "Settings";
constexpr const char* kUiSettingsName = "UISettings.ini";

struct ArchiveFile {
    std::string EntryName;  // with '\'
    std::filesystem::path Source;
};

// For example, the relative path "Image/start.bmp" becomes "Image\start.bmp".
std::string BackslashName(const std::filesystem::path& relative) {
    std::string name = relative.generic_string();
    std::ranges::replace(name, '/', '\\');
    return name;
}

// Which folder becomes the archive's root, and the prefix its entries get.
Result<std::pair<std::filesystem::path, std::string>> ArchiveRoot(
    const std::filesystem::path& folder) {
    // Both lookups ignore case, so a folder named "settings" holding "uisettings.ini" also
    // matches. Here the folder itself is the root with no prefix, so files beside Settings are
    // archived too.
    if (const auto settings = platform::FindFileIgnoringCase(folder, kSettingsFolderName);
        settings && platform::FindFileIgnoringCase(*settings, kUiSettingsName)) {
        return std::pair{folder, std::string()};
    }
    // A folder holding UISettings.ini directly is treated as the Settings folder, so every entry
    // gets the "Settings\" prefix.
    if (platform::FindFileIgnoringCase(folder, kUiSettingsName)) {
        return std::pair{folder, std::string(kSettingsFolderName) + "\\"};
    }
    return Result<std::pair<std::filesystem::path, std::string>>::Fail(
        folder.string() + " holds neither Settings/UISettings.ini nor UISettings.ini");
}

// Regular files only, in name order so that the same folder always gives
// the same archive; links are not followed out of the folder.
Result<std::vector<ArchiveFile>> CollectFiles(const std::filesystem::path& root,
                                              const std::string& prefix) {
    std::vector<ArchiveFile> files;
    std::error_code ec;
    // increment(ec) ends the walk at the first error; the error is reported after the loop and no
    // partial list is returned.
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // is_regular_file follows links, so the is_symlink test is what skips links to files. The
        // iterator does not descend into linked directories by default.
        if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        files.push_back(
            {prefix + BackslashName(std::filesystem::relative(it->path(), root)), it->path()});
    }
    if (ec) {
        return Result<std::vector<ArchiveFile>>::Fail("cannot read " + root.string() + ": " +
                                                      ec.message());
    }
    // Entries are sorted by byte order of their backslash names, which gives a fixed order
    // whatever the directory order on disk.
    std::ranges::sort(files, {}, &ArchiveFile::EntryName);
    return files;
}

std::optional<std::time_t> ModificationTime(const std::filesystem::path& source) {
    std::error_code ec;
    const auto written = std::filesystem::last_write_time(source, ec);
    if (ec) return std::nullopt;
    // Converts the file clock to the system clock and then to time_t, for localtime_r below.
    return std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            std::chrono::file_clock::to_sys(written)));
}

// Zip dates are local times without a zone; a fixed entry time is taken as
// UTC so that it gives the same bytes in every time zone.
zip_fileinfo EntryInfo(const std::filesystem::path& source, std::optional<std::time_t> entry_time) {
    zip_fileinfo info{};
    // A given entry time wins. When a file's time cannot be read, the info stays all zero.
    const std::optional<std::time_t> time = entry_time ? entry_time : ModificationTime(source);
    if (!time) return info;
    std::tm local{};
    // A fixed time is broken down as UTC and a file's own time in the local zone. The same fixed
    // time therefore gives the same date fields on every machine.
    if ((entry_time ? gmtime_r(&*time, &local) : localtime_r(&*time, &local)) == nullptr) {
        return info;
    }
    // minizip takes months from 0 and a full year, so tm_mon is passed as is and 1900 is added to
    // tm_year.
    info.tmz_date = {static_cast<uInt>(local.tm_sec),  static_cast<uInt>(local.tm_min),
                     static_cast<uInt>(local.tm_hour), static_cast<uInt>(local.tm_mday),
                     static_cast<uInt>(local.tm_mon),  static_cast<uInt>(local.tm_year + 1900)};
    return info;
}

Status AddEntry(zipFile zip, const ArchiveFile& file, std::optional<std::time_t> entry_time) {
    Result<std::vector<std::uint8_t>> data =
        platform::ReadFileBytes(file.Source, kMaxSettingsFileBytes);
    if (!data) return data.status();
    const zip_fileinfo info = EntryInfo(file.Source, entry_time);
    if (zipOpenNewFileInZip(zip, file.EntryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                            Z_DEFLATED, Z_BEST_COMPRESSION) != ZIP_OK) {
        return Status::Fail("cannot add " + file.EntryName + " to the archive");
    }
    // An empty file skips the write call, and its entry holds no data.
    const bool written =
        data->empty() ||
        zipWriteInFileInZip(zip, data->data(), static_cast<unsigned>(data->size())) == ZIP_OK;
    // The entry is closed even when the write failed, so the zip handle stays usable for zipClose.
    const bool closed = zipCloseFileInZip(zip) == ZIP_OK;
    if (!written || !closed) return Status::Fail("cannot write " + file.EntryName);
    return Status::Ok();
}

// minizip writes through a file name, so the archive is built in a private
// temporary file and read back.
class TemporaryFile {
public:
    TemporaryFile() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "txisp-settings-XXXXXX").string();
        // mkstemp both names and creates the file. Its descriptor is closed because minizip later
        // opens the file by name. If creation fails, path_ stays empty, and callers check for
        // that.
        const int fd = mkstemp(pattern.data());
        if (fd < 0) return;
        ::close(fd);
        path_ = pattern;
    }
    ~TemporaryFile() {
        if (!path_) return;
        std::error_code ec;
        std::filesystem::remove(*path_, ec);
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    const std::optional<std::filesystem::path>& path() const { return path_; }

private:
    std::optional<std::filesystem::path> path_;
};

class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "txisp-settings-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TemporaryFolder() {
        if (!path_) return;
        std::error_code ec;
        // Removal errors are ignored, because a destructor cannot report them.
        std::filesystem::remove_all(*path_, ec);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::optional<std::filesystem::path>& path() const { return path_; }

private:
    std::optional<std::filesystem::path> path_;
};

// The comparison ignores case and uses the full entry name, so only the top-level
// Settings\UISettings.ini matches, not a file of that name deeper down.
bool NamesUiSettings(const std::string& entry_name) {
    return platform::EqualsIgnoreAsciiCase(
        entry_name, std::string(kSettingsFolderName) + "\\" + kUiSettingsName);
}

// Points the UISettings.ini entry at a copy of its file holding `keys`.
Status WriteKeys(std::vector<ArchiveFile>& files, std::span<const SettingsKey> keys,
                 const TemporaryFile& copy) {
    // With no keys, the copy is never used, so a failure to create the temporary file does not
    // matter.
    if (keys.empty()) return Status::Ok();
    if (!copy.path()) return Status::Fail("cannot create a temporary file");
    const auto ui_settings = std::ranges::find_if(
        files, [](const ArchiveFile& file) { return NamesUiSettings(file.EntryName); });
    if (ui_settings == files.end()) return Status::Fail("no Settings\\UISettings.ini to write to");
    std::error_code ec;
    // overwrite_existing is required because mkstemp already created the destination file.
    std::filesystem::copy_file(ui_settings->Source, *copy.path(),
                               std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
        return Status::Fail("cannot copy " + ui_settings->Source.string() + ": " + ec.message());
    for (const SettingsKey& key : keys) {
        if (!platform::WriteProfileString(*copy.path(), key.Section, key.Key, key.Value))
            return Status::Fail("cannot write [" + key.Section + "] " + key.Key);
    }
    // Only the entry's source changes; its name stays the same. The copy must exist until AddEntry
    // reads it.
    ui_settings->Source = *copy.path();
    return Status::Ok();
}

Result<std::vector<std::uint8_t>> ZipFolder(const std::filesystem::path& folder,
                                            std::optional<std::time_t> entry_time,
                                            std::span<const SettingsKey> keys) {
    auto root = ArchiveRoot(folder);
    if (!root) return root.status();
    Result<std::vector<ArchiveFile>> files = CollectFiles(root->first, root->second);
    if (!files) return files.status();
    // Declared here so that it lives until the function returns, after every AddEntry has read it.
    const TemporaryFile edited;
    if (Status written = WriteKeys(*files, keys, edited); !written) return written;
    TemporaryFile temporary;
    if (!temporary.path()) {
        return Result<std::vector<std::uint8_t>>::Fail("cannot create a temporary file");
    }
    zipFile zip = zipOpen(temporary.path()->c_str(), APPEND_STATUS_CREATE);
    if (zip == nullptr) {
        return Result<std::vector<std::uint8_t>>::Fail("cannot create the settings archive");
    }
    Status added = Status::Ok();
    for (const ArchiveFile& file : *files) {
        added = AddEntry(zip, file, entry_time);
        if (!added) break;
    }
    // zipClose runs even after a failed entry, to release the handle. The entry's own error takes
    // precedence over a closing error.
    const bool closed = zipClose(zip, nullptr) == ZIP_OK;
    if (!added) return added;
    if (!closed) return Result<std::vector<std::uint8_t>>::Fail("cannot finish the archive");
    // The read-back happens before temporary is destroyed at return.
    return platform::ReadFileBytes(*temporary.path(), kMaxSettingsFileBytes);
}

Status CheckArchive(const std::filesystem::path& archive) {
    app::Unzipper unzipper(archive);
    if (!unzipper.IsOpen()) return Status::Fail(archive.string() + " is not a zip archive");
    for (bool more = unzipper.GoToFirstEntry(); more; more = unzipper.GoToNextEntry()) {
        app::ArchiveEntryInfo info;
        // An entry whose info cannot be read is skipped, and the search stops at the first entry
        // that names UISettings.ini.
        if (unzipper.GetEntryInfo(info) && NamesUiSettings(info.Name)) return Status::Ok();
    }
    return Status::Fail(archive.string() + " holds no Settings\\UISettings.ini");
}

// The archive's files as they are, then zipped like a folder.
Result<std::vector<std::uint8_t>> RezipWithKeys(const std::filesystem::path& archive,
                                                std::optional<std::time_t> entry_time,
                                                std::span<const SettingsKey> keys) {
    const TemporaryFolder unpacked;
    if (!unpacked.path()) {
        return Result<std::vector<std::uint8_t>>::Fail("cannot create a temporary folder");
    }
    app::Unzipper unzipper(archive);
    if (!unzipper.ExtractAll(*unpacked.path(), app::EntryPaths::Keep)) {
        return Result<std::vector<std::uint8_t>>::Fail("cannot unpack " + archive.string());
    }
    // The unpacked folder goes through ArchiveRoot like any other folder, so an archive with
    // Settings\UISettings.ini keeps its entry names, now in name order.
    return ZipFolder(*unpacked.path(), entry_time, keys);
}

}  // namespace

Result<std::vector<std::uint8_t>> SettingsArchiveBytes(const std::filesystem::path& settings,
                                                       std::optional<std::time_t> entry_time,
                                                       std::span<const SettingsKey> keys) {
    std::error_code ec;
    // is_directory with an error code returns false on failure, which leaves the case to the
    // existence check below.
    if (std::filesystem::is_directory(settings, ec)) return ZipFolder(settings, entry_time, keys);
    if (!std::filesystem::exists(settings, ec)) {
        return Result<std::vector<std::uint8_t>>::Fail(settings.string() + " does not exist");
    }
    // The check runs whether or not keys are given, so a zip without UISettings.ini is refused
    // either way.
    if (Status checked = CheckArchive(settings); !checked) return checked;
    if (!keys.empty()) return RezipWithKeys(settings, entry_time, keys);
    // A zip with no keys comes back byte for byte; entry_time has no effect on it.
    return platform::ReadFileBytes(settings, kMaxSettingsFileBytes);
}

}  // namespace txisp::cli
