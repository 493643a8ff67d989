/*
 * Reads regular files through one descriptor and, on request, hashes every byte that passes
 * through Read, so the digest matches the bytes handed out. HashContents must come before any
 * read; Seek, Read and FinishSha256 then advance one shared position, and ReadFileSlice chains
 * them into one pass that gives a slice and, when asked, the hash of the whole file.
 */
#include "firmware/file_reading.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace txisp::firmware {

Status FileReader::Open(const std::filesystem::path& path) {
    path_ = path;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        return Status::Fail("cannot open " + path.string() + ": " + platform::ErrnoText(errno));
    }
    struct stat info {};
    // A failed fstat or a non-regular file leaves fd_ unset, so the reader stays unopened.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return Status::Fail(path.string() + " is not a regular file");
    }
    fd_ = std::move(fd);
    size_ = static_cast<std::uintmax_t>(info.st_size);
    return Status::Ok();
}

void FileReader::HashContents() {
    hasher_ = std::make_unique<platform::Sha256Hasher>();
}

Status FileReader::Seek(std::uintmax_t offset) {
    if (hasher_) {
        if (offset < position_) return Status::Fail("cannot seek back in a hashed read");
        // Reading the skipped bytes keeps them in the hash; an lseek would leave a gap in the
        // digest.
        std::vector<std::uint8_t> skipped(static_cast<std::size_t>(offset - position_));
        Result<std::size_t> got = Read(skipped);
        return got ? Status::Ok() : got.status();
    }
    if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) {
        return Status::Fail("cannot seek in " + path_.string() + ": " + platform::ErrnoText(errno));
    }
    position_ = offset;
    return Status::Ok();
}

Result<std::size_t> FileReader::Read(std::span<std::uint8_t> buffer) {
    Result<std::size_t> got = ReadRaw(buffer);
    if (got) {
        // Only the filled part is hashed and counted, so a short read at the end adds no stale
        // buffer bytes.
        if (hasher_) hasher_->Update(buffer.first(*got));
        position_ += *got;
    }
    return got;
}

Result<std::string> FileReader::FinishSha256() {
    if (!hasher_) return Status::Fail("no hash was asked for");
    // Reads in 64 KiB pieces until a read gives 0; resetting the hasher afterwards makes a second
    // call fail.
    std::vector<std::uint8_t> piece(1 << 16);
    for (;;) {
        Result<std::size_t> got = Read(piece);
        if (!got) return got.status();
        if (*got == 0) break;
    }
    std::string hex = hasher_->FinishHex();
    hasher_.reset();
    return hex;
}

Result<std::size_t> FileReader::ReadRaw(std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        const ssize_t got = ::read(fd_.get(), buffer.data() + done, buffer.size() - done);
        // An interrupted read is retried; only a return of 0 ends the loop early, so a short count
        // means the file ended.
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            return Result<std::size_t>::Fail("cannot read " + path_.string() + ": " +
                                             platform::ErrnoText(errno));
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

namespace {

Result<FileSlice> ReadSlice(FileReader& reader, std::uintmax_t offset, std::size_t max_bytes) {
    FileSlice slice;
    slice.FileSize = reader.size();
    // An offset at or past the end gives no bytes but still reports the size, without seeking.
    if (offset >= reader.size()) return slice;
    if (Status sought = reader.Seek(offset); !sought) return sought;
    const std::uintmax_t left = reader.size() - offset;
    // With 100 bytes, offset 90 and max_bytes 64, left is 10 and 10 bytes are read.
    slice.Bytes.resize(left < max_bytes ? static_cast<std::size_t>(left) : max_bytes);
    Result<std::size_t> got = reader.Read(slice.Bytes);
    if (!got) return got.status();
    // A file that shrank since it was opened gives what it still has.
    slice.Bytes.resize(*got);
    return slice;
}

}  // namespace

Result<FileSlice> ReadFileSlice(const std::filesystem::path& path, std::uintmax_t offset,
                                std::size_t max_bytes, FileHash hash) {
    FileReader reader;
    if (Status opened = reader.Open(path); !opened) return opened;
    if (hash == FileHash::None) return ReadSlice(reader, offset, max_bytes);
    reader.HashContents();
    Result<FileSlice> slice = ReadSlice(reader, offset, max_bytes);
    if (!slice) return slice;
    Result<std::string> sha256 = reader.FinishSha256();
    if (!sha256) return sha256.status();
    slice->Sha256 = std::move(*sha256);
    // After FinishSha256 has read to the end, the position is the count of bytes hashed, which
    // differs from the size seen at open if the file changed meanwhile.
    slice->FileSize = reader.Position();
    return slice;
}

}  // namespace txisp::firmware
