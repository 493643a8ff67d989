/*
 * Reads a JSON scenario into a list of simulated device configurations and plugs them onto a
 * SimBus. ParseScenario checks the top-level keys and reads the optional chip-bytes record. It
 * then hands each entry of "devices" to ReadDevice. ReadDevice uses a FieldReader, which keeps the
 * first error and lets every later read fall back quietly, so each reader function is a straight
 * run of reads with one status check at the end. An entry with a count is validated once through
 * SimDevice::Create, then copied with "{n}" in its names replaced by 1..count. LoadScenario adds
 * file reading, and PlugScenario pushes the result onto a bus in order.
 */
#include "sim/scenario.h"

#include <algorithm>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <utility>

#include "platform/files.h"
#include "sim/sim_device.h"

namespace txisp::sim {
namespace {

using nlohmann::json;

// A scenario file larger than 1 << 20 bytes (1,048,576) is refused by ReadFileBytes before any
// parsing.
constexpr std::uintmax_t kMaxScenarioBytes = 1 << 20;
// Upper bound of a device entry's "count", so one entry adds at most 64 devices to
// Scenario::Devices.
constexpr int kMaxCount = 64;

// Allowed-key tables for FieldReader::CheckKeys; a key missing from the matching table is reported
// as unknown, except "comment", which every object accepts.
constexpr std::string_view kTopKeys[] = {"devices", "record_chip_bytes"};
constexpr std::string_view kChipBytesKeys[] = {"file", "address", "bytes"};
// clang-format off
constexpr std::string_view kDeviceKeys[] = {
    "chip",
    "variant",
    "count",
    "vid",
    "pid",
    "app_version",
    "mode",
    "switch",
    "drop_delay_ms",
    "reenumerate_delay_ms",
    "boot_command",
    "password",
    "security",
    "code_options",
    "erase_ms",
    "option_erase_ms",
    "busy_reads",
    "block_busy_reads",
    "interfaces",
    "port",
    "serial",
    "faults",
    "timeline",
    "firmware",
};
// clang-format on
constexpr std::string_view kInterfaceKeys[] = {"class",         "report_length", "report_id",
                                               "physical_path", "serial",        "open_error"};
// Both keys are also required: ReadTimeline fails an entry that lacks either.
constexpr std::string_view kTimelineKeys[] = {"at_ms", "action"};
constexpr std::string_view kFaultKeys[] = {
    "fail_send",        "fail_receive",
    "unplug_after",     "latency_ms",
    "wrong_header",     "nak",
    "busy_forever",     "wrong_checksum",
    "wrong_password",   "protected_code_options",
    "crystal_mismatch", "firmware_version",
};

// Returns -1 for a character that is not a digit or whose value reaches `base`: with base 10, 'a'
// maps to 10, which is not below 10, so it is rejected.
int DigitValue(char c, int base) {
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    return digit < base ? digit : -1;
}

// Hex text ("FF 3F 00", blanks optional) or an array of byte values.
std::optional<std::vector<std::uint8_t>> ReadBytes(const json& value) {
    // Array items must be JSON integers from 0 to 255. In text, only ' ' is skipped, and digits
    // pair up after blanks are removed, so "F F" gives {0xFF}, while "FF 3" (three digits) is
    // refused as odd.
    std::vector<std::uint8_t> bytes;
    if (value.is_array()) {
        for (const json& item : value) {
            if (!item.is_number_integer() || item.get<std::int64_t>() < 0 ||
                item.get<std::int64_t>() > 255)
                return std::nullopt;
            bytes.push_back(static_cast<std::uint8_t>(item.get<int>()));
        }
        return bytes;
    }
    if (!value.is_string()) return std::nullopt;
    std::string digits;
    for (char c : value.get<std::string>()) {
        if (c == ' ') continue;
        if (DigitValue(c, 16) < 0) return std::nullopt;
        digits += c;
    }
    if (digits.size() % 2 != 0) return std::nullopt;
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(DigitValue(digits[i], 16) * 16 +
                                                  DigitValue(digits[i + 1], 16)));
    return bytes;
}

// Reads the keys of one JSON object. Reading goes on after a bad value, but
// only the first error is kept, so every read can be written as if it
// succeeded and the result is checked once.
class FieldReader {
public:
    // On a non-object the error carries the reader's own name (empty key), and Find then returns
    // null, so every later read gives its fallback.
    FieldReader(const json& object, std::string where) : object_(object), where_(std::move(where)) {
        if (!object_.is_object()) Fail("", "must be an object");
    }

    // The Status converts to true while no error has been recorded; readers test it that way
    // before adding checks of their own.
    const Status& status() const { return status_; }
    // Joins the reader's name and a key: where "devices[0]" and key "chip" give "devices[0].chip";
    // an empty where gives just "chip", and an empty key gives just where.
    std::string KeyName(std::string_view key) const {
        if (key.empty()) return where_;
        return where_.empty() ? std::string(key) : where_ + "." + std::string(key);
    }

    // Recorded only while the status is still good, so later failures, including knock-on ones
    // from fallback values, never replace the first message.
    void Fail(std::string_view key, const std::string& message) {
        if (status_) status_ = Status::Fail(KeyName(key) + ": " + message);
    }

    // Keeps the first error of a reader of a nested object.
    void Adopt(const Status& nested) {
        // Same first-error rule as Fail, applied to a nested reader's result, so the message keeps
        // the nested reader's full key path.
        if (status_) status_ = nested;
    }

    const json* Find(std::string_view key) const {
        if (!object_.is_object()) return nullptr;
        const auto found = object_.find(key);
        return found == object_.end() ? nullptr : &*found;
    }

    // Every unknown key is passed to Fail, but only the first one found is reported.
    void CheckKeys(std::span<const std::string_view> known) {
        if (!object_.is_object()) return;
        for (const auto& [key, value] : object_.items()) {
            if (key != "comment" && std::find(known.begin(), known.end(), key) == known.end())
                Fail(key, "unknown key");
        }
    }

    // A JSON integer, or a string holding a decimal or "0x" hexadecimal number.
    std::int64_t Integer(std::string_view key, std::int64_t min, std::int64_t max,
                         std::int64_t fallback) {
        // Absent keys and bad values both return `fallback`; only bad values record an error. A
        // JSON float such as 1.5 is neither integer nor string and fails. Negative numbers are
        // possible only as JSON integers, since ParseNumber accepts no sign, and they then meet
        // the range check like any other value.
        const json* value = Find(key);
        if (!value) return fallback;
        std::optional<std::int64_t> number;
        if (value->is_number_integer()) number = value->get<std::int64_t>();
        if (value->is_string()) number = ParseNumber(value->get<std::string>());
        if (!number) {
            Fail(key, "must be a number (JSON integer, or text such as \"0x5E3A\")");
            return fallback;
        }
        if (*number < min || *number > max) {
            Fail(key, "must lie between " + std::to_string(min) + " and " + std::to_string(max));
            return fallback;
        }
        return *number;
    }

    // Absent means false; a value that is present must be a JSON boolean, so 0 or "true" is an
    // error.
    bool Flag(std::string_view key) {
        const json* value = Find(key);
        if (!value) return false;
        if (!value->is_boolean()) {
            Fail(key, "must be true or false");
            return false;
        }
        return value->get<bool>();
    }

    // Absent gives an empty string, which callers cannot tell from an explicit "".
    std::string Text(std::string_view key) {
        const json* value = Find(key);
        if (!value) return {};
        if (!value->is_string()) {
            Fail(key, "must be text");
            return {};
        }
        return value->get<std::string>();
    }

    // One of `names`; the index of the name given, or `fallback` when absent.
    int Choice(std::string_view key, std::initializer_list<std::string_view> names, int fallback) {
        // If the value is not text, Text records that error and returns "", which matches no name.
        // The second Fail is then dropped by the first-error rule. Callers cast the index straight
        // to an enum, so reordering `names` changes the value chosen: with {"hid", "mouse",
        // "keyboard"}, "mouse" gives 1.
        if (!Find(key)) return fallback;
        const std::string text = Text(key);
        const auto found = std::find(names.begin(), names.end(), text);
        if (found != names.end()) return static_cast<int>(found - names.begin());
        std::string list;
        for (std::string_view name : names)
            list += (list.empty() ? "\"" : ", \"") + std::string(name) + "\"";
        Fail(key, "must be one of " + list);
        return fallback;
    }

    // Hex text ("FF 3F 00", blanks optional) or an array of byte values;
    // empty when absent. `lengths` lists the lengths allowed, none: any.
    std::vector<std::uint8_t> Bytes(std::string_view key,
                                    std::initializer_list<std::size_t> lengths) {
        // With lengths {8, 16} and 5 bytes, the message reads "must hold 8 or 16 bytes, not 5" and
        // the result is empty.
        const json* value = Find(key);
        if (!value) return {};
        std::optional<std::vector<std::uint8_t>> bytes = ReadBytes(*value);
        if (!bytes) {
            Fail(key, "must be hex text such as \"FF 3F\" or an array of byte values");
            return {};
        }
        if (lengths.size() != 0 &&
            std::find(lengths.begin(), lengths.end(), bytes->size()) == lengths.end()) {
            std::string allowed;
            for (std::size_t length : lengths)
                allowed += (allowed.empty() ? "" : " or ") + std::to_string(length);
            Fail(key, "must hold " + allowed + " bytes, not " + std::to_string(bytes->size()));
            return {};
        }
        return *bytes;
    }

private:
    // Hex needs at least one digit after "0x", since "0x" alone is read as decimal and fails on
    // 'x'. At most 15 digits are taken, and 15 hex digits stay below 2^60, so the accumulation
    // cannot overflow int64.
    static std::optional<std::int64_t> ParseNumber(const std::string& text) {
        const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
        const std::string digits = hex ? text.substr(2) : text;
        if (digits.empty() || digits.size() > 15) return std::nullopt;
        std::int64_t number = 0;
        for (char c : digits) {
            const int digit = DigitValue(c, hex ? 16 : 10);
            if (digit < 0) return std::nullopt;
            number = number * (hex ? 16 : 10) + digit;
        }
        return number;
    }

    // Held by reference: the reader must not outlive the JSON value it was built on, and nested
    // readers point into their parent's document.
    const json& object_;
    std::string where_;
    Status status_ = Status::Ok();
};

// Copies at most N bytes and zero-fills the rest, so ToArray<4> of {1, 2} gives {1, 2, 0, 0} and
// of five bytes drops the fifth.
template <std::size_t N>
std::array<std::uint8_t, N> ToArray(const std::vector<std::uint8_t>& bytes) {
    std::array<std::uint8_t, N> array{};
    std::copy_n(bytes.begin(), std::min(N, bytes.size()), array.begin());
    return array;
}

// "40172958" as the operator types it: two digits to a byte, the first in
// the high nibble.
std::optional<std::array<std::uint8_t, 4>> PackPassword(const std::string& text) {
    // Each pair of decimal digits is stored as two nibbles: "12345678" becomes 0x12, 0x34, 0x56,
    // 0x78.
    if (text.size() != 8 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::array<std::uint8_t, 4> bytes{};
    for (std::size_t j = 0; j < 4; ++j)
        bytes[j] = static_cast<std::uint8_t>((text[2 * j] - '0') * 16 + (text[2 * j + 1] - '0'));
    return bytes;
}

void ReadBootCommands(FieldReader& reader, SimDeviceConfig& config) {
    // A single string is wrapped as a one-element list, so "boot_command" may be one command or an
    // array of them.
    const json* value = reader.Find("boot_command");
    if (!value) return;
    const json list = value->is_array() ? *value : json::array({*value});
    for (const json& item : list) {
        const std::optional<std::vector<std::uint8_t>> bytes =
            item.is_string() ? ReadBytes(item) : std::nullopt;
        // Eight bytes means 16 hex digits, with blanks allowed by ReadBytes. Non-strings give
        // nullopt here, so byte arrays are not accepted for this key. Commands read before a bad
        // one stay in the config, but the reader has failed.
        if (!bytes || bytes->size() != 8) {
            reader.Fail("boot_command", "each must be 16 hex digits such as \"AA55A55AFF0033CC\"");
            return;
        }
        config.BootCommands.push_back(ToArray<8>(*bytes));
    }
}

void ReadInterfaces(FieldReader& reader, SimDeviceConfig& config) {
    const json* list = reader.Find("interfaces");
    if (!list) return;
    // An empty array is an error rather than "no interfaces", because the bus itself supplies one
    // default interface when the list is empty.
    if (!list->is_array() || list->empty()) {
        reader.Fail("interfaces", "must be a non-empty array");
        return;
    }
    for (std::size_t i = 0; i < list->size(); ++i) {
        // The nested reader's name carries the parent's path, giving errors such as
        // "devices[0].interfaces[1].report_id".
        FieldReader item(list->at(i), reader.KeyName("interfaces[" + std::to_string(i) + "]"));
        item.CheckKeys(kInterfaceKeys);
        SimInterface interface;
        interface.Class =
            static_cast<hid::InterfaceClass>(item.Choice("class", {"hid", "mouse", "keyboard"}, 0));
        interface.ReportLength = static_cast<int>(item.Integer("report_length", 1, 4096, 0));
        interface.ReportId = static_cast<int>(item.Integer("report_id", 0, 255, 0));
        interface.PhysicalPath = item.Text("physical_path");
        interface.Serial = item.Text("serial");
        // Set only when present, so "open_error": "" still marks the interface as failing to open.
        if (item.Find("open_error")) interface.OpenError = item.Text("open_error");
        // Stops at the first bad interface; earlier interfaces stay pushed, but the device read
        // fails as a whole.
        if (!item.status()) {
            reader.Adopt(item.status());
            return;
        }
        config.Interfaces.push_back(std::move(interface));
    }
}

void ReadFaults(FieldReader& reader, SimFaults& faults) {
    const json* object = reader.Find("faults");
    if (!object) return;
    // Fields not named in "faults" keep the values SimFaults already holds.
    FieldReader item(*object, reader.KeyName("faults"));
    item.CheckKeys(kFaultKeys);
    // 1,000,000,000 still fits an int, so the casts below keep the value.
    constexpr std::int64_t kMaxCountValue = 1'000'000'000;
    faults.FailSend = static_cast<int>(item.Integer("fail_send", 0, kMaxCountValue, 0));
    faults.FailReceive = static_cast<int>(item.Integer("fail_receive", 0, kMaxCountValue, 0));
    faults.UnplugAfter = static_cast<int>(item.Integer("unplug_after", 0, kMaxCountValue, 0));
    faults.LatencyMs = static_cast<int>(item.Integer("latency_ms", 0, 60'000, 0));
    // WrongHeader, Nak and FirmwareVersion are set only when their key is given, so an absent key
    // stays different from a given 0.
    if (item.Find("wrong_header"))
        faults.WrongHeader = static_cast<std::uint8_t>(item.Integer("wrong_header", 0, 255, 0));
    if (item.Find("nak")) faults.Nak = static_cast<std::uint8_t>(item.Integer("nak", 0, 255, 0));
    faults.BusyForever = item.Flag("busy_forever");
    faults.WrongChecksum = static_cast<ChecksumFault>(
        item.Choice("wrong_checksum", {"none", "blank", "verify", "option"}, 0));
    faults.WrongPassword = item.Flag("wrong_password");
    faults.ProtectedCodeOptions = item.Flag("protected_code_options");
    faults.CrystalMismatch = item.Flag("crystal_mismatch");
    if (item.Find("firmware_version"))
        faults.FirmwareVersion = ToArray<4>(item.Bytes("firmware_version", {4}));
    reader.Adopt(item.status());
}

// [{"at_ms": 500, "action": "plug"}, {"at_ms": 2500, "action": "unplug"}]:
// times from the moment the device is put on the bus, in order.
void ReadTimeline(FieldReader& reader, SimDeviceConfig& config) {
    // 86,400,000 ms is 24 hours after the device is put on the bus.
    constexpr std::int64_t kMaxAtMs = 86'400'000;
    const json* list = reader.Find("timeline");
    if (!list) return;
    if (!list->is_array()) {
        reader.Fail("timeline", "must be an array");
        return;
    }
    for (std::size_t i = 0; i < list->size(); ++i) {
        FieldReader item(list->at(i), reader.KeyName("timeline[" + std::to_string(i) + "]"));
        item.CheckKeys(kTimelineKeys);
        // Checked only while the entry is still good, so a wrong type reported by the constructor
        // is not hidden by this message.
        if (item.status() && (!item.Find("at_ms") || !item.Find("action")))
            item.Fail("", "needs \"at_ms\" and \"action\"");
        TimedPlug action;
        action.AtMs = item.Integer("at_ms", 0, kMaxAtMs, 0);
        action.Action = static_cast<PlugAction>(item.Choice("action", {"plug", "unplug"}, 0));
        // The status guard keeps an at_ms that fell back to 0 after an error from being compared.
        // Equal times are allowed, so plug and unplug may share a moment.
        if (item.status() && !config.Timeline.empty() && action.AtMs < config.Timeline.back().AtMs)
            item.Fail("at_ms", "must not be earlier than the action before");
        if (!item.status()) {
            reader.Adopt(item.status());
            return;
        }
        config.Timeline.push_back(action);
    }
}

// Replaces every "{n}" with the copy number: "pad-{n}" with copy 3 gives "pad-3". The search
// resumes at the inserted digits, which cannot contain "{n}", so the loop ends.
std::string ReplaceCopyNumber(std::string text, int copy) {
    const std::string placeholder = "{n}";
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at))
        text.replace(at, placeholder.size(), std::to_string(copy));
    return text;
}

// The device's keys; `count` is read by the caller.
SimDeviceConfig ReadDeviceConfig(FieldReader& reader, const std::filesystem::path& folder) {
    // Most fallbacks are the defaults SimDeviceConfig starts with (config.Vid and the like), so an
    // absent key leaves that default in place.
    constexpr std::int64_t kMaxMs = 600'000;
    SimDeviceConfig config;
    config.Chip = reader.Text("chip");
    // Checked only when "chip" was read as text, so a non-text chip reports its type error, not an
    // unknown chip.
    if (reader.status() && !FindChipFamily(config.Chip))
        reader.Fail("chip", "unknown chip \"" + config.Chip + "\"");
    config.Variant = static_cast<int>(reader.Integer("variant", 0, 255, 0));
    config.Vid = static_cast<std::uint16_t>(reader.Integer("vid", 0, 0xFFFF, config.Vid));
    config.Pid = static_cast<std::uint16_t>(reader.Integer("pid", 0, 0xFFFF, config.Pid));
    config.AppVersion =
        static_cast<std::uint16_t>(reader.Integer("app_version", 0, 0xFFFF, config.AppVersion));
    config.StartInBootLoader = reader.Choice("mode", {"application", "boot-loader"}, 0) == 1;
    config.Switch =
        static_cast<SwitchStyle>(reader.Choice("switch", {"in-place", "reenumerate"}, 0));
    config.DropDelayMs =
        static_cast<int>(reader.Integer("drop_delay_ms", 0, kMaxMs, config.DropDelayMs));
    config.ReenumerateDelayMs = static_cast<int>(
        reader.Integer("reenumerate_delay_ms", 0, kMaxMs, config.ReenumerateDelayMs));
    ReadBootCommands(reader, config);
    if (reader.Find("password")) {
        const auto password = PackPassword(reader.Text("password"));
        if (!password) reader.Fail("password", "must be 8 decimal digits");
        // On a bad password the default is kept, and the recorded error fails the device anyway.
        config.Password = password.value_or(config.Password);
    }
    if (reader.Find("security")) config.Security = ToArray<4>(reader.Bytes("security", {4}));
    config.CodeOptions = reader.Bytes("code_options", {8, 16});
    config.EraseMs = static_cast<int>(reader.Integer("erase_ms", 0, kMaxMs, config.EraseMs));
    config.OptionEraseMs =
        static_cast<int>(reader.Integer("option_erase_ms", 0, kMaxMs, config.OptionEraseMs));
    config.BusyReads = static_cast<int>(reader.Integer("busy_reads", 0, 1000, 0));
    config.BlockBusyReads = static_cast<int>(reader.Integer("block_busy_reads", 0, 1000, 0));
    ReadInterfaces(reader, config);
    config.Port = reader.Text("port");
    config.Serial = reader.Text("serial");
    ReadFaults(reader, config.Faults);
    ReadTimeline(reader, config);
    // Joined with std::filesystem's operator/, so a relative name resolves against the scenario's
    // folder and an absolute one replaces it.
    if (reader.Find("firmware")) config.Firmware = folder / reader.Text("firmware");
    return config;
}

Status ReadDevice(const json& object, const std::string& where, const std::filesystem::path& folder,
                  Scenario& scenario) {
    // Unknown keys and a missing chip are checked before anything else is read, so they are what a
    // broken entry reports.
    FieldReader reader(object, where);
    reader.CheckKeys(kDeviceKeys);
    if (reader.status() && !reader.Find("chip")) reader.Fail("chip", "missing");
    if (!reader.status()) return reader.status();
    const SimDeviceConfig config = ReadDeviceConfig(reader, folder);
    // Read last, as ReadDeviceConfig leaves it out; the default of 1 gives a single device.
    const int count = static_cast<int>(reader.Integer("count", 1, kMaxCount, 1));
    if (!reader.status()) return reader.status();

    // What the JSON types allow may still be more than the chip can hold.
    if (Result<SimDevice> device = SimDevice::Create(config); !device)
        return Status::Fail(where + "." + device.error());
    // Copies are numbered from 1. Only the port, serial and interface serial and physical paths
    // take the copy number; the Create check above ran once on the names as written.
    for (int copy = 1; copy <= count; ++copy) {
        SimDeviceConfig copy_config = config;
        for (SimInterface& interface : copy_config.Interfaces) {
            interface.Serial = ReplaceCopyNumber(interface.Serial, copy);
            interface.PhysicalPath = ReplaceCopyNumber(interface.PhysicalPath, copy);
        }
        copy_config.Port = ReplaceCopyNumber(copy_config.Port, copy);
        copy_config.Serial = ReplaceCopyNumber(copy_config.Serial, copy);
        scenario.Devices.push_back(std::move(copy_config));
    }
    return Status::Ok();
}

}  // namespace

Result<Scenario> ParseScenario(std::string_view json_text, const std::filesystem::path& folder) {
    json document;
    try {
        // json::parse throws on malformed text; the exception's message is kept after the prefix.
        document = json::parse(json_text);
    } catch (const json::parse_error& error) {
        return Result<Scenario>::Fail(std::string("not valid JSON: ") + error.what());
    }
    // Tested before FieldReader, whose own message would have an empty key name here.
    if (!document.is_object())
        return Result<Scenario>::Fail("a scenario is a JSON object with a \"devices\" array");
    FieldReader top(document, "");
    top.CheckKeys(kTopKeys);
    // Converted to a failed Result<Scenario>; unknown top-level keys stop parsing before any
    // device is read.
    if (!top.status()) return top.status();
    const json* devices = top.Find("devices");
    if (!devices || !devices->is_array())
        return Result<Scenario>::Fail("devices: missing, or not an array");
    Scenario scenario;
    // Read before the devices, so an error in this record is reported even when a device entry is
    // also wrong.
    if (const json* record = top.Find("record_chip_bytes")) {
        FieldReader reader(*record, "record_chip_bytes");
        reader.CheckKeys(kChipBytesKeys);
        ChipBytesRecord chip_bytes;
        const std::string file = reader.Text("file");
        // A missing or non-text "file" gives "" and reports "missing", after any type error Text
        // already recorded.
        if (file.empty()) reader.Fail("file", "missing");
        chip_bytes.File = folder / file;
        // Address is capped at 0xFFFFFF and length from 1 to 64 bytes; the bus checks the range
        // against the chip's memory when writing.
        chip_bytes.Address = static_cast<std::size_t>(reader.Integer("address", 0, 0xFFFFFF, 0));
        chip_bytes.Length = static_cast<std::size_t>(reader.Integer("bytes", 1, 64, 1));
        if (!reader.status()) return reader.status();
        scenario.ChipBytes = std::move(chip_bytes);
    }
    // Devices are read in order and the first failing entry ends the parse, so errors in later
    // entries go unreported.
    for (std::size_t i = 0; i < devices->size(); ++i) {
        Status status =
            ReadDevice(devices->at(i), "devices[" + std::to_string(i) + "]", folder, scenario);
        if (!status) return status;
    }
    return scenario;
}

Result<Scenario> LoadScenario(const std::filesystem::path& file) {
    // The size cap keeps an oversized file from being read into memory.
    Result<std::vector<std::uint8_t>> bytes = platform::ReadFileBytes(file, kMaxScenarioBytes);
    if (!bytes) return bytes.status().Context("scenario " + file.string());
    const std::string text(bytes->begin(), bytes->end());
    // The file's own folder becomes the base for relative firmware and record paths.
    Result<Scenario> scenario = ParseScenario(text, file.parent_path());
    // Adds the file name to any parse error; a successful result passes through.
    scenario.Context(file.string());
    return scenario;
}

Status PlugScenario(SimBus& bus, const Scenario& scenario) {
    // The record is set before any device is plugged, so it is in place for every device's later
    // mode changes.
    if (scenario.ChipBytes) bus.RecordChipBytes(*scenario.ChipBytes);
    for (std::size_t i = 0; i < scenario.Devices.size(); ++i) {
        // The index in the context is the position in Devices after count expansion, not the JSON
        // entry's index.
        Result<int> plugged = bus.Plug(scenario.Devices[i]);
        if (!plugged) return plugged.status().Context("device " + std::to_string(i));
    }
    return Status::Ok();
}

Status LoadScenarioInto(SimBus& bus, const std::filesystem::path& file) {
    Result<Scenario> scenario = LoadScenario(file);
    // A file that fails to load leaves the bus unchanged; a device that fails to plug leaves the
    // earlier ones plugged.
    if (!scenario) return scenario.status();
    return PlugScenario(bus, *scenario);
}

}  // namespace txisp::sim
