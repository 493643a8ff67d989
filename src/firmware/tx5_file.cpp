/*
 * Checks a picked TX5 file's header against the chip name, and reads the file's image part into
 * Tx5ImageBuffer. CheckChosenTx5File records the pick in a Tx5FileChoice and rejects that choice
 * when the header fails. LoadTx5Image later reads only the choice's usable file, so a file that
 * was never chosen or was rejected reaches the caller as a failure and is not read.
 */
#include "firmware/tx5_file.h"

#include <algorithm>

#include "firmware/file_reading.h"
#include "platform/trace.h"

namespace txisp::firmware {

bool CheckTx5Header(std::span<const std::uint8_t> header, std::string_view chip_name) {
    // A header slice shorter than 256 bytes is used whole. The text then stops at the first zero
    // byte, or at the slice's end when there is no zero byte.
    const auto bytes = header.first(std::min(header.size(), kTx5HeaderSize));
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()),
                                static_cast<std::size_t>(end - bytes.begin()));
    return text.find(chip_name) != std::string_view::npos;
}

void Tx5FileChoice::Choose(std::filesystem::path file) {
    file_ = std::move(file);
    rejected_ = false;
}

void Tx5FileChoice::Reject() {
    file_.reset();
    rejected_ = true;
}

std::string Tx5FileChoice::DisplayText() const {
    if (rejected_) return "None";
    return file_ ? file_->string() : std::string();
}

Tx5FileCheck CheckChosenTx5File(const std::filesystem::path& file, std::string_view chip_name,
                                Tx5FileChoice& choice) {
    // The choice is recorded before the file is opened, so a file that cannot be read now stays
    // chosen and Start tries it again.
    choice.Choose(file);
    Tx5FileCheck check;
    Result<FileSlice> header = ReadFileSlice(file, 0, kTx5HeaderSize);
    if (!header) {
        check.Error = header.error();
        return check;
    }
    check.FileSize = header->FileSize;
    check.Rolling = LocateRollingSettings(file);
    if (!CheckTx5Header(header->Bytes, chip_name)) {
        choice.Reject();
        check.Verdict = Tx5FileVerdict::NotValid;
        return check;
    }
    check.Verdict = Tx5FileVerdict::Valid;
    return check;
}

Result<Tx5ImageRead> ReadTx5Image(const std::filesystem::path& file, FirmwareImage& image) {
    Result<FileSlice> slice = ReadFileSlice(file, kTx5HeaderSize, kTx5ImageSize, FileHash::Sha256);
    if (!slice) return slice.status();
    std::copy(slice->Bytes.begin(), slice->Bytes.end(), image.Tx5ImageBuffer.begin());
    Tx5ImageRead read;
    read.ImageLength = slice->Bytes.size();
    read.FileSha256 = slice->Sha256.value_or("");
    // The guard keeps the unsigned subtraction from wrapping for short files. Example: a file of
    // 0x8700 bytes gives at most 0x8400 image bytes after the 256-byte header, so 0x200 bytes are
    // counted as dropped.
    if (slice->FileSize > kTx5HeaderSize + read.ImageLength) {
        read.DroppedBytes = slice->FileSize - kTx5HeaderSize - read.ImageLength;
    }
    return read;
}

Result<Tx5ImageRead> LoadTx5Image(const Tx5FileChoice& choice, FirmwareImage& image) {
    Result<Tx5ImageRead> read = choice.UsableFile() ? ReadTx5Image(*choice.UsableFile(), image)
                                                    : Status::Fail("no usable file chosen");
    if (!read) platform::Trace(platform::TraceLevel::Info, "load TX5 image: " + read.error());
    return read;
}

}  // namespace txisp::firmware
