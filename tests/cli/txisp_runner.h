#pragma once

// Runs the built txisp the way a user does - a separate process with its
// own environment - and collects its exit code and both output streams.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

extern char** environ;

namespace txisp::cli::testing {

struct ProcessResult {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
};

inline std::filesystem::path TxispProgram() {
    return TXISP_CLI_PROGRAM;
}

inline std::filesystem::path Example(const std::string& relative) {
    return txisp::testing::SourceDir() / "examples" / relative;
}

// The argument and environment texts of a run: `env` entries ("NAME=value")
// are added to the test's environment, from which TXISP_SIM, TXISP_STORE and
// SOURCE_DATE_EPOCH are removed first so that no setting of the person
// running the tests leaks in.
class SpawnTexts {
public:
    SpawnTexts(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::vector<std::string>& env) {
        args_ = {program.string()};
        args_.insert(args_.end(), args.begin(), args.end());
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (text.starts_with("TXISP_SIM=") || text.starts_with("TXISP_STORE=") ||
                text.starts_with("SOURCE_DATE_EPOCH="))
                continue;
            env_.push_back(text);
        }
        env_.insert(env_.end(), env.begin(), env.end());
        for (std::string& text : args_)
            argv_.push_back(text.data());
        argv_.push_back(nullptr);
        for (std::string& text : env_)
            envp_.push_back(text.data());
        envp_.push_back(nullptr);
    }

    char* const* Argv() { return argv_.data(); }
    char* const* Envp() { return envp_.data(); }

private:
    std::vector<std::string> args_;
    std::vector<std::string> env_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

// Starts `program` with standard input from /dev/null and both output
// streams into files; the pid, or -1 with `error` set.
inline pid_t SpawnProgram(const std::filesystem::path& program,
                          const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const std::string& out_file, const std::string& err_file,
                          std::string& error) {
    SpawnTexts texts(program, args, env);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, texts.Argv()[0], &actions, nullptr, texts.Argv(), texts.Envp());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        error = std::string("posix_spawn: ") + std::strerror(spawned);
        return -1;
    }
    return pid;
}

inline int ExitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

inline ProcessResult RunProgram(const std::filesystem::path& program,
                                const std::vector<std::string>& args,
                                const std::vector<std::string>& env = {}) {
    txisp::testing::TempDir capture;
    const std::string out_file = (capture / "out").string();
    const std::string err_file = (capture / "err").string();
    ProcessResult result;
    const pid_t pid = SpawnProgram(program, args, env, out_file, err_file, result.Err);
    if (pid < 0) return result;
    int status = 0;
    waitpid(pid, &status, 0);
    result.ExitCode = ExitCodeOf(status);
    result.Out = txisp::testing::ReadText(out_file);
    result.Err = txisp::testing::ReadText(err_file);
    return result;
}

// A program left running, for commands that run until they are stopped:
// the test watches its standard error, signals it and collects its end. One
// still running when the object goes is killed.
class RunningProgram {
public:
    RunningProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                   const std::vector<std::string>& env = {}) {
        pid_ = SpawnProgram(program, args, env, (capture_ / "out").string(),
                            (capture_ / "err").string(), spawn_error_);
    }
    ~RunningProgram() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool Started() const { return pid_ > 0; }
    std::string Err() const {
        return spawn_error_.empty() ? txisp::testing::ReadText(capture_ / "err") : spawn_error_;
    }
    // Standard output as far as it has been written.
    std::string Out() const { return txisp::testing::ReadText(capture_ / "out"); }

    // Still running: not ended, or ended without the test having looked.
    bool Running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
        Reap(status);
        return false;
    }

    // Waits until standard output holds `count` complete lines; false when
    // the program ended or `timeout` passed first.
    bool WaitForOutLines(int count, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (Occurrences(Out(), "\n") >= count) return true;
            if (!Running() || std::chrono::steady_clock::now() >= deadline) {
                return Occurrences(Out(), "\n") >= count;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // Waits until standard error holds `text` `count` times; false when the
    // program ended or `timeout` passed first.
    bool WaitForErr(const std::string& text, int count = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (Occurrences(Err(), text) >= count) return true;
            if (pid_ <= 0 || std::chrono::steady_clock::now() >= deadline) return false;
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                Reap(status);
                return Occurrences(Err(), text) >= count;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    void Signal(int signal) {
        if (pid_ > 0) kill(pid_, signal);
    }

    // Waits for the end, at most `timeout`; a program still running then is
    // killed, and the result says so (exit code 128 + SIGKILL).
    ProcessResult Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                Reap(status);
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                Reap(status);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ProcessResult result;
        result.ExitCode = exit_code_;
        if (spawn_error_.empty()) result.Out = txisp::testing::ReadText(capture_ / "out");
        result.Err = Err();
        return result;
    }

private:
    static int Occurrences(const std::string& text, const std::string& part) {
        int count = 0;
        for (std::size_t at = text.find(part); at != std::string::npos;
             at = text.find(part, at + part.size()))
            ++count;
        return count;
    }

    void Reap(int status) {
        exit_code_ = ExitCodeOf(status);
        pid_ = 0;
    }

    txisp::testing::TempDir capture_;
    std::string spawn_error_;
    pid_t pid_ = -1;
    int exit_code_ = -1;
};

inline ProcessResult RunTxisp(const std::vector<std::string>& args,
                              const std::vector<std::string>& env = {}) {
    return RunProgram(TxispProgram(), args, env);
}

inline std::string SimEnv(const std::filesystem::path& scenario) {
    return "TXISP_SIM=" + scenario.string();
}

// The JSON document on standard output; a failed test when there is none.
inline nlohmann::json ParseJson(const ProcessResult& result) {
    return nlohmann::json::parse(result.Out, nullptr, /*allow_exceptions=*/false);
}

// Each line of JSON Lines output parsed on its own (a line that is not a
// document is "discarded").
inline std::vector<nlohmann::json> ParseJsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    for (std::size_t end = out.find('\n'); end != std::string::npos;
         start = end + 1, end = out.find('\n', start)) {
        lines.push_back(nlohmann::json::parse(out.substr(start, end - start), nullptr, false));
    }
    if (start < out.size())
        lines.push_back(nlohmann::json::parse(out.substr(start), nullptr, false));
    return lines;
}

// The last line of JSON Lines output: a watch's summary.
inline nlohmann::json LastJsonLine(const ProcessResult& result) {
    const std::vector<nlohmann::json> lines = ParseJsonLines(result.Out);
    return lines.empty() ? nlohmann::json(nlohmann::json::value_t::discarded) : lines.back();
}

inline std::ostream& operator<<(std::ostream& out, const ProcessResult& result) {
    return out << "exit " << result.ExitCode << "\n--- stdout\n"
               << result.Out << "--- stderr\n"
               << result.Err;
}

}  // namespace txisp::cli::testing
