/*
 * Builds a copy of a program prepared for one product. GatherContents loads and checks the
 * firmware file, the image size against the chip kind's limit and the station-setting options, and
 * builds the settings archive; ProgramToCopy picks the program to copy; PackResources turns the
 * contents into numbered resources, which are written with the copy; CheckWrittenTool then reads
 * the copy back the way it reads itself at start-up. RunPack takes these steps in that order and
 * stops at the first failure, reporting it with an exit code. When SOURCE_DATE_EPOCH is set it
 * supplies the build time in place of now, so repeated packs give the same bytes. Success prints
 * either a JSON summary or one line of text.
 */
#include "cli/pack_command.h"

#include <fmt/core.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "app/outcomes.h"
#include "app/station_settings.h"
#include "app/unit_store_choice.h"
#include "cli/file_error_text.h"
#include "cli/firmware_file.h"
#include "cli/id_text.h"
#include "cli/json_output.h"
#include "cli/settings_archive_builder.h"
#include "firmware/resource_ids.h"
#include "firmware/tool_config.h"
#include "platform/files.h"
#include "platform/text.h"

namespace txisp::cli {
namespace {

constexpr const char* kDefaultProgramName = "txisp-gui";

// Encodes UTF-8 text as UTF-16LE bytes with no terminator, low byte first; e.g. 'A' (0x0041)
// becomes 0x41, 0x00.
std::vector<std::uint8_t> Utf16LeText(std::string_view text) {
    std::vector<std::uint8_t> bytes;
    for (const char16_t unit : platform::Utf8ToUtf16(text)) {
        bytes.push_back(static_cast<std::uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    return bytes;
}

// The limit the embedded configuration holds the image to.
std::size_t KindLimit(firmware::ChipFamily family) {
    return firmware::IsTx64Kind(family) ? firmware::kTx64ImageSize : firmware::kTx5ImageSize;
}

// An explicit --program wins. Otherwise the default program name is looked for in the folder of
// the running module, or taken as a relative path when the module's path is unknown; anything but
// a regular file there is refused with a hint to pass --program.
Result<std::filesystem::path> ProgramToCopy(const PackRequest& request) {
    if (request.Program) return *request.Program;
    const std::optional<std::filesystem::path> self = platform::ModuleFileName();
    const std::filesystem::path beside =
        self ? self->parent_path() / kDefaultProgramName : kDefaultProgramName;
    // The error_code overload keeps is_regular_file from throwing; an error counts as not found.
    std::error_code ec;
    if (std::filesystem::is_regular_file(beside, ec)) return beside;
    return Result<std::filesystem::path>::Fail(
        fmt::format("no {} beside txisp (looked for {}): name the program to prepare with "
                    "--program PATH",
                    kDefaultProgramName, beside.string()));
}

// Fills PackContents from the request or, at the first problem, sets error and returns nullopt.
// Firmware problems exit BadFirmware; option combinations and settings problems exit Usage.
std::optional<PackContents> GatherContents(const PackRequest& request, Reporter& reporter,
                                           CliError& error) {
    PackContents contents;
    contents.ChipName = request.ChipName;
    Result<LoadedFirmware> loaded = LoadFirmwareFile(request.Firmware, request.ChipName);
    if (!loaded) {
        error = {ExitCode::BadFirmware, loaded.error()};
        return std::nullopt;
    }
    // Checked on the bytes this load read: they are what the tool embeds.
    if (request.ExpectedSha256 && *request.ExpectedSha256 != loaded->FileSha256) {
        error = {ExitCode::BadFirmware,
                 app::Sha256MismatchText({std::filesystem::absolute(request.Firmware).string(),
                                          *request.ExpectedSha256, loaded->FileSha256}) +
                     "; refused"};
        return std::nullopt;
    }
    for (const std::string& warning : loaded->Warnings) {
        reporter.Warning(warning);
    }
    // A file whose image runs past the buffer would be loaded cut by Load
    // File, but a prepared tool refuses the whole image and comes up in file
    // mode; say so now rather than on the production line.
    const std::uintmax_t image_size = loaded->Size + loaded->DroppedBytes;
    const std::size_t limit = KindLimit(loaded->Family);
    if (loaded->FileType != FirmwareFileType::Hex && image_size > limit) {
        error = {ExitCode::BadFirmware,
                 fmt::format("{}: the image of {} bytes is too large for {} ({} kind: at most {} "
                             "bytes); the prepared tool would ignore it and start in file mode",
                             request.Firmware.string(), image_size, request.ChipName,
                             loaded->Tx64Kind() ? "TX64" : "TX5", limit)};
        return std::nullopt;
    }
    const auto image = loaded->ChecksummedBytes();
    contents.Image.assign(image.begin(), image.end());
    contents.Checksum = loaded->Checksum;
    contents.Password = request.Password;
    // Vid and Pid are parsed and formatted again so the stored text has one spelling; the parse
    // result is dereferenced unchecked, so the request's IDs must already be valid.
    contents.Vid = FormatIdText(*ParseIdText(request.Vid));
    contents.Pid = FormatIdText(*ParseIdText(request.Pid));
    // Narrowed to one byte, which is all the code-security resource holds.
    contents.CodeSecurity = static_cast<std::uint8_t>(request.CodeSecurity);
    // The station settings travel in the settings archive; a tool without
    // one has nowhere to keep them.
    if (request.ReenumerateTimeoutMs && !request.Settings) {
        error = {ExitCode::Usage,
                 "--reenumerate-timeout needs --settings: it is written to the settings' "
                 "[Station] section"};
        return std::nullopt;
    }
    if (request.Store && !request.Settings) {
        error = {ExitCode::Usage,
                 "--store needs --settings: it is written to the settings' [Station] section"};
        return std::nullopt;
    }
    if (request.Store) {
        // PackedStoreProblem returns an empty text for an acceptable address; any other text names
        // the problem and is reported after "--store: ".
        if (const std::string problem = app::PackedStoreProblem(*request.Store); !problem.empty()) {
            error = {ExitCode::Usage, "--store: " + problem};
            return std::nullopt;
        }
    }
    if (request.Parallel && !request.Settings) {
        error = {ExitCode::Usage,
                 "--parallel needs --settings: it is written to the settings' [Station] section"};
        return std::nullopt;
    }
    // Keys written into the archive's [Station] section, in the order store, re-enumeration
    // timeout, parallel; each is added only when its option is given, and the checks above ensure
    // Settings is present then.
    std::vector<SettingsKey> keys;
    if (request.Store) {
        keys.push_back({std::string(app::kStationSection), std::string(app::kStationStoreKey),
                        *request.Store});
    }
    if (request.ReenumerateTimeoutMs) {
        keys.push_back({std::string(app::kStationSection), std::string(app::kReenumerateTimeoutKey),
                        std::to_string(*request.ReenumerateTimeoutMs)});
    }
    if (request.Parallel)
        keys.push_back({std::string(app::kStationSection), std::string(app::kParallelKey), "1"});
    if (request.Settings) {
        Result<std::vector<std::uint8_t>> archive =
            SettingsArchiveBytes(*request.Settings, SourceDateEpoch(), keys);
        if (!archive) {
            error = {ExitCode::Usage, "--settings: " + archive.error()};
            return std::nullopt;
        }
        contents.SettingsArchive = std::move(*archive);
    }
    // Taken after every check has passed, just before the contents are returned.
    contents.BuildTime = BuildTimeTextNow();
    return contents;
}

// Reads the written tool the way it will read itself at start-up.
Status CheckWrittenTool(const std::filesystem::path& output, const PackContents& contents) {
    const platform::ResourceBundle bundle = platform::ResourceBundle::FromFile(output);
    auto image = std::make_unique<firmware::FirmwareImage>();
    const firmware::ToolConfigReading reading = firmware::ReadToolConfig(bundle, *image);
    const firmware::ToolConfig& config = reading.Config;
    // Any difference in these fields, or a tool that does not read back in embedded mode, fails
    // the pack.
    if (!config.Embedded || config.ChipName != contents.ChipName ||
        reading.ChecksumLine != ChecksumLine(contents.Checksum) ||
        config.Password != contents.Password || config.Vid != contents.Vid ||
        config.Pid != contents.Pid || config.CodeSecurity != contents.CodeSecurity) {
        return Status::Fail(output.string() + " does not read back as the configuration written");
    }
    return Status::Ok();
}

// The summary printed for --json; "resources" lists the ids written, in the map's order, and
// "settings_size" is null when no archive was packed.
nlohmann::ordered_json PackJson(const PackRequest& request, const std::filesystem::path& program,
                                const PackContents& contents,
                                const platform::ResourceMap& resources) {
    std::vector<int> ids;
    for (const auto& [id, bytes] : resources) {
        ids.push_back(id);
    }
    const firmware::ChipFamily family = firmware::FindChipFamily(contents.ChipName, 0);
    return {
        {"output", request.Output.string()},
        {"program", program.string()},
        {"chip", contents.ChipName},
        {"family", family},
        {"kind", firmware::IsTx64Kind(family) ? "TX64" : "TX5"},
        {"firmware_file", request.Firmware.string()},
        {"image_size", contents.Image.size()},
        {"image_checksum", JsonChecksumText(contents.Checksum)},
        {"build_time", contents.BuildTime},
        {"vid", contents.Vid},
        {"pid", contents.Pid},
        {"security", contents.CodeSecurity},
        {"settings_size", contents.SettingsArchive
                              ? nlohmann::ordered_json(contents.SettingsArchive->size())
                              : nlohmann::ordered_json(nullptr)},
        {"resources", ids},
    };
}

}  // namespace

// Texts go in as UTF-16LE, the image and settings archive as raw bytes and code security as a
// single byte. The checksum is stored as four upper-case hex digits, e.g. 0x1A2B as "1A2B".
platform::ResourceMap PackResources(const PackContents& contents) {
    platform::ResourceMap resources;
    resources[firmware::kFirmwareImageResource] = contents.Image;
    resources[firmware::kPasswordResource] = Utf16LeText(contents.Password);
    resources[firmware::kVidResource] = Utf16LeText(contents.Vid);
    resources[firmware::kPidResource] = Utf16LeText(contents.Pid);
    resources[firmware::kChipNameResource] = Utf16LeText(contents.ChipName);
    if (contents.SettingsArchive) {
        resources[firmware::kSettingsArchiveResource] = *contents.SettingsArchive;
    }
    resources[firmware::kCodeSecurityResource] = {contents.CodeSecurity};
    resources[firmware::kBuildTimeResource] = Utf16LeText(contents.BuildTime);
    resources[firmware::kChecksumTextResource] =
        Utf16LeText(fmt::format("{:04X}", contents.Checksum));
    return resources;
}

// std::tm counts years from 1900 and months from zero, hence the +1900 and +1.
std::string BuildTimeText(const std::tm& when) {
    return fmt::format("Build time:{:04}/{:02}/{:02} {:02}:{:02}", when.tm_year + 1900,
                       when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min);
}

std::optional<std::time_t> SourceDateEpoch() {
    const char* epoch = std::getenv("SOURCE_DATE_EPOCH");
    // An unset or empty variable means now; any other text goes through strtoll, which reads
    // decimal digits up to the first other character.
    if (epoch == nullptr || *epoch == '\0') return std::nullopt;
    return static_cast<std::time_t>(std::strtoll(epoch, nullptr, 10));
}

std::string BuildTimeTextNow() {
    std::tm when{};
    if (const std::optional<std::time_t> epoch = SourceDateEpoch()) {
        // The fixed epoch is shown in UTC so the text does not depend on the machine's time zone;
        // now is shown in local time.
        gmtime_r(&*epoch, &when);
    } else {
        const std::time_t now = std::time(nullptr);
        localtime_r(&now, &when);
    }
    return BuildTimeText(when);
}

ExitCode RunPack(const PackRequest& request, Reporter& reporter) {
    CliError error;
    const std::optional<PackContents> contents = GatherContents(request, reporter, error);
    if (!contents) return ReportFailure(reporter, request.Json, error);
    Result<std::filesystem::path> program = ProgramToCopy(request);
    if (!program) return ReportFailure(reporter, request.Json, {ExitCode::Usage, program.error()});

    const platform::ResourceMap resources = PackResources(*contents);
    std::error_code ec;
    // Taken before writing, because the output may be the program itself; on an error ec is set
    // and the result is false.
    const bool replaces_program = std::filesystem::equivalent(*program, request.Output, ec);
    if (Status written =
            platform::WriteProgramWithResourceSection(*program, request.Output, resources);
        !written) {
        return ReportFailure(
            reporter, request.Json,
            {ExitCode::RunFailed, FileErrorText("cannot write " + request.Output.string(),
                                                request.Output, written.message())});
    }
    if (Status checked = CheckWrittenTool(request.Output, *contents); !checked) {
        // A tool that would start in file mode must not be handed out; a
        // program prepared in place is left for the user to look at.
        if (!replaces_program) std::filesystem::remove(request.Output, ec);
        return ReportFailure(reporter, request.Json, {ExitCode::RunFailed, checked.message()});
    }
    if (request.Json) {
        PrintEndingJson(reporter, ExitCode::Success,
                        PackJson(request, *program, *contents, resources));
    } else {
        // One line of text, ending in either the archive size or ", no settings archive".
        reporter.Out() << fmt::format(
            "wrote {}: {} with {} image bytes, {}, VID {} PID {}, code security {}{}\n",
            request.Output.string(), contents->ChipName, contents->Image.size(),
            ChecksumLine(contents->Checksum), contents->Vid, contents->Pid, contents->CodeSecurity,
            contents->SettingsArchive
                ? fmt::format(", settings archive of {} bytes", contents->SettingsArchive->size())
                : std::string(", no settings archive"));
    }
    return ExitCode::Success;
}

}  // namespace txisp::cli
