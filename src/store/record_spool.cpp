/*
 * Keeps the records the database could not take as JSON lines and hands them back in order. Append
 * adds one line and fsyncs it. Drain reads every line, offers each one to a writer, appends
 * refused or unreadable lines to the reject file, then replaces the spool atomically with what
 * remains. Both take an exclusive flock on a separate lock file, so processes never interleave.
 * HasRecords only looks at the file's size.
 */
#include "store/record_spool.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <span>

#include "platform/files.h"

namespace txisp::store {
namespace {

// flock on a file of its own: the spool itself is replaced by renaming and
// would take a lock on it along.
class SpoolLock {
public:
    // O_CREAT lets the first caller create the lock file. flock is retried after EINTR, but any
    // other failure leaves the lock unheld and callers return an error. The lock is released when
    // fd_ closes.
    explicit SpoolLock(const std::filesystem::path& file)
        : fd_(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        if (!fd_.valid()) return;
        while (::flock(fd_.get(), LOCK_EX) != 0) {
            if (errno != EINTR) return;
        }
        locked_ = true;
    }
    bool Locked() const { return locked_; }

private:
    platform::UniqueFd fd_;
    bool locked_ = false;
};

Status AppendText(const std::filesystem::path& file, const std::string& text) {
    // O_APPEND puts every write at the current end of the file, after whatever other processes
    // have written.
    platform::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (!fd.valid()) return Status::Fail(file.string() + ": " + platform::ErrnoText(errno));
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    if (const int error = platform::WriteAll(fd.get(), bytes); error != 0)
        return Status::Fail(file.string() + ": " + platform::ErrnoText(error));
    // The spool holds what exists nowhere else.
    if (::fsync(fd.get()) != 0)
        return Status::Fail(file.string() + ": " + platform::ErrnoText(errno));
    // close can report a write error that surfaced late, so its result counts too.
    if (!fd.Close()) return Status::Fail(file.string() + ": " + platform::ErrnoText(errno));
    return Status::Ok();
}

}  // namespace

Status RecordSpool::Append(const RecordRow& row) {
    const SpoolLock lock(folder_ / kSpoolLockFile);
    if (!lock.Locked()) return Status::Fail((folder_ / kSpoolLockFile).string() + ": cannot lock");
    return AppendText(File(), SpoolLineOf(row));
}

bool RecordSpool::HasRecords() const {
    struct stat info {};
    // A missing or empty file means nothing waits. A file of only blank lines still counts as
    // waiting.
    return ::stat(File().c_str(), &info) == 0 && info.st_size > 0;
}

Result<std::size_t> RecordSpool::Drain(const std::function<Written(const RecordRow&)>& write) {
    const SpoolLock lock(folder_ / kSpoolLockFile);
    if (!lock.Locked())
        return Result<std::size_t>::Fail((folder_ / kSpoolLockFile).string() + ": cannot lock");
    std::ifstream in(File());
    // A spool that cannot be opened, such as one that does not exist yet, drains zero rows without
    // an error.
    if (!in) return std::size_t{0};
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty()) lines.push_back(line);
    }
    in.close();
    std::size_t written = 0;
    std::string rest;
    std::string rejected;
    bool stopped = false;
    // After the first Later, the remaining lines are kept unparsed and in order. For lines A, B, C
    // where B returns Later, A is written and the file keeps B then C.
    for (const std::string& line : lines) {
        if (stopped) {
            rest += line + "\n";
            continue;
        }
        const std::optional<RecordRow> row = RecordRowFromSpoolLine(line);
        if (!row) {
            rejected += line + "\n";
            continue;
        }
        switch (write(*row)) {
            case Written::Yes:
                ++written;
                break;
            case Written::Never:
                rejected += line + "\n";
                break;
            case Written::Later:
                stopped = true;
                rest += line + "\n";
                break;
        }
    }
    if (!rejected.empty()) {
        // If saving the rejects fails, the spool is left whole. Its rows, including those just
        // written, are offered again on the next drain.
        if (Status kept = AppendText(folder_ / kSpoolRejectFile, rejected); !kept) return kept;
    }
    // Nothing changed, so the file is not rewritten.
    if (written == 0 && rejected.empty()) return written;
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(rest.data()), rest.size());
    // An empty rest leaves an empty file, which HasRecords reports as nothing waiting.
    if (Status replaced = platform::WriteFileAtomically(File(), bytes, 0600); !replaced)
        return replaced;
    return written;
}

}  // namespace txisp::store
