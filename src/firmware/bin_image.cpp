/*
 * Loads a raw binary into Tx64ImageBuffer: fills the buffer with the family's fill byte, copies
 * the file's leading bytes to address 0, and reports how many bytes were stored and dropped, along
 * with the whole file's SHA-256.
 */
#include "firmware/bin_image.h"

#include <algorithm>

#include "firmware/file_reading.h"

namespace txisp::firmware {

Result<BinLoadReport> LoadBinImage(const std::filesystem::path& file, ChipFamily family,
                                   FirmwareImage& image) {
    image.Tx64ImageBuffer.fill(Tx64FillValue(family));
    Result<FileSlice> slice = ReadFileSlice(file, 0, kTx64ImageSize, FileHash::Sha256);
    if (!slice) return slice.status();
    std::copy(slice->Bytes.begin(), slice->Bytes.end(), image.Tx64ImageBuffer.begin());
    BinLoadReport report;
    report.DataBytes = slice->Bytes.size();
    // A file of 0x10010 bytes drops 16; a file that fits reports 0.
    if (slice->FileSize > report.DataBytes)
        report.DroppedBytes = slice->FileSize - report.DataBytes;
    report.FileSha256 = slice->Sha256.value_or("");
    return report;
}

}  // namespace txisp::firmware
