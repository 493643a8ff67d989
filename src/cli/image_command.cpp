/*
 * Runs the image command: loads a firmware file for a named chip with LoadFirmwareFile, never
 * touching a device, then reports what was loaded. A failed load ends with BadFirmware; a
 * successful one first passes on every load warning, then prints either a JSON document or a text
 * summary carrying the same facts: chip and kind, file type, bytes loaded, checksum and its
 * length, version bytes for the TX5 kind, both SHA-256 digests and, with the dump option, a hex
 * dump of the checksummed bytes.
 */
#include "cli/image_command.h"

#include <fmt/core.h>

#include <nlohmann/json.hpp>

#include "cli/firmware_file.h"
#include "cli/hex_dump.h"
#include "cli/json_output.h"
#include "platform/sha256.h"
#include "platform/trace.h"

namespace txisp::cli {
namespace {

nlohmann::ordered_json ImageJson(const ImageRequest& request, const LoadedFirmware& loaded) {
    // version_bytes starts as null so the key keeps its place in the ordered object whether or not
    // the file has version bytes; version_address is added only when it does.
    nlohmann::ordered_json document = {
        {"chip", loaded.ChipName},
        {"family", loaded.Family},
        {"kind", loaded.Tx64Kind() ? "TX64" : "TX5"},
        {"firmware_file", request.File.string()},
        {"file_type", FileTypeName(loaded.FileType)},
        {"size", loaded.Size},
        {"image_checksum", JsonChecksumText(loaded.Checksum)},
        {"checksum_length", loaded.ChecksumLength},
        {"version_bytes", nullptr},
        {"file_sha256", loaded.FileSha256},
        {"image_sha256", platform::Sha256Hex(loaded.Buffer())},
        {"warnings", loaded.Warnings},
    };
    if (loaded.VersionBytes) {
        // The same text as a device's version bytes in a run.
        document["version_bytes"] =
            platform::HexBytes(loaded.VersionBytes->data(), loaded.VersionBytes->size());
        document["version_address"] = loaded.VersionWordAddress;
    }
    // The dump covers only the checksummed bytes, not the whole buffer.
    if (request.Dump) document["hex_dump"] = HexDumpLines(loaded.ChecksummedBytes());
    return document;
}

void PrintImage(std::ostream& out, const ImageRequest& request, const LoadedFirmware& loaded) {
    out << fmt::format("chip:      {} (family {}, {} kind)\n", loaded.ChipName, loaded.Family,
                       loaded.Tx64Kind() ? "TX64" : "TX5");
    out << fmt::format("file:      {} ({})\n", request.File.string(),
                       FileTypeName(loaded.FileType));
    out << fmt::format("size:      {} bytes loaded\n", loaded.Size);
    out << ChecksumLine(loaded.Checksum)
        << fmt::format("  (over 0x{:X} bytes)\n", loaded.ChecksumLength);
    if (loaded.VersionBytes) {
        const auto& v = *loaded.VersionBytes;
        out << fmt::format("version:   {:02X} {:02X} {:02X} {:02X} (word 0x{:04X})\n", v[0], v[1],
                           v[2], v[3], loaded.VersionWordAddress);
    }
    out << fmt::format("file SHA-256:  {} (the file as stored)\n", loaded.FileSha256);
    // The image digest covers the whole buffer of the chip's kind, bytes the file did not fill
    // included, so it differs from the file digest whenever the file is shorter or not a plain
    // copy.
    out << fmt::format("image SHA-256: {} (the whole 0x{:X}-byte buffer)\n",
                       platform::Sha256Hex(loaded.Buffer()), loaded.Buffer().size());
    if (!request.Dump) return;
    for (const std::string& line : HexDumpLines(loaded.ChecksummedBytes())) {
        out << line << '\n';
    }
}

}  // namespace

ExitCode RunImage(const ImageRequest& request, Reporter& reporter) {
    platform::Trace(platform::TraceLevel::Info,
                    fmt::format("load {} for {}", request.File.string(), request.ChipName));
    Result<LoadedFirmware> loaded = LoadFirmwareFile(request.File, request.ChipName);
    if (!loaded) {
        // Every load failure maps to BadFirmware, whatever the cause.
        return ReportFailure(reporter, request.Json, {ExitCode::BadFirmware, loaded.error()});
    }
    // Warnings are given before the result in both output modes.
    for (const std::string& warning : loaded->Warnings) {
        reporter.Warning(warning);
    }
    if (request.Json) {
        PrintEndingJson(reporter, ExitCode::Success, ImageJson(request, *loaded));
    } else {
        PrintImage(reporter.Out(), request, *loaded);
    }
    return ExitCode::Success;
}

}  // namespace txisp::cli
