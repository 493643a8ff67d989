// Renders the window as the README shows it, painted offscreen:
//
//   packed (docs/screenshot.png): a tool prepared for the sample product
//   (TX5K3317, the sample settings archive and skin) with one device of the
//   production-line scenario on a simulated bus, once start-up has filled
//   the device boxes;
//   --file-mode (docs/screenshot-file-mode.png): the program on its own
//   with its built-in look, after Load File of the TX64K39x sample with a
//   rolling settings file beside it and one run over a simulated TX64K39x.
//   --parallel (docs/screenshot-parallel.png): the prepared window set to
//   program its devices at the same time, after a run over the three
//   devices of the production-line scenario, the last of which refuses
//   the password.
//
// Prints, last:
//
//   screenshot_png docs/screenshot.png 600x410
//
// Usage: bench_window_screenshot [--file-mode|--parallel] OUTPUT.png [source folder]
//        (default: the source tree this was built from)

#include <stdlib.h>

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QString>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/outcomes.h"
#include "firmware/resource_ids.h"
#include "firmware/tx5_file.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/prompts.h"
#include "platform/resources.h"
#include "sim/scenario.h"
#include "sim/sim_bus.h"
#include "ui/main_window.h"

namespace {

namespace fs = std::filesystem;
using namespace txisp;

constexpr std::uintmax_t kMaxInputBytes = 16 << 20;

std::vector<std::uint8_t> Ascii(std::string_view text) {
    return {text.begin(), text.end()};
}

std::vector<std::uint8_t> Utf16Le(std::string_view ascii) {
    std::vector<std::uint8_t> bytes;
    for (const char c : ascii) {
        bytes.push_back(static_cast<std::uint8_t>(c));
        bytes.push_back(0);
    }
    return bytes;
}

// A message box would wait for a click nobody gives; the picture would then
// show the wrong thing anyway, so say it and answer No.
class PrintedPrompts final : public platform::Prompts {
public:
    void ShowMessage(std::string_view caption, std::string_view text) override {
        std::fprintf(stderr, "message %.*s: %.*s\n", static_cast<int>(caption.size()),
                     caption.data(), static_cast<int>(text.size()), text.data());
    }
    bool AskYesNo(std::string_view caption, std::string_view text) override {
        ShowMessage(caption, text);
        return false;
    }
};

// What `txisp pack` puts into the sample product's tool.
Result<platform::ResourceBundle> SampleProduct(const fs::path& source) {
    Result<std::vector<std::uint8_t>> firmware =
        platform::ReadFileBytes(source / "examples/firmware/TX5K3317.TX5", kMaxInputBytes);
    if (!firmware.ok()) return firmware.status();
    Result<std::vector<std::uint8_t>> settings =
        platform::ReadFileBytes(source / "examples/sample-settings.zip", kMaxInputBytes);
    if (!settings.ok()) return settings.status();
    if (firmware->size() < firmware::kTx5HeaderSize) {
        return Status::Fail("the sample firmware is shorter than its header");
    }
    platform::ResourceMap entries;
    entries[firmware::kChipNameResource] = Utf16Le("TX5K3317");
    entries[firmware::kFirmwareImageResource].assign(
        firmware->begin() + static_cast<std::ptrdiff_t>(firmware::kTx5HeaderSize), firmware->end());
    entries[firmware::kSettingsArchiveResource] = std::move(*settings);
    return platform::ResourceBundle::FromFileBytes(platform::BuildResourceBundle(entries));
}

enum class Mode { Packed, FileMode, Parallel };

// The file-mode picture's firmware, with a rolling settings file beside it
// so that the rolling code is offered.
Result<fs::path> FileModeFirmware(const fs::path& source, const fs::path& scratch) {
    const fs::path folder = scratch / "firmware";
    std::error_code error;
    fs::create_directories(folder, error);
    const fs::path firmware = folder / "TX64K39x.hex";
    fs::copy_file(source / "examples/firmware/TX64K39x.hex", firmware, error);
    if (error) return Status::Fail("cannot copy the TX64K39x sample: " + error.message());
    if (Status written = platform::WriteFileAtomically(
            folder / "TX64K39x.INI", Ascii("[Rolling Code]\r\nAddress=0x0800\r\nWord_Length=1\r\n"
                                           "Count=0010\r\nStep=0001\r\n"));
        !written.ok()) {
        return written;
    }
    return firmware;
}

// Load File as the operator makes it, then Start and the whole run.
bool LoadAndRun(ui::MainWindow& window, const fs::path& firmware) {
    window.Logic().LoadFile("TX64K39x", firmware);
    if (window.Logic().OnStart().Result != app::StartResult::RunStarted) {
        std::fprintf(stderr, "the run did not start\n");
        return false;
    }
    while (window.Logic().State().Busy)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QApplication::processEvents();
    return true;
}

// Start as the operator presses it, every device of the list ticked, and
// the whole run.
bool StartAllAndRun(ui::MainWindow& window) {
    QTimer accept_list;
    QObject::connect(&accept_list, &QTimer::timeout, [] {
        QWidget* list = QApplication::activeModalWidget();
        if (list == nullptr) return;
        if (auto* ok = list->findChild<QAbstractButton*>(QStringLiteral("deviceOk"))) ok->click();
    });
    accept_list.start(10);
    static_cast<QAbstractButton*>(window.Control(app::ControlId::Start))->click();
    accept_list.stop();
    if (!window.Logic().State().Busy) {
        std::fprintf(stderr, "the run did not start\n");
        return false;
    }
    while (window.Logic().State().Busy)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QApplication::processEvents();
    return true;
}

bool Render(Mode mode, const fs::path& source, const fs::path& scratch, const fs::path& output) {
    Result<platform::ResourceBundle> resources =
        mode == Mode::FileMode ? platform::ResourceBundle() : SampleProduct(source);
    if (!resources.ok()) {
        std::fprintf(stderr, "%s\n", resources.error().c_str());
        return false;
    }
    const fs::path scenario_file =
        source / (mode == Mode::FileMode ? "examples/sim/TX64K39x.json"
                                         : "examples/sim/production-line.json");
    Result<sim::Scenario> scenario = sim::LoadScenario(scenario_file);
    if (!scenario.ok() || scenario->Devices.empty()) {
        std::fprintf(stderr, "no device in %s\n", scenario_file.c_str());
        return false;
    }
    platform::VirtualClock clock;
    sim::SimBus bus(clock);
    std::vector<sim::SimDeviceConfig> devices = {scenario->Devices.front()};
    if (mode == Mode::Parallel) {
        devices = scenario->Devices;
        devices.back().Faults.WrongPassword = true;
    }
    for (const sim::SimDeviceConfig& device : devices) {
        if (Result<int> plugged = bus.Plug(device); !plugged.ok()) {
            std::fprintf(stderr, "%s\n", plugged.error().c_str());
            return false;
        }
    }

    PrintedPrompts prompts;
    fs::create_directories(scratch / "temp");
    // The window's start-up runs the first device search, so the boxes are
    // filled once it is constructed.
    ui::MainWindow window(ui::MainWindowDeps{bus,
                                             clock,
                                             *resources,
                                             scratch / "temp",
                                             scratch / "state",
                                             scratch / "txisp-gui",
                                             {},
                                             &prompts});
    window.show();
    QApplication::processEvents();
    if (mode == Mode::FileMode) {
        Result<fs::path> firmware = FileModeFirmware(source, scratch);
        if (!firmware.ok()) {
            std::fprintf(stderr, "%s\n", firmware.error().c_str());
            return false;
        }
        if (!LoadAndRun(window, *firmware)) return false;
    }
    if (mode == Mode::Parallel) {
        // What a [Station] section with Parallel=1 gives the prepared tool.
        app::StationSettingValues parallel;
        parallel.Parallel = true;
        window.Logic().SetStationSettings(parallel);
        if (!StartAllAndRun(window)) return false;
    }
    const QImage picture = window.grab().toImage();
    if (!picture.save(QString::fromStdString(output.string()))) {
        std::fprintf(stderr, "cannot write %s\n", output.c_str());
        return false;
    }
    std::printf("screenshot_png %s %dx%d\n", output.c_str(), picture.width(), picture.height());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Mode mode = Mode::Packed;
    if (!args.empty() && (args.front() == "--file-mode" || args.front() == "--parallel")) {
        mode = args.front() == "--file-mode" ? Mode::FileMode : Mode::Parallel;
        args.erase(args.begin());
    }
    if (args.empty()) {
        std::fprintf(stderr,
                     "usage: bench_window_screenshot [--file-mode|--parallel] OUTPUT.png "
                     "[source folder]\n");
        return 2;
    }
    const fs::path output = args[0];
    const fs::path source = args.size() > 1 ? fs::path(args[1]) : fs::path(TXISP_SOURCE_DIR);

    char scratch_template[] = "/tmp/bench_window_screenshot.XXXXXX";
    if (mkdtemp(scratch_template) == nullptr) return EXIT_FAILURE;
    const fs::path scratch = scratch_template;
    // The program's own folders in the scratch folder, so that nothing of the
    // user's is touched; no display is needed.
    setenv("QT_QPA_PLATFORM", "offscreen", /*overwrite=*/0);
    setenv("XDG_RUNTIME_DIR", scratch.c_str(), 1);
    setenv("XDG_STATE_HOME", (scratch / "state").c_str(), 1);

    bool rendered = false;
    {
        QApplication app(argc, argv);
        rendered = Render(mode, source, scratch, output);
    }
    fs::remove_all(scratch);
    return rendered ? EXIT_SUCCESS : EXIT_FAILURE;
}
