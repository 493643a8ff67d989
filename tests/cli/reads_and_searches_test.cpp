// How often `txisp program` reads the firmware file and searches the bus.
// A TX5 file is read at Load File and again at each Start, so a run
// programs the file as it is on disk when Start is pressed; a HEX or BIN
// file is read at Load File only. Each Start searches the bus once. A second
// read or search would show in no output - the run still succeeds - so they
// are counted: the file's opens from outside the program (inotify), and the
// searches by a backend in front of the simulated bus.
//
// The command runs in this process, on a virtual clock, so that the counting
// backend can stand where the command's backend goes.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cli/program_command.h"
#include "cli/reporter.h"
#include "firmware/chip_data.h"
#include "firmware/hex_image.h"
#include "firmware/tool_config.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "sim/sim_bus.h"
#include "support/temp_dir.h"
#include "txisp_runner.h"

namespace txisp::cli::testing {
namespace {

namespace fs = std::filesystem;
using txisp::testing::TempDir;

// The opens of one file by anyone, as the kernel reports them; the program
// needs no hook for them to be counted. inotify merges an event into the one
// queued just before it when the two are alike, so reads and closes are
// watched too: they stand between two opens made one after the other.
class FileOpens {
public:
    explicit FileOpens(const fs::path& file)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          watch_(fd_.valid()
                     ? ::inotify_add_watch(fd_.get(), file.c_str(), IN_OPEN | IN_ACCESS | IN_CLOSE)
                     : -1) {}

    bool Watching() const { return watch_ >= 0; }

    // The opens since the last call.
    int Take() {
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
            if (got <= 0) return opens;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_OPEN) != 0) ++opens;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    platform::UniqueFd fd_;
    int watch_;
};

// What a command did to the firmware file and the bus, in the order it did
// it, one letter each:
//   O  the firmware file was opened;
//   S  the bus was searched for one identity. The device table walks the
//      interface classes in turn (HID, mouse, keyboard) and stops at the
//      first that holds a match, so each walk begins with exactly one
//      enumeration of the HID class, and that is what is counted: how many
//      enumerations follow depends only on where the device sits. A search
//      (Start's, --wait's) tries the VID and PID first and the chip's
//      boot-loader identity only when they find nothing; with the unit
//      present under the VID and PID, as here, a search is one S. --watch's
//      look at the bus enumerates each class once: one S as well.
//   R  a run's transfers (a stretch of transfers is one R).
// The opens are collected whenever the bus is used, so they fall into place
// between the bus events: the kernel queues an open's event before open()
// returns.
class Timeline {
public:
    explicit Timeline(const fs::path& firmware) : opens_(firmware) {}

    bool Watching() const { return opens_.Watching(); }

    // Called with the events so far after each search.
    void OnSearch(std::function<void(const std::string&)> hook) { on_search_ = std::move(hook); }

    void Add(char event) {
        std::string so_far;
        {
            std::lock_guard lock(mutex_);
            TakeOpens();
            if (event == 'R' && !events_.empty() && events_.back() == 'R') return;
            events_ += event;
            so_far = events_;
        }
        if (event == 'S' && on_search_) on_search_(so_far);
    }

    // "S O S R": the letters, blank-separated.
    std::string Text() {
        std::lock_guard lock(mutex_);
        TakeOpens();
        std::string text;
        for (const char event : events_) {
            if (!text.empty()) text += ' ';
            text += event;
        }
        return text;
    }

private:
    void TakeOpens() { events_.append(static_cast<std::size_t>(opens_.Take()), 'O'); }

    std::mutex mutex_;
    FileOpens opens_;
    std::string events_;
    std::function<void(const std::string&)> on_search_;
};

// The simulated bus as the command meets it, every call noted on the
// timeline on its way through.
class CountingBackend final : public hid::HidBackend {
public:
    CountingBackend(hid::HidBackend& inner, Timeline& timeline)
        : inner_(inner), timeline_(timeline) {}

    std::vector<hid::HidInterfaceInfo> Enumerate(hid::InterfaceClass interface_class) override {
        if (interface_class == hid::InterfaceClass::Hid) timeline_.Add('S');
        return inner_.Enumerate(interface_class);
    }
    std::optional<std::string> ProbeOpen(const std::string& path) override {
        return inner_.ProbeOpen(path);
    }
    hid::TransferResult SetFeature(const std::string& path,
                                   std::span<const std::uint8_t> report) override {
        timeline_.Add('R');
        return inner_.SetFeature(path, report);
    }
    hid::TransferResult GetFeature(const std::string& path,
                                   std::span<std::uint8_t> report) override {
        timeline_.Add('R');
        return inner_.GetFeature(path, report);
    }
    std::unique_ptr<hid::DeviceNotifications> RegisterUsbNotification() override {
        return inner_.RegisterUsbNotification();
    }

private:
    hid::HidBackend& inner_;
    Timeline& timeline_;
};

// Sets environment variables for the test's time; nullopt unsets one.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const std::map<std::string, std::optional<std::string>>& values) {
        for (const auto& [name, value] : values) {
            const char* before = std::getenv(name.c_str());
            saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
            Set(name, value);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_)
            Set(name, value);
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    static void Set(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

enum class FileKind { Tx5, Hex, Bin };

class ReadsAndSearches : public ::testing::Test {
protected:
    // The firmware file of `kind`, in the test's folder: nobody else opens it
    // while it is watched.
    fs::path Firmware(FileKind kind) const {
        if (kind == FileKind::Tx5) return Copy("firmware/TX5K3317.TX5", "TX5K3317.TX5");
        if (kind == FileKind::Hex) return Copy("firmware/TX64K33x.hex", "TX64K33x.hex");
        // The sample HEX file's image as a BIN file.
        firmware::FirmwareImage image;
        EXPECT_TRUE(firmware::LoadHexImage(Example("firmware/TX64K33x.hex"),
                                           firmware::FindChipFamily("TX64K33x", 0), image));
        txisp::testing::WriteBytes(dir_ / "TX64K33x.bin",
                                   {image.Tx64ImageBuffer.begin(), image.Tx64ImageBuffer.end()});
        return dir_ / "TX64K33x.bin";
    }

    fs::path Copy(const std::string& example, const std::string& name) const {
        fs::copy_file(Example(example), dir_ / name, fs::copy_options::overwrite_existing);
        return dir_ / name;
    }

    static const char* ChipOf(FileKind kind) {
        return kind == FileKind::Tx5 ? "TX5K3317" : "TX64K33x";
    }

    ProgramRequest Request(FileKind kind, const fs::path& firmware) const {
        ProgramRequest request;
        request.Chip = ChipOf(kind);
        request.File = firmware;
        request.Password = std::string(firmware::kDefaultPassword);
        request.Vid = std::string(firmware::kDefaultVid);
        request.Pid = std::string(firmware::kDefaultPid);
        request.Yes = true;
        // The counters beside it land in the test's folder.
        request.WindowProgram = dir_ / "txisp-gui";
        return request;
    }

    // Runs the command with `units` units of the chip on the bus.
    ExitCode Run(const ProgramRequest& request, int units, Timeline& timeline) {
        platform::VirtualClock clock;
        sim::SimBus bus(clock);
        for (int unit = 0; unit < units; ++unit) {
            sim::SimDeviceConfig config;
            config.Chip = request.Chip;
            EXPECT_TRUE(bus.Plug(config));
        }
        CountingBackend backend(bus, timeline);
        out_.str("");
        err_.str("");
        Reporter reporter(out_, err_);
        return txisp::cli::RunProgram(request, backend, clock, reporter);
    }

    std::string Output() const { return out_.str() + err_.str(); }

    TempDir dir_;
    // Trace logs, the production record and the temporary folder as well.
    ScopedEnvironment environment_{{{"XDG_STATE_HOME", (dir_ / "state").string()},
                                    {"TMPDIR", dir_.path().string()},
                                    {"XDG_RUNTIME_DIR", std::nullopt}}};
    std::ostringstream out_;
    std::ostringstream err_;
};

TEST_F(ReadsAndSearches, OneProgramCommand) {
    // Start-up searches once as the window does when it opens (before the
    // command line's IDs are set), Load File reads the file, and Start
    // searches once before it reads a TX5 file again. --wait finds the
    // device with a search of its own before Start, and Start still makes
    // its own.
    const struct {
        const char* Name;
        FileKind Kind;
        bool Wait;
        const char* Expected;
    } cases[] = {
        {"TX5 file", FileKind::Tx5, false, "S O S O R"},
        {"TX5 file, --wait", FileKind::Tx5, true, "S O S S O R"},
        {"HEX file", FileKind::Hex, false, "S O S R"},
        {"HEX file, --wait", FileKind::Hex, true, "S O S S R"},
        {"BIN file", FileKind::Bin, false, "S O S R"},
        {"BIN file, --wait", FileKind::Bin, true, "S O S S R"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path firmware = Firmware(c.Kind);
        ProgramRequest request = Request(c.Kind, firmware);
        if (c.Wait) request.WaitSeconds = 5.0;
        Timeline timeline(firmware);
        ASSERT_TRUE(timeline.Watching());
        EXPECT_EQ(Run(request, 1, timeline), ExitCode::Success) << Output();
        EXPECT_EQ(timeline.Text(), c.Expected);
    }
}

// --watch with two units on the bus from the start: Load File once, then for
// each unit the watch's look at the bus, Start's search (and the TX5 file's
// read) and the run; a last look finds nothing new. The operator stops the
// watch there; the start-up search sees no unit yet, so it does not reach
// the bus.
TEST_F(ReadsAndSearches, WatchOfTwoUnits) {
    const struct {
        const char* Name;
        FileKind Kind;
        const char* Expected;
    } cases[] = {
        {"TX5 file", FileKind::Tx5, "O S S O R S S O R S"},
        {"HEX file", FileKind::Hex, "O S S R S S R S"},
        {"BIN file", FileKind::Bin, "O S S R S S R S"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const fs::path firmware = Firmware(c.Kind);
        ProgramRequest request = Request(c.Kind, firmware);
        request.Watch = true;
        Timeline timeline(firmware);
        ASSERT_TRUE(timeline.Watching());
        // Ctrl-C at the first look after the second run; a watch that went
        // on programming would stop after one more run. The stop handler's
        // note goes to this process's standard error.
        bool stopped = false;
        timeline.OnSearch([&stopped](const std::string& so_far) {
            if (!stopped && std::ranges::count(so_far, 'R') == 2) {
                stopped = true;
                std::raise(SIGINT);
            }
        });
        EXPECT_EQ(Run(request, 2, timeline), ExitCode::Success) << Output();
        EXPECT_EQ(timeline.Text(), c.Expected);
        EXPECT_NE(err_.str().find("2 units programmed, 2 succeeded"), std::string::npos)
            << Output();
    }
}

}  // namespace
}  // namespace txisp::cli::testing
