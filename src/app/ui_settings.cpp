/*
 * Fills a UiSettings from one INI file, found by case-insensitive name in the settings folder.
 * Each key is read separately, with an empty or zero default. It then locates the skin images
 * under the Image subfolder and parses the firmware version.
 */
#include "app/ui_settings.h"

#include "platform/files.h"
#include "platform/ini_profile.h"

namespace txisp::app {

namespace {

constexpr std::string_view kUiSection = "UISettings";
constexpr std::string_view kVersionSection = "FWVer";

}  // namespace

UiSettings LoadUiSettings(const std::filesystem::path& settings_folder) {
    UiSettings settings;
    settings.SettingsFolder = settings_folder;
    // When no file matches in any letter case, the expected path is kept anyway, so every read
    // below finds nothing and yields its default.
    settings.SettingsFile = platform::FindFileIgnoringCase(settings_folder, kUiSettingsFileName)
                                .value_or(settings_folder / kUiSettingsFileName);
    const auto& file = settings.SettingsFile;
    auto text = [&](std::string_view key) {
        return platform::ReadProfileString(file, kUiSection, key, "");
    };

    settings.ISPTitle = text("ISPTitle");
    settings.StartMessage = text("ISPStartMSG");
    settings.SuccessMessage = text("ISPSuccessMSG");
    settings.FailMessage = text("ISPFailMSG");
    settings.StartButtonText = text("StartButtonString");
    settings.DeviceButtonText = text("DeviceButtonString");
    settings.CheckDeviceCmd = text("CheckDeviceCmd");
    settings.SuccessString = text("SuccessString");
    settings.FailString = text("FailString");
    settings.CheckBootLoaderID =
        platform::ReadProfileInt(file, kUiSection, "CheckBootLoaderID", 0) != 0;

    // Indexes follow kSkinImageFiles, whose order matches the SkinImage enumerators that Image()
    // casts to an index.
    for (std::size_t i = 0; i < kSkinImageCount; ++i) {
        settings.SkinImages[i] = platform::FindFileIgnoringCase(
            settings_folder, std::string(kImageFolderName) + "/" + std::string(kSkinImageFiles[i]));
    }

    settings.ToolFwVersion =
        platform::ParseIntEx(platform::ReadProfileString(file, kVersionSection, "Version", ""));
    return settings;
}

}  // namespace txisp::app
