/*
 * Linux versions of the platform file helpers: path separators, folder creation, tree deletion,
 * DOS time conversion, descriptor ownership, bounded whole-file reads, atomic replacement, folder
 * locks and lookup that ignores case. ReadFileBytes wraps ReadFileIfExists and turns a missing
 * file into an error. An AtomicFileWriter is used as Open, then Write any number of times, then
 * Commit. Open follows links and creates a hidden temporary file beside the target; Commit sets
 * its mode, flushes it, closes it, renames it over the target and syncs the folder. The destructor
 * unlinks any temporary file that Commit did not rename. FindFileIgnoringCase walks a path one
 * component at a time through FindEntryIgnoringCase.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "platform/text.h"

namespace txisp::platform {

namespace fs = std::filesystem;

std::string ToNativeSeparators(std::string_view path) {
    std::string out(path);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::optional<fs::path> ModuleFileName() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return self;
}

bool MakeFolderPath(const fs::path& path) {
    std::string text = path.string();
    // Trailing slashes are stripped but a lone "/" is kept, so "/a/b/" becomes "/a/b", whose
    // parent "/a" recurses down to "/".
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    if (text.empty()) return false;

    std::error_code ec;
    fs::file_status status = fs::status(text, ec);
    if (fs::exists(status)) return fs::is_directory(status);

    // A bare name has nothing to create above it; the system reports success
    // without creating it, and callers only ever pass full paths.
    std::size_t slash = text.rfind('/');
    if (slash == std::string::npos) return true;

    // A slash at index 0 means the parent is the root, as for "/a", not the empty string.
    std::string parent = slash == 0 ? "/" : text.substr(0, slash);
    if (!MakeFolderPath(parent)) return false;
    if (::mkdir(text.c_str(), 0777) == 0) return true;
    // Another process may create the folder between the status check and mkdir; EEXIST still
    // counts as success when a folder is there.
    return errno == EEXIST && fs::is_directory(text, ec);
}

bool DeleteTree(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);  // removes links themselves, never their targets
    // Errors from remove_all are not inspected; the result is judged by what remains.
    // symlink_status also counts a dangling link left behind.
    return !fs::exists(fs::symlink_status(path, ec));
}

std::optional<std::time_t> DosDateTimeToTime(std::uint32_t dos_date_time) {
    const unsigned date = dos_date_time >> 16;
    const unsigned time = dos_date_time & 0xFFFF;
    // Bits 9-15 are years after 1980, bits 5-8 the month and bits 0-4 the day. In the time word,
    // bits 11-15 are hours, 5-10 minutes and 0-4 seconds halved. A date word of 0x586F gives year
    // offset 44, month 3 and day 15.
    const int year = 1980 + static_cast<int>(date >> 9);
    const int month = static_cast<int>((date >> 5) & 0x0F);
    const int day = static_cast<int>(date & 0x1F);
    const int hour = static_cast<int>(time >> 11);
    const int minute = static_cast<int>((time >> 5) & 0x3F);
    const int second = static_cast<int>(time & 0x1F) * 2;

    // February allows 29 here for every year; the leap test below rejects the 29th in other years.
    // Fields can exceed their range, for example hour 31, minute 63 or second 62, and the check
    // after the leap test rejects them.
    static constexpr int kDaysInMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > kDaysInMonth[month - 1]) return std::nullopt;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 59) return std::nullopt;

    std::tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    local.tm_isdst = -1;  // let the time zone decide, as a local time does
    std::time_t result = std::mktime(&local);
    if (result == static_cast<std::time_t>(-1)) return std::nullopt;
    return result;
}

bool SetFileModificationTime(const fs::path& file, std::time_t time) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;  // keep the access time
    times[1].tv_sec = time;
    times[1].tv_nsec = 0;
    // AT_SYMLINK_NOFOLLOW sets the time of a link itself, not of its target.
    return ::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

std::string ErrnoText(int error) {
    return std::error_code(error, std::generic_category()).message();
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    // Without this guard, a self-move would close the descriptor and then take over the
    // now-invalid value.
    if (this != &other) {
        Close();
        fd_ = other.Release();
    }
    return *this;
}

int UniqueFd::Release() {
    return std::exchange(fd_, -1);
}

bool UniqueFd::Close() {
    if (fd_ < 0) return true;
    // fd_ becomes -1 whether or not close succeeds, so the destructor never closes the same number
    // twice.
    return ::close(std::exchange(fd_, -1)) == 0;
}

int WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) return errno;
        // A write of zero bytes would otherwise loop forever. It is reported as EIO.
        if (written == 0) return EIO;
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return 0;
}

Result<std::optional<std::vector<std::uint8_t>>> ReadFileIfExists(const fs::path& file,
                                                                  std::uintmax_t max_bytes) {
    using Read = Result<std::optional<std::vector<std::uint8_t>>>;
    // O_NONBLOCK so that a FIFO at the path cannot hang the open.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        if (errno == ENOENT) return std::optional<std::vector<std::uint8_t>>();
        return Read::Fail("cannot open " + file.string() + ": " + ErrnoText(errno));
    }
    struct stat info {};
    // st_size means nothing for folders, FIFOs or devices, so only regular files are read.
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return Read::Fail(file.string() + " is not a regular file");
    }
    // The size is checked before anything is allocated.
    if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) {
        return Read::Fail(file.string() + " is larger than " + std::to_string(max_bytes) +
                          " bytes");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Read::Fail("cannot read " + file.string() + ": " + ErrnoText(errno));
        // A file that grew after fstat is read only up to its fstat size.
        if (got == 0) break;  // shrunk since fstat
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return std::optional(std::move(bytes));
}

Result<std::vector<std::uint8_t>> ReadFileBytes(const fs::path& file, std::uintmax_t max_bytes) {
    auto read = ReadFileIfExists(file, max_bytes);
    if (!read) return read.status();
    if (!read->has_value())
        return Result<std::vector<std::uint8_t>>::Fail(file.string() + " does not exist");
    return std::move(**read);
}

namespace {

// As many links as the kernel follows before it gives up with ELOOP.
constexpr int kMaxLinkHops = 40;

// Writing to the link's target keeps the link, and whatever else shares that
// target sees the change; renaming over the link would turn it into a plain
// file. A dangling link gets its target created.
std::optional<fs::path> ResolveLinks(fs::path path) {
    // With hop <= 40 the loop makes 41 lookups. That is 40 links followed plus the check that the
    // last path is not a link. A link loop such as a to b to a ends in nullopt.
    for (int hop = 0; hop <= kMaxLinkHops; ++hop) {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(path, error);
        // not_found is tested before `error`, so the missing end of a dangling link is returned as
        // the path to create.
        if (status.type() == fs::file_type::not_found) return path;
        if (error) return std::nullopt;
        if (status.type() != fs::file_type::symlink) return path;
        const fs::path target = fs::read_symlink(path, error);
        if (error) return std::nullopt;
        // A relative target is resolved against the link's own folder: link /etc/a pointing to
        // ../b becomes /etc/../b.
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return std::nullopt;
}

// umask() can only be read by setting it, which races with other threads
// creating files; the kernel shows it here instead.
mode_t CurrentUmask() {
    // 022 is used when /proc cannot be read or has no Umask line.
    constexpr mode_t kUsual = 022;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            // The value follows "Umask:" in octal; strtoul skips the tab before it.
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        }
    }
    return kUsual;
}

fs::path FolderOf(const fs::path& file) {
    // A bare name such as "x" gives ".", so the temporary file and the folder sync use the current
    // folder.
    return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// The rename only survives a crash once the folder's entry is on disk. The
// file is already replaced by then, so a failure here is not reported.
void SyncFolder(const fs::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.valid()) ::fsync(fd.get());
}

}  // namespace

AtomicFileWriter::~AtomicFileWriter() {
    // temp_ is cleared only after a successful rename, so a writer that failed or was never
    // committed removes its temporary file.
    if (!temp_.empty()) ::unlink(temp_.c_str());
}

Status AtomicFileWriter::Open(const fs::path& target) {
    const auto resolved = ResolveLinks(target);
    if (!resolved) return Status::Fail("cannot resolve the links of " + target.string());
    target_ = *resolved;
    const fs::path folder = FolderOf(target_);
    // mkostemp rewrites the XXXXXX in place inside `pattern`, so temp_ receives the real name. The
    // file sits in the target's folder because rename only replaces atomically within one file
    // system.
    std::string pattern = (folder / ("." + target_.filename().string() + ".XXXXXX")).string();
    fd_ = UniqueFd(::mkostemp(pattern.data(), O_CLOEXEC));
    if (!fd_.valid()) {
        return Status::Fail("cannot create a file in " + folder.string() + ": " + ErrnoText(errno));
    }
    temp_ = pattern;
    return Status::Ok();
}

Status AtomicFileWriter::Write(std::span<const std::uint8_t> bytes) {
    if (int error = WriteAll(fd_.get(), bytes); error != 0) {
        return Status::Fail("cannot write " + target_.string() + ": " + ErrnoText(error));
    }
    return Status::Ok();
}

Status AtomicFileWriter::Commit(std::optional<unsigned> mode) {
    auto fail = [&](const char* what) {
        return Status::Fail(std::string(what) + " " + target_.string() + ": " + ErrnoText(errno));
    };
    mode_t final_mode = 0;
    struct stat existing {};
    if (mode) {
        final_mode = static_cast<mode_t>(*mode);
    } else if (::stat(target_.c_str(), &existing) == 0) {
        // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type bits.
        final_mode = existing.st_mode & 07777;
    } else {
        final_mode = 0666 & ~CurrentUmask();
    }
    // The mode is set before the rename, so the target never appears with the temporary file's
    // mode. fsync comes before the rename, so the name never points to data not yet on disk.
    if (::fchmod(fd_.get(), final_mode) != 0) return fail("cannot set the mode of");
    if (::fsync(fd_.get()) != 0) return fail("cannot flush");
    if (!fd_.Close()) return fail("cannot write");
    if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail("cannot replace");
    // After the rename the temporary name is the target. Clearing it stops the destructor from
    // unlinking the new file.
    temp_.clear();
    SyncFolder(FolderOf(target_));
    return Status::Ok();
}

Status WriteFileAtomically(const fs::path& file, std::span<const std::uint8_t> bytes,
                           unsigned mode) {
    AtomicFileWriter writer;
    Status status = writer.Open(file);
    if (status) status = writer.Write(bytes);
    if (!status) return status;
    struct stat existing {};
    // stat follows links, so a link to an existing file keeps that file's mode. A new file with
    // mode 0666 and umask 022 gets 0644.
    if (::stat(file.c_str(), &existing) == 0) return writer.Commit();
    return writer.Commit(mode & ~CurrentUmask());
}

FolderLock::FolderLock(const fs::path& folder)
    : fd_(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!fd_.valid()) return;
    int result = 0;
    // flock waits until every other holder releases the folder. A signal only restarts the wait.
    do {
        result = ::flock(fd_.get(), LOCK_EX);
    } while (result != 0 && errno == EINTR);
    locked_ = result == 0;
}

namespace {

// `folder`/`name` as written when it exists, else the entry that equals it
// without regard to case and comes first in byte order; directory order is
// the file system's and would make the choice vary between machines.
std::optional<fs::path> FindEntryIgnoringCase(const fs::path& folder, std::string_view name) {
    std::error_code ec;
    fs::path exact = folder / name;
    // An exact match wins even when entries differing only in case also exist.
    if (fs::exists(exact, ec)) return exact;
    std::optional<std::string> chosen;
    // A folder that cannot be read, or fails partway, ends the scan with whatever was chosen so
    // far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::string entry = it->path().filename().string();
        // For "IMAGE" with entries "image" and "Image", "Image" is chosen because 'I' sorts before
        // 'i'.
        if (EqualsIgnoreAsciiCase(entry, name) && (!chosen || entry < *chosen)) {
            chosen = std::move(entry);
        }
    }
    if (!chosen) return std::nullopt;
    return folder / *chosen;
}

}  // namespace

std::optional<fs::path> FindFileIgnoringCase(const fs::path& folder,
                                             std::string_view relative_path) {
    const std::string relative = ToNativeSeparators(relative_path);
    fs::path found = folder;
    bool looked_up = false;
    std::string_view rest = relative;
    while (!rest.empty()) {
        // npos is clamped to the length, so the last component runs to the end. remove_prefix is
        // clamped too and leaves `rest` empty.
        const std::size_t slash = std::min(rest.find('/'), rest.size());
        const std::string_view name = rest.substr(0, slash);
        rest.remove_prefix(std::min(slash + 1, rest.size()));
        // Empty components from a leading slash or from "a//b" are skipped.
        if (name.empty()) continue;
        auto entry = FindEntryIgnoringCase(found, name);
        if (!entry) return std::nullopt;
        found = std::move(*entry);
        looked_up = true;
    }
    std::error_code ec;
    // A path with no components, empty or only separators, gives `folder` itself, and only when
    // `folder` exists.
    if (!looked_up && !fs::exists(folder, ec)) return std::nullopt;
    return found;
}

}  // namespace txisp::platform
