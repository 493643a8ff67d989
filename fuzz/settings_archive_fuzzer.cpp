// The settings archive a prepared tool carries: zip bytes of any shape,
// unpacked the way start-up does it and again with paths ignored.
//
// The temporary folder is T/inner with T empty otherwise, so anything written
// beside the target shows up in T. Invariants after every unpacking:
// - T holds nothing but inner, and inner nothing but SettingFiles.zip and
//   SettingFiles (no stray temporary files);
// - below inner there are only folders and regular files: no symbolic link,
//   no device, no FIFO, whatever the entries claim to be;
// - with paths ignored every file lands directly in its folder;
// - the bytes unpacked stay within the cap, plus the last piece read;
// - entry names reach the caller with '\' as their only separator.

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/settings_archive.h"
#include "app/unzipper.h"
#include "firmware/resource_ids.h"
#include "fuzz_support.h"
#include "platform/files.h"
#include "platform/resources.h"

namespace {

namespace fs = std::filesystem;
using namespace txisp;

// Bytes read per piece while unpacking; the cap is checked after each piece.
constexpr std::uint64_t kLastPiece = 2048;
// Entries walked by name; an archive can claim far more than it holds.
constexpr int kMaxEntriesWalked = 4096;

struct Tree {
    std::uint64_t FileBytes = 0;
    bool OnlyFoldersAndFiles = true;
    int DeepestFile = 0;
};

// Walks `root` without following anything.
Tree Walk(const fs::path& root) {
    Tree tree;
    std::error_code error;
    if (!fs::exists(fs::symlink_status(root))) return tree;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        struct stat st {};
        TXISP_FUZZ_CHECK(::lstat(it->path().c_str(), &st) == 0);
        if (S_ISREG(st.st_mode)) {
            tree.FileBytes += static_cast<std::uint64_t>(st.st_size);
            tree.DeepestFile = std::max(tree.DeepestFile, it.depth());
        } else if (!S_ISDIR(st.st_mode)) {
            tree.OnlyFoldersAndFiles = false;
        }
    }
    TXISP_FUZZ_CHECK(!error);
    return tree;
}

std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void WalkEntries(const fs::path& archive) {
    app::Unzipper unzipper(archive);
    if (!unzipper.IsOpen()) return;
    (void)unzipper.EntryCount();
    if (!unzipper.GoToFirstEntry()) return;
    int walked = 0;
    do {
        app::ArchiveEntryInfo info;
        if (!unzipper.GetEntryInfo(info)) continue;
        TXISP_FUZZ_CHECK(info.Name.find('/') == std::string::npos);
        TXISP_FUZZ_CHECK(info.Folder == (!info.Name.empty() && info.Name.back() == '\\'));
    } while (++walked < kMaxEntriesWalked && unzipper.GoToNextEntry());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path outer = txisp::fuzz::ScratchFolder() / "archive";
    const fs::path inner = outer / "inner";
    TXISP_FUZZ_CHECK(platform::DeleteTree(outer));
    fs::create_directories(inner);

    platform::ResourceMap entries;
    entries[firmware::kSettingsArchiveResource].assign(data, data + size);
    const auto resources =
        platform::ResourceBundle::FromFileBytes(platform::BuildResourceBundle(entries));
    (void)app::UnpackSettingsArchive(resources, inner);

    TXISP_FUZZ_CHECK(Names(outer) == std::vector<std::string>{"inner"});
    for (const std::string& name : Names(inner)) {
        TXISP_FUZZ_CHECK(name == "SettingFiles.zip" || name == "SettingFiles");
    }
    const fs::path copy = app::SettingsArchiveCopyPath(inner);
    TXISP_FUZZ_CHECK(txisp::fuzz::ReadWholeFile(copy).size() == size);
    const Tree unpacked = Walk(app::SettingsUnpackFolder(inner));
    TXISP_FUZZ_CHECK(unpacked.OnlyFoldersAndFiles);
    TXISP_FUZZ_CHECK(unpacked.FileBytes <= app::Unzipper::kMaxUnpackedBytes + kLastPiece);

    WalkEntries(copy);

    // Once more with paths ignored, into a folder of its own.
    const fs::path flat = inner / "flat";
    {
        app::Unzipper unzipper(copy);
        (void)unzipper.ExtractAll(flat, app::EntryPaths::Ignore);
    }
    const Tree tree = Walk(flat);
    TXISP_FUZZ_CHECK(tree.OnlyFoldersAndFiles);
    TXISP_FUZZ_CHECK(tree.DeepestFile == 0);
    TXISP_FUZZ_CHECK(Names(outer) == std::vector<std::string>{"inner"});
    return 0;
}
