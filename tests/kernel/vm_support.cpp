/*
 * Test support that runs the payload's programs as child processes, either waited on with both
 * outputs captured (RunTxisp) or left in the background with outputs in log files (Background).
 * UhidDevices builds on Background: it writes a scenario into its own folder under /tmp, starts
 * txisp-uhid there, waits for the ready file and reads the hidraw node map from it, and later
 * reads each device's flash file from the same folder. Every child is built the same way: argv and
 * environment are prepared before fork, and the child only redirects descriptors and calls Exec.
 * WaitFor is the polling loop used for all bounded waits.
 */
#include "vm_support.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace txisp::kernel_tests {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kReadyTimeoutMs = 20'000;

// A file that cannot be opened yields an empty string rather than an error.
std::string ReadFile(const fs::path& file) {
    std::ifstream in(file);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int ElapsedMs(Clock::time_point since) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// The pointers alias the strings of `argv`, so that vector must stay alive and unresized until
// execve; the trailing nullptr is the terminator execve requires.
std::vector<char*> Argv(std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    for (std::string& argument : argv)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);
    return pointers;
}

// In the child: drops root when asked, then runs the program. Only
// async-signal-safe calls from here on.
[[noreturn]] void Exec(std::vector<char*>& argv, std::vector<char*>& environment,
                       const std::optional<uid_t>& user) {
    // Supplementary groups and the gid go before setuid, since once the uid is dropped the process
    // may no longer change them; the uid value doubles as the gid.
    if (user) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(*user) != 0 || ::setuid(*user) != 0) {
            ::_exit(126);
        }
    }
    ::execve(argv[0], argv.data(), environment.data());
    ::_exit(127);
}

// This process's environment with `extra` added.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry)
        entries.emplace_back(*entry);
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

// A child ended by a signal has no exit code and reports -1.
int ExitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// WNOHANG makes waitpid return 0 while the child runs, so this gives nullopt until the child has
// ended and been reaped.
std::optional<int> TryWait(pid_t pid) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    return std::nullopt;
}

}  // namespace

fs::path PayloadDir() {
    return fs::read_symlink("/proc/self/exe").parent_path();
}

fs::path Examples() {
    return PayloadDir() / "examples";
}

std::string ProcessResult::Describe() const {
    return "exit " + std::to_string(ExitCode) + (TimedOut ? " (timed out)" : "") +
           "\n--- stdout\n" + Out + "\n--- stderr\n" + Err;
}

// Argument and environment arrays are built here, before fork, so the child allocates nothing.
ProcessResult RunTxisp(const std::vector<std::string>& arguments, const RunOptions& options) {
    std::vector<std::string> argv = {(PayloadDir() / "txisp").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers = Argv(argv);
    std::vector<std::string> environment = EnvironmentWith(options.Environment);
    std::vector<char*> environment_pointers = Argv(environment);

    int out[2];
    int err[2];
    ProcessResult result;
    // O_CLOEXEC keeps the pipe ends out of the exec'd program; dup2 clears the flag on the stdout
    // and stderr copies, so only those survive. Without pipes the result stays at exit -1.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return result;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        Exec(pointers, environment_pointers, options.User);
    }
    ::close(out[1]);
    ::close(err[1]);

    const Clock::time_point start = Clock::now();
    // Both pipes are polled together, so a child filling one pipe while the other is idle never
    // blocks.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&result.Out, &result.Err};
    int open_pipes = 2;
    while (open_pipes > 0) {
        // The remaining budget shrinks each pass: with the default 120000 ms and 119990 ms
        // elapsed, poll waits at most 10 ms before the next pass kills the child.
        const int left = options.TimeoutMs - ElapsedMs(start);
        if (left <= 0) {
            result.TimedOut = true;
            ::kill(pid, SIGKILL);
            break;
        }
        // A poll that times out or is interrupted just loops back to the deadline check.
        if (::poll(fds, 2, left) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            ::close(fds[i].fd);
            fds[i].fd = -1;
            --open_pipes;
        }
    }
    for (const pollfd& fd : fds) {
        if (fd.fd >= 0) ::close(fd.fd);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.ExitCode = result.TimedOut ? -1 : ExitCodeOf(status);
    return result;
}

nlohmann::json JsonOf(const ProcessResult& result) {
    // With exceptions off, empty or malformed output gives a discarded value instead of throwing.
    return nlohmann::json::parse(result.Out, nullptr, false);
}

Background::Background(const std::vector<std::string>& argv, const fs::path& log) : log_(log) {
    std::vector<std::string> copy = argv;
    std::vector<char*> pointers = Argv(copy);
    std::vector<std::string> environment = EnvironmentWith({});
    std::vector<char*> environment_pointers = Argv(environment);
    const std::string out = log.string() + ".out";
    const std::string err = log.string() + ".err";
    pid_ = ::fork();
    // The child opens and truncates its own log files after fork, so the parent holds no
    // descriptors for them.
    if (pid_ == 0) {
        ::dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
        ::dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, STDIN_FILENO);
        Exec(pointers, environment_pointers, std::nullopt);
    }
}

Background::~Background() {
    // A child never reaped is killed and waited for, so no process outlives its owner.
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

bool Background::Running() {
    // The status is cached once reaped, because a pid can be waited for only once.
    if (!status_) status_ = TryWait(pid_);
    return !status_.has_value();
}

int Background::Wait(int timeout_ms) {
    WaitFor([&] { return !Running(); }, timeout_ms);
    return status_ ? ExitCodeOf(*status_) : -1;
}

int Background::Stop(int timeout_ms) {
    // SIGTERM goes only to a running child; an ended one just has its cached code returned.
    if (Running()) ::kill(pid_, SIGTERM);
    return Wait(timeout_ms);
}

std::string Background::Out() const {
    return ReadFile(log_.string() + ".out");
}

std::string Background::Err() const {
    return ReadFile(log_.string() + ".err");
}

std::unique_ptr<Background> StartTxisp(const std::vector<std::string>& arguments,
                                       const fs::path& log) {
    std::vector<std::string> argv = {(PayloadDir() / "txisp").string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return std::make_unique<Background>(argv, log);
}

std::unique_ptr<UhidDevices> UhidDevices::Start(const std::string& scenario_json,
                                                std::string& error) {
    // The counter gives each start in this process a fresh folder, /tmp/uhid-1, /tmp/uhid-2 and so
    // on, so flash files of earlier scenarios are never read back.
    static int serial = 0;
    ++serial;
    const fs::path folder = "/tmp/uhid-" + std::to_string(serial);
    fs::create_directories(folder);
    const fs::path scenario = folder / "scenario.json";
    std::ofstream(scenario) << scenario_json;
    const fs::path ready = folder / "ready";

    auto devices = std::unique_ptr<UhidDevices>(new UhidDevices);
    devices->folder_ = folder;
    devices->process_ = std::make_unique<Background>(
        std::vector<std::string>{(PayloadDir() / "txisp-uhid").string(), "--ready-file",
                                 ready.string(), "--flash-folder", folder.string(),
                                 scenario.string()},
        folder / "log");
    // The wait also ends early if txisp-uhid exits, so a failed start is not held for the full 20
    // s.
    const bool started = WaitFor([&] { return fs::exists(ready) || !devices->process_->Running(); },
                                 kReadyTimeoutMs);
    // The ready file is checked again, since `started` is also true when the process merely
    // exited.
    if (!started || !fs::exists(ready)) {
        error = "txisp-uhid did not get ready:\n" + devices->process_->Output();
        return nullptr;
    }
    std::istringstream lines(ReadFile(ready));
    std::string path;
    std::string node;
    // The ready file holds whitespace-separated pairs such as "sim:1/0 /dev/hidraw0", the port
    // first.
    while (lines >> path >> node)
        devices->nodes_[path] = node;
    return devices;
}

std::optional<std::vector<std::uint8_t>> UhidDevices::Flash(int place) const {
    const fs::path file = folder_ / (std::to_string(place) + ".bin");
    // Until txisp-uhid has written `<place>.bin`, there is no flash to return.
    if (!fs::exists(file)) return std::nullopt;
    const std::string bytes = ReadFile(file);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

std::string ExampleScenario(const std::string& chip) {
    return ReadFile(Examples() / "sim" / (chip + ".json"));
}

void UhidTest::SetUp() {
    // GTEST_SKIP only leaves this SetUp, so derived fixtures must check IsSkipped themselves.
    if (::access("/dev/uhid", W_OK) != 0) GTEST_SKIP() << "no /dev/uhid";
}

std::unique_ptr<UhidDevices> UhidTest::Start(const std::string& scenario) {
    std::string error;
    auto devices = UhidDevices::Start(scenario, error);
    EXPECT_NE(devices, nullptr) << error;
    return devices;
}

bool WaitFor(const std::function<bool()>& predicate, int timeout_ms) {
    const Clock::time_point start = Clock::now();
    for (;;) {
        // The predicate is tested before the clock, so even a timeout of 0 checks it once.
        if (predicate()) return true;
        if (ElapsedMs(start) >= timeout_ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace txisp::kernel_tests
