#pragma once

// Faults of the process a test runs in: a folder the process may not write
// into, a disk that takes no more bytes, a crash between two system calls;
// and running a piece of a test in a child process, where such faults touch
// nothing of the test program itself.
//
// Tests run as root in CI, and root writes into any folder whatever its mode.
// Without its capabilities a thread or a child meets a read-only folder the
// way an ordinary user does.

#include <linux/audit.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace txisp::testing {

// The exit code of a child that could not set up the fault it was meant to
// meet; the test is skipped then.
inline constexpr int kChildSkipped = 77;

struct ChildEnd {
    bool Exited = false;
    int ExitCode = -1;
    int Signal = 0;  // the signal that ended it, when it did not exit
};

inline std::string Describe(const ChildEnd& end) {
    return end.Exited ? "exit " + std::to_string(end.ExitCode)
                      : "signal " + std::to_string(end.Signal);
}

inline ChildEnd WaitForChild(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return {};
    }
    if (WIFEXITED(status)) return {true, WEXITSTATUS(status), 0};
    return {false, -1, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

// Starts `body` in a child process; its return value becomes the exit code.
// The child leaves with _exit, so the test program's own exit handlers and
// buffered output stay in the parent. -1 when fork fails.
inline pid_t StartChild(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(body());
    return child;
}

inline ChildEnd RunInChild(const std::function<int()>& body) {
    const pid_t child = StartChild(body);
    if (child < 0) return {};
    return WaitForChild(child);
}

// Several children that start their bodies together: each waits until the
// parent has forked them all.
inline std::vector<ChildEnd> RunTogether(const std::vector<std::function<int()>>& bodies) {
    int start[2];
    if (::pipe(start) != 0) return {};
    std::vector<pid_t> children;
    for (const auto& body : bodies) {
        children.push_back(StartChild([&] {
            ::close(start[1]);
            char byte = 0;
            while (::read(start[0], &byte, 1) < 0 && errno == EINTR) {
            }
            return body();
        }));
    }
    ::close(start[0]);
    ::close(start[1]);  // end of file for every child: they all go
    std::vector<ChildEnd> ends;
    for (const pid_t child : children)
        ends.push_back(child < 0 ? ChildEnd{} : WaitForChild(child));
    return ends;
}

// Without CAP_DAC_OVERRIDE for the scope, the calling thread (and the threads
// it starts meanwhile) meets folder and file modes as their owner. Only the
// effective set changes, so access() still answers as for root.
class ScopedWithoutPermissionOverride {
public:
    ScopedWithoutPermissionOverride() {
        ::syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~(1u << CAP_DAC_OVERRIDE);
        ::syscall(SYS_capset, &header_, reduced);
    }
    ~ScopedWithoutPermissionOverride() { ::syscall(SYS_capset, &header_, saved_); }
    ScopedWithoutPermissionOverride(const ScopedWithoutPermissionOverride&) = delete;
    ScopedWithoutPermissionOverride& operator=(const ScopedWithoutPermissionOverride&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
};

// For the scope no file of the process may grow beyond `bytes`: a write past
// it fails with EFBIG, as one fails with ENOSPC on a full disk, instead of
// killing the process. For the whole process, so only while no other thread
// writes what must not fail.
class ScopedFileSizeLimit {
public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limited = saved_;
        limited.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limited);
        saved_handler_ = ::signal(SIGXFSZ, SIG_IGN);
    }
    ~ScopedFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, saved_handler_);
    }
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

private:
    rlimit saved_{};
    sighandler_t saved_handler_ = SIG_DFL;
};

// In a child: gives up every capability, effective and permitted, so that
// file permissions apply to it as to any user and access() agrees. False
// when refused.
inline bool DropAllCapabilities() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct none[2] = {};
    return ::syscall(SYS_capset, &header, none) == 0;
}

// In a child: the kernel kills the process (SIGSYS) at its first rename, the
// way a power cut or a crash ends a program between writing a file and
// putting it in place. False when seccomp filters are not available.
inline bool DieAtRename() {
#if defined(__x86_64__) || defined(__aarch64__)
#if defined(__x86_64__)
    constexpr __u32 kArch = AUDIT_ARCH_X86_64;
#else
    constexpr __u32 kArch = AUDIT_ARCH_AARCH64;
#endif
#ifdef __NR_rename
    constexpr int kRename = __NR_rename;
#else
    constexpr int kRename = -1;  // only renameat and renameat2 exist
#endif
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(kRename), 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_renameat2, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
    return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
#else
    return false;
#endif
}

}  // namespace txisp::testing
