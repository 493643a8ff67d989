/*
 * Builds the txisp command line with CLI11, parses it into a single CommandLineValues object, and
 * hands the chosen subcommand to its Run function. DefineCommandLine registers the global flags
 * and every subcommand, binding each option to a field of the same CommandLineValues, so parsing
 * fills that object. CommandLineOptions reuses the same definition only to list the long option
 * names of each command. RunCommandLine reads the HID backend environment once, expands --config
 * files, parses, sets up the Reporter from the global flags, and then Dispatch routes to list,
 * info or program (which share one HID backend), image, store migrate, report or pack. A command
 * line that does not parse ends with the usage exit code, plus a JSON ending document when --json
 * was among its words.
 */
#include "cli/command_line.h"

#include <fmt/core.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "app/device_selection.h"
#include "app/hid_backend_choice.h"
#include "app/station_settings.h"
#include "app/unit_store_choice.h"
#include "cli/chip_names.h"
#include "cli/config_file.h"
#include "cli/exit_codes.h"
#include "cli/help_formatter.h"
#include "cli/hid_backend_env.h"
#include "cli/id_text.h"
#include "cli/image_command.h"
#include "cli/info_command.h"
#include "cli/json_output.h"
#include "cli/list_command.h"
#include "cli/pack_command.h"
#include "cli/password_text.h"
#include "cli/program_command.h"
#include "cli/report_command.h"
#include "cli/reporter.h"
#include "cli/store_command.h"
#include "cli/version.h"
#include "firmware/chip_data.h"
#include "firmware/tool_config.h"
#include "platform/clock.h"
#include "platform/host.h"
#include "platform/sha256.h"
#include "platform/user_folders.h"
#include "store/store_address.h"

namespace txisp::cli {

// Every subcommand writes into this one object. A shared field such as Chip, Vid, Pid, Json,
// Password, Parallel, WaitSeconds or StoreAddress holds the value of whichever subcommand was
// parsed; at most one top-level subcommand is allowed. The CLI::App pointers are set by the Define
// functions, point into the app that DefineCommandLine returns, and are tested with `*` (CLI11's
// "was parsed") in Dispatch.
struct CommandLineValues {
    int Verbosity = 0;
    bool Quiet = false;
    std::string LogFile;

    CLI::App* List = nullptr;
    CLI::App* Info = nullptr;
    CLI::App* Image = nullptr;
    CLI::App* Pack = nullptr;
    CLI::App* Program = nullptr;
    CLI::App* Store = nullptr;
    CLI::App* Migrate = nullptr;
    CLI::App* Report = nullptr;

    // Kept as text so the help can show the default; IdValidator checks it, and RunDeviceCommand
    // dereferences ParseIdText's result on the strength of that check.
    std::string Vid = std::string(firmware::kDefaultVid);
    std::string Pid = std::string(firmware::kDefaultPid);
    std::string Chip;
    bool Json = false;

    // The position in the found list, counted from 1, that info uses.
    int Device = 1;
    std::optional<double> WaitSeconds;
    // list, info and program.
    std::vector<std::string> Ports;
    std::vector<std::string> Serials;

    std::string ImageFile;
    bool Dump = false;

    std::string Firmware;
    std::string Password = std::string(firmware::kDefaultPassword);
    int Security = 0;
    std::string Settings;
    std::string WindowProgram;
    std::string Output;

    std::string File;
    // Optional, so program can tell "not given" from level 0; pack's Security has a plain default
    // of 0 instead.
    std::optional<int> ProgramSecurity;
    std::vector<int> ProgramDevices;
    bool All = false;
    bool Parallel = false;
    bool OneAtATime = false;
    std::string Rolling;
    bool Yes = false;
    bool Watch = false;
    // In seconds for the user; ProgramRequestOf turns it back into milliseconds with llround, so
    // 1.5 becomes 1500.
    double SettleSeconds = static_cast<double>(kDefaultSettleMs) / 1000.0;
    // program and pack.
    std::optional<double> ReenumerateTimeoutSeconds;
    std::string ExpectSha256;
    std::string Station;
    // program, pack, store migrate and report.
    std::string StoreAddress;
    std::string Product;
    // report.
    std::string Records;
    bool Simulated = false;
    std::string Svg;
    // Whether --store was on the command line itself rather than in a
    // --config file: the environment comes between the two.
    bool StoreOnCommandLine = false;
};

namespace {

constexpr const char* kFooter = R"(Exit codes:
  0  success
  1  the run or the device failed, or a file could not be written
  2  usage: a bad command line, or a TXISP_SIM scenario that cannot be loaded
  3  no matching device
  4  a matching device that the user may not open (see the udev rule
     70-txisp.rules)
  5  a firmware file that is refused
  6  the store (--store, TXISP_STORE) cannot be reached or used: a malformed
     address, no answer, a refused login, a schema of another version

Environment:
  TXISP_SIM=SCENARIO.json  work on a simulated bus with the scenario's devices
  TXISP_STORE=URI          keep serial numbers and records in this database
                           unless --store says otherwise)";

// CLI11 treats an empty returned string as acceptance and any other string as the error message;
// CheckChipName and the checks below follow that rule.
CLI::Validator ChipValidator() {
    return CLI::Validator([](std::string& name) { return CheckChipName(name); }, "",
                          "chip-table name");
}

CLI::Validator IdValidator() {
    return CLI::Validator([](std::string& text) { return CheckIdText(text); }, "", "USB ID");
}

CLI::Validator PasswordValidator() {
    return CLI::Validator([](std::string& text) { return CheckPasswordText(text); }, "",
                          "ISP password");
}

// Accepts only text that is entirely one finite number: "2.5" gives 2.5, "2.5s" stops before the
// 's' and is refused, "inf" and "nan" parse but fail isfinite, and from_chars takes no leading '+'
// or space.
std::optional<double> ParseSeconds(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Validated as text, before CLI11 converts it, so that a word and a negative
// number get the same message.
CLI::Validator ReenumerateTimeoutValidator() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // The limit is held in milliseconds elsewhere and shown here in seconds; both ends of
            // the range are accepted.
            constexpr double kMaxSeconds = app::kMaxReenumerateTimeoutMs / 1000.0;
            const std::optional<double> seconds = ParseSeconds(text);
            // "-1" parses but fails the lower bound and "soon" does not parse; both reach the same
            // message below.
            if (seconds && *seconds >= 0.0 && *seconds <= kMaxSeconds) return {};
            return fmt::format("\"{}\" is not a number of seconds from 0 to {}", text, kMaxSeconds);
        },
        "", "seconds");
}

// Shared by pack and program; both write into ReenumerateTimeoutSeconds.
void AddReenumerateTimeout(CLI::App& command, CommandLineValues& values, const char* what) {
    command.add_option("--reenumerate-timeout", values.ReenumerateTimeoutSeconds, what)
        ->check(ReenumerateTimeoutValidator())
        ->type_name("SECONDS");
}

// Rounds to the nearest millisecond: 2.0004 s gives 2000 ms, and 0.0005 s gives 1 ms because
// llround rounds halves away from zero. The validator has already kept the value within 0 and the
// maximum before the cast.
std::optional<std::uint32_t> ReenumerateTimeoutMs(const CommandLineValues& values) {
    if (!values.ReenumerateTimeoutSeconds) return std::nullopt;
    return static_cast<std::uint32_t>(std::llround(*values.ReenumerateTimeoutSeconds * 1000.0));
}

// Accepts exactly what ParseSha256Hex accepts, so ExpectedSha256 later parses text already known
// to be good.
CLI::Validator Sha256Validator() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            if (platform::ParseSha256Hex(text)) return {};
            return fmt::format("\"{}\" is not a SHA-256: 64 hex digits", text);
        },
        "", "SHA-256");
}

void AddExpectSha256(CLI::App& command, CommandLineValues& values, const char* what) {
    command.add_option("--expect-sha256", values.ExpectSha256, what)
        ->check(Sha256Validator())
        ->type_name("HEX");
}

// Empty means --expect-sha256 was not given; otherwise the value is passed on in the form
// ParseSha256Hex returns.
std::optional<std::string> ExpectedSha256(const CommandLineValues& values) {
    if (values.ExpectSha256.empty()) return std::nullopt;
    return platform::ParseSha256Hex(values.ExpectSha256);
}

// Both options write the shared Vid and Pid, whose defaults capture_default_str shows in the help;
// `role` only changes the help text.
void AddIdOptions(CLI::App& command, CommandLineValues& values, const char* role) {
    command.add_option("--vid", values.Vid, fmt::format("{} vendor ID, hex", role))
        ->check(IdValidator())
        ->capture_default_str()
        ->type_name("HEX");
    command.add_option("--pid", values.Pid, fmt::format("{} product ID, hex", role))
        ->check(IdValidator())
        ->capture_default_str()
        ->type_name("HEX");
}

// `what` is captured as a pointer, so callers pass string literals that outlive the validator.
// This check catches `--port ""`, which would otherwise select by an empty word.
CLI::Validator NotEmptyValidator(const char* what) {
    return CLI::Validator(
        [what](std::string& text) -> std::string {
            if (!text.empty()) return {};
            return fmt::format("an empty {} names no device", what);
        },
        "", what);
}

// --port and --serial; with `device` (--device) they do not go: a unit
// chosen by where it is and a unit chosen by its place in the list could
// be two different units.
void AddSelectionOptions(CLI::App& command, CommandLineValues& values, CLI::Option* device) {
    // allow_extra_args(false) makes each --port take exactly one word, so `--port a b` leaves b
    // for the parser; repeating --port appends to Ports.
    CLI::Option* port =
        command
            .add_option("--port", values.Ports,
                        "only the device at this USB port (as list shows it; the interface's "
                        "physical path will do); may be given more than once")
            ->check(NotEmptyValidator("port"))
            ->type_name("PORT")
            ->allow_extra_args(false);
    CLI::Option* serial = command
                              .add_option("--serial", values.Serials,
                                          "only the device with this USB serial number; may be "
                                          "given more than once (with --port: a device at one of "
                                          "the ports or with one of the serial numbers)")
                              ->check(NotEmptyValidator("serial number"))
                              ->type_name("SERIAL")
                              ->allow_extra_args(false);
    // list has no --device and passes nullptr, so there the two options can be given without any
    // exclusion.
    if (device != nullptr) {
        port->excludes(device);
        serial->excludes(device);
    }
}

CLI::Validator StoreAddressValidator() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // Checked again when the store is opened, where a bad address
            // from TXISP_STORE or a settings file ends with exit code 6;
            // here only the empty word, which would mean the files.
            if (!text.empty()) return {};
            return "an empty address names no store";
        },
        "", "URI");
}

// Used by pack, program and report; store migrate defines its own required --store on the same
// field.
void AddStoreOption(CLI::App& command, CommandLineValues& values, const char* what) {
    command.add_option("--store", values.StoreAddress, what)
        ->check(StoreAddressValidator())
        ->type_name("URI");
}

void AddJsonFlag(CLI::App& command, CommandLineValues& values) {
    command.add_flag("--json", values.Json, "print one JSON document on standard output");
}

// list selects by IDs, chip family, port and serial only: it has no --device and no --wait.
void DefineList(CLI::App& app, CommandLineValues& values) {
    CLI::App& list = *app.add_subcommand(
        "list",
        "List the HID interfaces that answer under the given VID/PID or any chip family's "
        "boot-loader identity");
    AddIdOptions(list, values, "the application's");
    list.add_option("--chip", values.Chip, "the chip, to settle the family guess")
        ->check(ChipValidator())
        ->type_name("NAME");
    AddSelectionOptions(list, values, nullptr);
    AddJsonFlag(list, values);
    values.List = &list;
}

void DefineInfo(CLI::App& app, CommandLineValues& values) {
    CLI::App& info = *app.add_subcommand(
        "info",
        "Ask the device's application firmware for its version (the window's VID, PID "
        "and REV boxes)");
    AddIdOptions(info, values, "the device's");
    info.add_option("--chip", values.Chip,
                    "the chip: its report length, and its boot-loader identity searched second")
        ->check(ChipValidator())
        ->type_name("NAME");
    // description("") keeps the validator's own text out of the help line; the same pattern is
    // used on every built-in validator here.
    CLI::Option* device =
        info.add_option("--device", values.Device, "which of several devices found, from 1")
            ->check(CLI::PositiveNumber.description(""))
            ->capture_default_str()
            ->type_name("N");
    AddSelectionOptions(info, values, device);
    info.add_option("--wait", values.WaitSeconds,
                    "wait up to SECONDS for a matching device to be plugged in")
        ->check(CLI::NonNegativeNumber.description(""))
        ->type_name("SECONDS");
    AddJsonFlag(info, values);
    values.Info = &info;
}

void DefineImage(CLI::App& app, CommandLineValues& values) {
    CLI::App& image = *app.add_subcommand(
        "image", "Load a firmware file as Load File does and show what a run would program");
    // A positional argument, so `txisp image fw.bin --chip NAME` fills ImageFile.
    image
        .add_option("file", values.ImageFile,
                    "a TX5 file for a TX5 chip; a path containing .hex or .bin for a TX64 chip")
        ->required()
        ->type_name("FILE");
    image.add_option("--chip", values.Chip, "the chip the file is for")
        ->required()
        ->check(ChipValidator())
        ->type_name("NAME");
    image.add_flag("--dump", values.Dump, "add a hex dump of the loaded image");
    AddJsonFlag(image, values);
    values.Image = &image;
}

void DefinePack(CLI::App& app, CommandLineValues& values) {
    CLI::App& pack =
        *app.add_subcommand("pack", "Write a copy of the window program prepared for one product");
    pack.add_option("--chip", values.Chip, "the product's chip")
        ->required()
        ->check(ChipValidator())
        ->type_name("NAME");
    pack.add_option("--firmware", values.Firmware, "the product's firmware file")
        ->required()
        ->type_name("FILE");
    // The default password is shown in the help through capture_default_str.
    pack.add_option("--password", values.Password, "the ISP password, 8 digits")
        ->check(PasswordValidator())
        ->capture_default_str()
        ->type_name("8DIGITS");
    AddIdOptions(pack, values, "the device's");
    // A plain int with a default of 0, unlike program's optional --security.
    pack.add_option("--security", values.Security, "the code-security level, 0 to 3")
        ->check(CLI::Range(0, 3).description(""))
        ->capture_default_str()
        ->type_name("LEVEL");
    pack.add_option("--settings", values.Settings,
                    "the product's settings folder (holding Settings/UISettings.ini), or a zip "
                    "of it")
        ->type_name("FOLDER|ZIP");
    pack.add_option("--program", values.WindowProgram,
                    "the program to prepare (default: txisp-gui beside txisp)")
        ->type_name("PATH");
    AddReenumerateTimeout(pack, values,
                          "how long a device that re-enumerates into its boot loader has to come "
                          "back, written to the settings' [Station] section (needs --settings)");
    pack.add_flag("--parallel", values.Parallel,
                  "the prepared window programs the selected devices at the same time, written "
                  "to the settings' [Station] section (needs --settings)");
    AddExpectSha256(pack, values,
                    "refuse the firmware file unless its SHA-256 (as sha256sum gives it) is HEX");
    AddStoreOption(pack, values,
                   "the database the prepared tool keeps serial numbers and records in, written "
                   "to the settings' [Station] section as Store (needs --settings; no password: "
                   "stations keep it in ~/.pgpass)");
    pack.add_option("-o,--output", values.Output, "the prepared tool to write")
        ->required()
        ->type_name("OUTPUT");
    AddJsonFlag(pack, values);
    values.Pack = &pack;
}

void DefineProgram(CLI::App& app, CommandLineValues& values) {
    CLI::App& program = *app.add_subcommand(
        "program", "Program the device as the window's Start does, with a firmware file");
    program.add_option("--chip", values.Chip, "the chip, as the chip list names it")
        ->required()
        ->check(ChipValidator())
        ->type_name("NAME");
    program
        .add_option("--file", values.File,
                    "a TX5 file for a TX5 chip; a path containing .hex or .bin for a TX64 chip")
        ->required()
        ->type_name("FILE");
    program.add_option("--password", values.Password, "the ISP password, 8 digits (TX5 chips)")
        ->check(PasswordValidator())
        ->capture_default_str()
        ->type_name("8DIGITS");
    AddIdOptions(program, values, "the device's");
    program
        .add_option("--security", values.ProgramSecurity,
                    "the code-security level, 0 to 3 (TX64 chips)")
        ->check(CLI::Range(0, 3).description(""))
        ->type_name("LEVEL");
    // Each --device appends one number to ProgramDevices; allow_extra_args(false) stops one
    // --device from taking several words.
    CLI::Option* device =
        program
            .add_option("--device", values.ProgramDevices,
                        "which of several devices, from 1; may be given more than once")
            ->check(CLI::PositiveNumber.description(""))
            ->type_name("N")
            ->allow_extra_args(false);
    // --all and --device cannot be given together; CLI11 reports a parse error.
    program
        .add_flag("--all", values.All,
                  "program every device found (at most eight); not with --device")
        ->excludes(device);
    AddSelectionOptions(program, values, device);
    // The option is kept so that --one-at-a-time can exclude it.
    CLI::Option* parallel = program.add_flag(
        "--parallel", values.Parallel,
        "program the selected devices (--all, several --device, --port or --serial) at the "
        "same time, each on its own; with --watch that is the default");
    program
        .add_option("--rolling", values.Rolling,
                    "use the rolling code kept in SETTINGS.INI beside the firmware file")
        ->type_name("SETTINGS.INI");
    // Read before parsing (ExpandConfigFiles); defined here for the help.
    program
        .add_option("--config",
                    "read options from FILE first, one per line ('#' starts a "
                    "comment); the command line's own options win")
        ->type_name("FILE");
    program.add_flag("-y,--yes", values.Yes, "answer the run's questions with Yes");
    program
        .add_option("--wait", values.WaitSeconds,
                    "wait up to SECONDS for a matching device to be plugged in")
        ->check(CLI::NonNegativeNumber.description(""))
        ->type_name("SECONDS");
    // The option is kept so that --settle and --one-at-a-time can require it through needs().
    CLI::Option* watch =
        program.add_flag("--watch", values.Watch,
                         "production line: program each unit as it is plugged in, while others "
                         "are still going, until Ctrl-C or SIGTERM, then print a summary; each "
                         "unit (USB port) once, in a run of its own; not with --device, --all or "
                         "--wait");
    // Outside 0 to 3600, or without --watch, this is a parse error and ends with the usage code.
    program
        .add_option("--settle", values.SettleSeconds,
                    "with --watch: how long a programmed unit must stay unplugged before its "
                    "port takes a new unit, up to 3600")
        ->check(CLI::Range(0.0, 3600.0).description(""))
        ->needs(watch)
        ->capture_default_str()
        ->type_name("SECONDS");
    // --one-at-a-time needs --watch and cannot go with --parallel; ProgramRequestOf reads it only
    // to turn off the watch's parallel default.
    program
        .add_flag("--one-at-a-time", values.OneAtATime,
                  "with --watch: program one unit at a time; units plugged in meanwhile wait "
                  "for their turn")
        ->needs(watch)
        ->excludes(parallel);
    AddReenumerateTimeout(program, values,
                          "how long a device that re-enumerates into its boot loader has to come "
                          "back at its port (default 5)");
    AddExpectSha256(program, values,
                    "program only a firmware file whose SHA-256 (as sha256sum gives it) is HEX, "
                    "checked on the bytes read for each run");
    // StationNameProblem is used directly as a validator, so it returns an empty string for an
    // acceptable name.
    program
        .add_option("--station", values.Station,
                    "the station's name in the production record (default: the prepared "
                    "tool's [Station] Name, else the host name)")
        ->check(CLI::Validator([](std::string& name) { return app::StationNameProblem(name); }, "",
                               "station name"))
        ->type_name("NAME");
    AddStoreOption(program, values,
                   "keep serial numbers and production records in this PostgreSQL database "
                   "(postgresql:// URI) shared by every station; default: TXISP_STORE, else the "
                   "files beside the firmware and in the state folder");
    program
        .add_option("--product", values.Product,
                    "the product whose serial numbers a database store hands out (default: the "
                    "rolling settings file's Product, else the firmware file's name without its "
                    "extension)")
        ->check(NotEmptyValidator("product name"))
        ->type_name("NAME");
    AddJsonFlag(program, values);
    values.Program = &program;
}

// require_subcommand(1) makes `store` alone a parse error, so a parsed store always means migrate
// was parsed too.
void DefineStore(CLI::App& app, CommandLineValues& values) {
    CLI::App& store =
        *app.add_subcommand("store", "Manage the database that keeps serial numbers and records");
    store.require_subcommand(1);
    CLI::App& migrate = *store.add_subcommand(
        "migrate",
        "Create or update the database's txisp schema (run with the schema owner's role)");
    // Required here, unlike the optional --store of the other commands, and bound to the same
    // StoreAddress field.
    migrate
        .add_option("--store", values.StoreAddress,
                    "the database: a postgresql:// URI or key=value connection string")
        ->check(StoreAddressValidator())
        ->required()
        ->type_name("URI");
    AddJsonFlag(migrate, values);
    values.Store = &store;
    values.Migrate = &migrate;
}

void DefineReport(CLI::App& app, CommandLineValues& values) {
    CLI::App& report = *app.add_subcommand(
        "report",
        "Sum up the production records: units and yield per day, station and firmware, failure "
        "reasons, serial numbers given twice");
    AddStoreOption(report, values,
                   "read the records of this database (default: TXISP_STORE, else the state "
                   "folder's production.jsonl)");
    report.add_option("--records", values.Records, "read this production.jsonl instead")
        ->type_name("FILE");
    report.add_flag("--simulated", values.Simulated, "include the records of simulated runs");
    report.add_option("--svg", values.Svg, "write a chart of units and yield per day to FILE")
        ->type_name("FILE");
    AddJsonFlag(report, values);
    values.Report = &report;
}

// An empty name means no --chip and gives nullopt; any other name has already passed ChipValidator
// and is looked up with FindChipFamily.
std::optional<firmware::ChipFamily> ChipFamilyOf(const std::string& chip) {
    if (chip.empty()) return std::nullopt;
    return firmware::FindChipFamily(chip, firmware::kNoFamily);
}

// Copies program's values into the request. Optional text fields are set only when non-empty, so
// an empty option reads as "not given".
ProgramRequest ProgramRequestOf(const CommandLineValues& values) {
    ProgramRequest request;
    request.Chip = values.Chip;
    request.File = values.File;
    request.Password = values.Password;
    request.Vid = values.Vid;
    request.Pid = values.Pid;
    request.Security = values.ProgramSecurity;
    request.Devices = values.ProgramDevices;
    request.All = values.All;
    // The watch programs units as they come unless told to take turns.
    request.Parallel = values.Parallel || (values.Watch && !values.OneAtATime);
    request.Selection = app::SelectDevices(values.Ports, values.Serials);
    if (!values.Rolling.empty()) request.Rolling = values.Rolling;
    request.Yes = values.Yes;
    request.Json = values.Json;
    request.WaitSeconds = values.WaitSeconds;
    request.Watch = values.Watch;
    // 0.25 s becomes 250 ms; the range check on --settle keeps this between 0 and 3,600,000.
    request.SettleMs = std::llround(values.SettleSeconds * 1000.0);
    request.ReenumerateTimeoutMs = ReenumerateTimeoutMs(values);
    request.ExpectedSha256 = ExpectedSha256(values);
    if (!values.Station.empty()) request.StationName = values.Station;
    if (!values.Product.empty()) request.Product = values.Product;
    request.WindowProgram = WindowProgramBesideThis();
    return request;
}

// The store the program command's runs use: --store, TXISP_STORE, the
// service's options file, else the files.
Result<std::unique_ptr<engine::UnitStore>> OpenUnitStore(const CommandLineValues& values,
                                                         bool simulated) {
    // Only one slot of StoreSources gets the address: if --store was typed on the real command
    // line it counts as CommandLine, and if it came only from a --config file it counts as
    // ServiceConfig. The environment is filled in separately, and ChooseStore picks among the
    // sources.
    app::StoreSources sources;
    std::optional<std::string> given;
    if (!values.StoreAddress.empty()) given = values.StoreAddress;
    (values.StoreOnCommandLine ? sources.CommandLine : sources.ServiceConfig) = given;
    sources.Environment = app::StoreFromEnvironment();
    app::StoreUser user;
    // Without --station the record's station is the host name; Host always gets the host name.
    user.Station = values.Station.empty() ? platform::HostName() : values.Station;
    user.Host = platform::HostName();
    // A state folder that cannot be found is not an error here; the field is simply left unset for
    // CreateUnitStore.
    Result<std::filesystem::path> state = platform::UserStateFolder();
    if (state) user.StateFolder = *state;
    user.Simulated = simulated;
    return app::CreateUnitStore(app::ChooseStore(sources), user);
}

// Runs list, info or program against one HID backend, chosen by OpenHidBackend from the process
// environment. A backend that cannot be opened ends with the usage code, as the footer describes
// for a TXISP_SIM scenario that cannot be loaded.
ExitCode RunDeviceCommand(const CommandLineValues& values, const app::HidBackendEnv& bus,
                          Reporter& reporter) {
    platform::Clock& clock = platform::SteadyClock::Instance();
    Result<app::HidBackendChoice> backend = OpenHidBackend(bus, clock);
    if (!backend) return ReportFailure(reporter, values.Json, {ExitCode::Usage, backend.error()});
    hid::HidBackend& devices = *backend->Backend;
    // Both IDs are parsed before the branch, even though program passes its IDs on as text through
    // ProgramRequestOf.
    const std::uint16_t vid = *ParseIdText(values.Vid);
    const std::uint16_t pid = *ParseIdText(values.Pid);
    // Only program opens a unit store, and only after the backend is open, so it knows whether the
    // run is simulated; a store that cannot be opened ends with StoreUnavailable.
    if (*values.Program) {
        ProgramRequest request = ProgramRequestOf(values);
        request.SimScenario = backend->SimScenario;
        Result<std::unique_ptr<engine::UnitStore>> store =
            OpenUnitStore(values, backend->Simulated());
        if (!store) {
            return ReportFailure(reporter, values.Json,
                                 {ExitCode::StoreUnavailable, store.error()});
        }
        request.Store = std::move(*store);
        return RunProgram(request, devices, clock, reporter);
    }
    if (*values.List) {
        ListRequest list;
        list.Filter = {vid, pid, ChipFamilyOf(values.Chip),
                       app::SelectDevices(values.Ports, values.Serials)};
        list.Json = values.Json;
        return RunList(list, devices, reporter);
    }
    // Reached only for info, because Dispatch calls this function only when list, info or program
    // was parsed.
    InfoRequest request;
    request.Ids = {vid, pid};
    request.Chip = ChipFamilyOf(values.Chip);
    request.DeviceNumber = values.Device;
    request.Selection = app::SelectDevices(values.Ports, values.Serials);
    request.WaitSeconds = values.WaitSeconds;
    request.Json = values.Json;
    return RunInfo(request, devices, clock, reporter);
}

// Optional fields are set only when non-empty, as in ProgramRequestOf; the shared Parallel flag
// here is pack's own --parallel.
ExitCode RunPackCommand(const CommandLineValues& values, Reporter& reporter) {
    PackRequest request;
    request.ChipName = values.Chip;
    request.Firmware = values.Firmware;
    request.Password = values.Password;
    request.Vid = values.Vid;
    request.Pid = values.Pid;
    request.CodeSecurity = values.Security;
    if (!values.Settings.empty()) request.Settings = values.Settings;
    if (!values.WindowProgram.empty()) request.Program = values.WindowProgram;
    request.Output = values.Output;
    request.ReenumerateTimeoutMs = ReenumerateTimeoutMs(values);
    request.Parallel = values.Parallel;
    request.ExpectedSha256 = ExpectedSha256(values);
    if (!values.StoreAddress.empty()) request.Store = values.StoreAddress;
    request.Json = values.Json;
    return RunPack(request, reporter);
}

// The order matters only for the fallback at the end. RunCommandLine has already refused a line
// with no subcommand, and store cannot parse without migrate, so the last line is reached only for
// pack.
ExitCode Dispatch(const CommandLineValues& values, const app::HidBackendEnv& bus,
                  Reporter& reporter) {
    if (*values.List || *values.Info || *values.Program) {
        return RunDeviceCommand(values, bus, reporter);
    }
    if (*values.Image) {
        return RunImage({values.ImageFile, values.Chip, values.Dump, values.Json}, reporter);
    }
    if (*values.Migrate) return RunMigrate({values.StoreAddress, values.Json}, reporter);
    if (*values.Report) {
        ReportRequest request;
        // --store wins; otherwise TXISP_STORE is used. Unlike program, there is no service-config
        // source here.
        request.Store = values.StoreAddress.empty() ? app::StoreFromEnvironment()
                                                    : std::optional(values.StoreAddress);
        if (!values.Records.empty()) request.Records = values.Records;
        request.Simulated = values.Simulated;
        request.Json = values.Json;
        if (!values.Svg.empty()) request.Svg = values.Svg;
        return RunReport(request, reporter);
    }
    return RunPackCommand(values, reporter);
}

// A command line that does not parse has no values to ask; a script that
// passed --json still gets its document.
bool AskedForJson(const std::vector<std::string>& args) {
    // Matches the exact word only, so "--json" given as another option's value also counts.
    return std::ranges::find(args, "--json") != args.end();
}

// What every document calls the command: the subcommand, and "watch" for
// `program --watch`, whose documents are JSON Lines.
std::string JsonCommandName(const CLI::App& command, bool watch) {
    // Used both for the Reporter's command name and for usage-error documents, so the two agree.
    if (command.get_name() == "program" && watch) return std::string(kWatchCommand);
    return command.get_name();
}

// The command a command line that does not parse names: its first word that
// is a subcommand's name; nullopt when there is none.
std::optional<std::string> CommandNamed(const CLI::App& app, const std::vector<std::string>& args) {
    // Starts at 1 to skip the program name and returns the first word equal to a top-level
    // subcommand's name. --watch is searched for only from that word on. For
    // ["txisp","-v","program","--watch"], word 2 matches program, --watch is found, and the result
    // is kWatchCommand. "store migrate" is reported as "store".
    for (std::size_t i = 1; i < args.size(); ++i) {
        for (const CLI::App* command : app.get_subcommands({})) {
            if (command->get_name() != args[i]) continue;
            const bool watch = std::find(args.begin() + static_cast<std::ptrdiff_t>(i), args.end(),
                                         "--watch") != args.end();
            return JsonCommandName(*command, watch);
        }
    }
    return std::nullopt;
}

// The caller has already printed the message to err; this adds the JSON ending document on out
// only when --json was asked for, and always returns the usage code.
int UsageError(const CLI::App& app, const std::string& message,
               const std::vector<std::string>& args, bool simulated, std::ostream& out) {
    if (AskedForJson(args)) {
        WriteJson(out, EndingDocument(JsonEnvelope(CommandNamed(app, args), simulated),
                                      ExitCode::Usage, {{"error", message}}));
    }
    return ToInt(ExitCode::Usage);
}

}  // namespace

// Options bind to `values` by reference, so the values must outlive the returned app and its
// parse.
std::unique_ptr<CLI::App> DefineCommandLine(CommandLineValues& values) {
    auto app = std::make_unique<CLI::App>(
        "txisp: updates the firmware of USB HID devices built on TX5 and TX64 chips", "txisp");
    // Set before the subcommands, which take the formatter and the help
    // flag over from here.
    app->formatter(std::make_shared<HelpFormatter>());
    app->set_help_flag("-h,--help", "print this help and exit");
    app->set_version_flag("--version", fmt::format("txisp {}", kVersion),
                          "print the version and exit");
    app->footer(kFooter);
    // Zero subcommands is allowed, so that --help and --version work alone; RunCommandLine prints
    // the help when none was given.
    app->require_subcommand(0, 1);
    // -v, -q and --log may follow the subcommand as well.
    app->fallthrough();
    // The option is kept so that -q can exclude it.
    CLI::Option* verbose =
        app->add_flag("-v,--verbose", values.Verbosity,
                      "print the trace as it happens; -vv adds decisions, -vvv every report");
    app->add_flag("-q,--quiet", values.Quiet,
                  "print only errors and warnings (and the JSON document with --json): no "
                  "progress, no notes; not with -v")
        ->excludes(verbose);
    app->add_option("--log", values.LogFile, "append the whole trace and every message to FILE")
        ->type_name("FILE");
    DefineList(*app, values);
    DefineInfo(*app, values);
    DefineImage(*app, values);
    DefinePack(*app, values);
    DefineProgram(*app, values);
    DefineStore(*app, values);
    DefineReport(*app, values);
    return app;
}

// Builds the definition with throwaway values and lists each command's long option names under ""
// for the global options, the subcommand's name, or "store migrate". get_lnames gives long names
// only, so -o,--output appears as --output, -y is not listed, and the positional file of image has
// none.
std::map<std::string, std::vector<std::string>> CommandLineOptions() {
    CommandLineValues values;
    const std::unique_ptr<CLI::App> app = DefineCommandLine(values);
    std::map<std::string, std::vector<std::string>> options;
    const auto collect = [&options](const CLI::App& command, const std::string& key) {
        std::vector<std::string>& names = options[key];
        for (const CLI::Option* option : command.get_options()) {
            for (const std::string& name : option->get_lnames()) {
                names.push_back("--" + name);
            }
        }
    };
    collect(*app, "");
    for (const CLI::App* command : app->get_subcommands({})) {
        collect(*command, command->get_name());
        // "store migrate": a command's own commands, by both their names.
        for (const CLI::App* inner : command->get_subcommands({}))
            collect(*inner, command->get_name() + " " + inner->get_name());
    }
    return options;
}

int RunCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
    // Read once: every command and every document below goes by it.
    const app::HidBackendEnv bus = app::HidBackendEnv::FromProcess();
    CommandLineValues values;
    const std::unique_ptr<CLI::App> app = DefineCommandLine(values);
    // Kept unexpanded: the StoreOnCommandLine check and an ExpandConfigFiles failure use the words
    // as typed.
    const std::vector<std::string> given(argv, argv + argc);
    const Result<std::vector<std::string>> expanded = ExpandConfigFiles(*app, given);
    if (!expanded) {
        err << "txisp: " << expanded.error() << '\n';
        // Errors from expanding config files are reported on err and as a usage failure, like a
        // parse error.
        return UsageError(*app, expanded.error(), given, bus.Simulated(), out);
    }
    // The pointers point into the strings of *expanded, which stays alive until this function
    // returns, past the parse.
    std::vector<const char*> expanded_argv;
    for (const std::string& arg : *expanded)
        expanded_argv.push_back(arg.c_str());
    argc = static_cast<int>(expanded_argv.size());
    argv = expanded_argv.data();
    try {
        app->parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // CLI11's exit prints the help, the version or the error and returns 0 only for help and
        // version requests; those end in success, and any other parse error ends in the usage
        // code.
        if (app->exit(error, out, err) == 0) return ToInt(ExitCode::Success);
        return UsageError(*app, error.what(), *expanded, bus.Simulated(), out);
    }
    // No subcommand: the help goes to err, and no JSON document is written even with --json.
    if (app->get_subcommands().empty()) {
        err << app->help();
        return ToInt(ExitCode::Usage);
    }
    // Looks at `given`, not the expanded words, so --store from a --config file does not count;
    // both "--store URI" and "--store=URI" match.
    values.StoreOnCommandLine = std::any_of(given.begin(), given.end(), [](const std::string& arg) {
        return arg == "--store" || arg.starts_with("--store=");
    });
    Reporter reporter(out, err);
    reporter.SetVerbosity(values.Verbosity);
    // front() is the single top-level subcommand that was parsed; --watch turns program's name
    // into the watch command name.
    reporter.SetCommand(JsonCommandName(*app->get_subcommands().front(), values.Watch));
    reporter.SetSimulated(bus.Simulated());
    reporter.SetQuiet(values.Quiet);
    // The log is opened before the Reporter becomes the trace sink, so the log receives the trace
    // from the start; a log that cannot be opened ends with the usage code.
    if (!values.LogFile.empty()) {
        if (Status opened = reporter.OpenLog(values.LogFile); !opened) {
            return ToInt(ReportFailure(reporter, values.Json, {ExitCode::Usage, opened.message()}));
        }
    }
    reporter.InstallAsTraceSink();
    // Goes only to the log, and uses the expanded words, so options read from --config files
    // appear too.
    reporter.LogOnly(RedactedCommandLine(*expanded));
    // A warning, so that even -q leaves no doubt that nothing real was touched.
    if (bus.Simulated()) reporter.Warning(app::SimulatedBusNotice(*bus.SimScenario));
    const ExitCode code = Dispatch(values, bus, reporter);
    // Recorded in the log only; the code itself is what the process returns.
    reporter.LogOnly(fmt::format("exit code {}", ToInt(code)));
    return ToInt(code);
}

}  // namespace txisp::cli
