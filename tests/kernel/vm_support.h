#pragma once

// What the kernel tests need inside the VM: the programs of the payload run
// as separate processes, and txisp-uhid presenting a scenario's devices.
//
// The tests run as root in a VM that has uhid, hid-generic and hidraw and
// nothing else: no udevd, no other HID device. Everything they need is in
// the payload folder beside the test program.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace txisp::kernel_tests {

// The folder the test program was started from, holding txisp, txisp-uhid
// and examples/.
std::filesystem::path PayloadDir();
std::filesystem::path Examples();

struct RunOptions {
    int TimeoutMs = 120'000;
    // NAME=VALUE entries added to the environment.
    std::vector<std::string> Environment;
    // Run under this user and group instead of root.
    std::optional<uid_t> User;
};

struct ProcessResult {
    int ExitCode = -1;  // -1 when killed or timed out
    bool TimedOut = false;
    std::string Out;
    std::string Err;
    // For failure messages: the command with both outputs.
    std::string Describe() const;
};

// Runs txisp with `arguments` and waits for it.
ProcessResult RunTxisp(const std::vector<std::string>& arguments, const RunOptions& options = {});

// The JSON document of a --json run's standard output; null when there is
// none.
nlohmann::json JsonOf(const ProcessResult& result);

// A program running in the background, its standard output and standard
// error each in a file.
class Background {
public:
    Background(const std::vector<std::string>& argv, const std::filesystem::path& log);
    ~Background();
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    bool Running();
    // Waits up to `timeout_ms` for the program to end; its exit code, or -1
    // when it was killed or is still running.
    int Wait(int timeout_ms);
    // SIGTERM, then the exit code as Wait gives it.
    int Stop(int timeout_ms = 10'000);
    std::string Out() const;
    std::string Err() const;
    std::string Output() const { return Out() + Err(); }

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::filesystem::path log_;  // <log>.out and <log>.err
};

// Background txisp.
std::unique_ptr<Background> StartTxisp(const std::vector<std::string>& arguments,
                                       const std::filesystem::path& log);

// txisp-uhid serving one scenario.
class UhidDevices {
public:
    // Writes the scenario, starts txisp-uhid and waits until each of its
    // devices has a hidraw node. nullptr (with the reason in `error`) when
    // that does not happen within 20 s.
    static std::unique_ptr<UhidDevices> Start(const std::string& scenario_json, std::string& error);

    // "sim:1/0" -> "/dev/hidraw0", the nodes present at start-up.
    const std::map<std::string, std::string>& Nodes() const { return nodes_; }
    std::string Output() const { return process_->Output(); }
    // Ends txisp-uhid; its exit code.
    int Stop() { return process_->Stop(); }
    // The flash of the scenario's device at `place` (from 1) as txisp-uhid
    // left it when it was stopped; nullopt before that.
    std::optional<std::vector<std::uint8_t>> Flash(int place) const;

private:
    std::filesystem::path folder_;
    std::unique_ptr<Background> process_;
    std::map<std::string, std::string> nodes_;
};

// The scenario text of one example (examples/sim/<chip>.json).
std::string ExampleScenario(const std::string& chip);

// A test that serves scenarios through /dev/uhid; skipped where there is none.
class UhidTest : public ::testing::Test {
protected:
    void SetUp() override;
    // txisp-uhid serving `scenario`; nullptr (and a failure) when it did not
    // start.
    std::unique_ptr<UhidDevices> Start(const std::string& scenario);
};

// Waits for `predicate` to hold, looking every 20 ms; false after `timeout_ms`.
bool WaitFor(const std::function<bool()>& predicate, int timeout_ms);

}  // namespace txisp::kernel_tests
