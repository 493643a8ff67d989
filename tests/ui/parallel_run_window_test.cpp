// The window of a prepared tool that programs its devices at the same time:
// a row per device with its port, progress and outcome; the log's lines;
// the counters; the failure boxes held back to the end; and a window closed
// during such a run, which must not go before every device has ended.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "engine/production_record.h"
#include "engine/tx5_sequences.h"
#include "isp/mode_switch.h"
#include "main_window_fixture.h"
#include "platform/ini_profile.h"
#include "ui/device_rows_panel.h"

namespace txisp::ui {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The sample product's texts and boot-mode request, and the [Station] lines.
std::vector<std::uint8_t> ToolSettings(const fs::path& scratch, std::string_view station) {
    const std::string ini =
        "[UISettings]\r\nISPTitle=Line 3\r\nISPStartMSG=Start program\r\n"
        "ISPSuccessMSG=Program successfully\r\nISPFailMSG=Program fail\r\n"
        "CheckDeviceCmd=AA55A55AFF0033CC\r\n[FWVer]\r\nVersion=0x0101\r\n[Station]\r\n" +
        std::string(station) + "\r\n";
    return app::testing::SettingsZip(scratch, ini);
}

platform::ResourceBundle Tool(const fs::path& scratch, std::string_view station) {
    return app::testing::EmbeddedBundle("TX5K3317", true, ToolSettings(scratch, station));
}

// The three devices of the production line, at ports sim-usb-1 .. 3 however
// many were plugged before.
std::vector<sim::SimDeviceConfig> LineDevices() {
    Result<sim::Scenario> scenario =
        sim::LoadScenario(app::testing::Example("sim/production-line.json"));
    EXPECT_TRUE(scenario.ok()) << scenario.error();
    if (!scenario.ok()) return {};
    for (std::size_t i = 0; i < scenario->Devices.size(); ++i)
        scenario->Devices[i].Port = "sim-usb-" + std::to_string(i + 1);
    return scenario->Devices;
}

// A backend in front of the bus that can hold one interface's first
// transfer through a held-open connection until released: a device still
// being programmed while the test acts.
class GatedBackend final : public hid::HidBackend {
public:
    explicit GatedBackend(hid::HidBackend& bus) : bus_(bus) {}

    // From now on, the first transfer through a connection to `path` waits.
    void Hold(std::string path) {
        std::lock_guard lock(mutex_);
        held_path_ = std::move(path);
    }
    void Release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // A device's transfer is waiting at the gate.
    bool Holding() const { return holding_.load(); }
    // The held connection has been closed: its device has ended.
    bool HeldClosed() const { return held_closed_.load(); }

    std::vector<hid::HidInterfaceInfo> Enumerate(hid::InterfaceClass c) override {
        return bus_.Enumerate(c);
    }
    std::optional<std::string> ProbeOpen(const std::string& path) override {
        return bus_.ProbeOpen(path);
    }
    hid::TransferResult SetFeature(const std::string& path,
                                   std::span<const std::uint8_t> report) override {
        return bus_.SetFeature(path, report);
    }
    hid::TransferResult GetFeature(const std::string& path,
                                   std::span<std::uint8_t> report) override {
        return bus_.GetFeature(path, report);
    }
    hid::OpenedConnection Open(const std::string& path) override {
        hid::OpenedConnection opened = bus_.Open(path);
        std::lock_guard lock(mutex_);
        if (opened.Connection && path == held_path_)
            opened.Connection = std::make_unique<Gate>(*this, std::move(opened.Connection));
        return opened;
    }
    std::unique_ptr<hid::DeviceNotifications> RegisterUsbNotification() override {
        return bus_.RegisterUsbNotification();
    }

private:
    class Gate final : public hid::HidConnection {
    public:
        Gate(GatedBackend& backend, std::unique_ptr<hid::HidConnection> inner)
            : backend_(backend), inner_(std::move(inner)) {}
        ~Gate() override { backend_.held_closed_ = true; }

        hid::TransferResult SetFeature(std::span<const std::uint8_t> report) override {
            backend_.Pass();
            return inner_->SetFeature(report);
        }
        hid::TransferResult GetFeature(std::span<std::uint8_t> report) override {
            backend_.Pass();
            return inner_->GetFeature(report);
        }

    private:
        GatedBackend& backend_;
        std::unique_ptr<hid::HidConnection> inner_;
    };

    void Pass() {
        std::unique_lock lock(mutex_);
        holding_ = !released_;
        changed_.wait(lock, [this] { return released_; });
        holding_ = false;
    }

    hid::HidBackend& bus_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string held_path_;
    bool released_ = false;
    std::atomic<bool> holding_{false};
    std::atomic<bool> held_closed_{false};
};

class ParallelRunWindowTest : public MainWindowTest {
protected:
    // A device held at the gate must not hold up the window's end when a
    // test stops early.
    ~ParallelRunWindowTest() override {
        if (gated_) gated_->Release();
        window_.reset();
    }

    // The window, the bus's devices and the files of the last case gone.
    void Restart() {
        if (gated_) gated_->Release();
        window_.reset();
        backend_ = &bus_;
        gated_.reset();
        for (int device = 0; device < bus_.DeviceCount(); ++device)
            bus_.Unplug(device);
        fs::remove_all(dir_ / "state");
        fs::create_directories(dir_ / "state");
        fs::remove(dir_ / "txisp.ini");
    }

    // Start as the operator presses it, with every device of the list
    // ticked.
    void StartAll() {
        WhenModalOpens([](QWidget& list) { Control<QAbstractButton>(list, "deviceOk")->click(); });
        QTest::mouseClick(Named("startButton"), Qt::LeftButton);
        ASSERT_TRUE(Busy()) << "no run started";
    }

    QWidget* Row(int device_number) {
        return Named<DeviceRowsPanel>("deviceRows")
            ->findChild<QWidget*>(QStringLiteral("deviceRow%1").arg(device_number));
    }
    // The row's whole status text (the label may show it cut).
    QString Status(int device_number) {
        return Control<QLabel>(*Row(device_number), "status")->toolTip();
    }
    QColor StatusColour(int device_number) {
        auto* status = Control<QLabel>(*Row(device_number), "status");
        return status->palette().color(status->foregroundRole());
    }
    QString RowName(int device_number) {
        return Control<QLabel>(*Row(device_number), "name")->text();
    }
    int RowProgress(int device_number) {
        return Control<QProgressBar>(*Row(device_number), "progress")->value();
    }
    int Finished() {
        int finished = 0;
        for (int number = 1; number <= 3; ++number)
            finished += Status(number) == "OK" || StatusColour(number) == QColor(200, 0, 0);
        return finished;
    }

    std::vector<std::string> Records() {
        std::vector<std::string> lines;
        const fs::path file = dir_ / "state" / engine::kProductionRecordFile;
        if (!fs::exists(file)) return lines;
        std::istringstream text(txisp::testing::ReadText(file));
        for (std::string line; std::getline(text, line);)
            lines.push_back(line);
        return lines;
    }
    std::string Counter(const char* key) {
        return platform::ReadProfileString(dir_ / "txisp.ini", "CountInfo", key, "");
    }

    std::optional<GatedBackend> gated_;
};

TEST_F(ParallelRunWindowTest, EachDeviceHasItsRowAndTheFailureBoxWaitsForTheEnd) {
    std::vector<sim::SimDeviceConfig> devices = LineDevices();
    ASSERT_EQ(devices.size(), 3u);
    // The boot-mode request of the third fails to go out: a failure that
    // has a box of its own.
    devices[2].Faults.FailSend = 1;
    for (const sim::SimDeviceConfig& device : devices)
        Plug(device);
    Open(Tool(dir_.path(), "Parallel=1"));
    const QStringList before = LogLines();

    StartAll();
    ASSERT_TRUE(Named("deviceRows")->isVisible()) << "the rows come with the run's start";
    WaitForRunEnd();

    for (int number = 1; number <= 3; ++number) {
        SCOPED_TRACE(number);
        ASSERT_NE(Row(number), nullptr);
        EXPECT_EQ(RowName(number), QStringLiteral("sim-usb-%1").arg(number));
    }
    EXPECT_EQ(Status(1), "OK");
    EXPECT_EQ(Status(2), "OK");
    EXPECT_EQ(StatusColour(1), QColor(0, 140, 0));
    EXPECT_EQ(StatusColour(2), QColor(0, 140, 0));
    EXPECT_EQ(RowProgress(1), 100);
    EXPECT_EQ(RowProgress(2), 100);
    EXPECT_EQ(Status(3).toStdString(), isp::kReturnKernelModeFailedTrace);
    EXPECT_EQ(StatusColour(3), QColor(200, 0, 0));

    const QStringList log = LogLines().mid(static_cast<int>(before.size()));
    ASSERT_EQ(log.size(), 5) << log.join(" | ").toStdString();
    EXPECT_EQ(log.front(), "Start program");
    const QString failed_line =
        QString::fromStdString("sim-usb-3: " + std::string(isp::kReturnKernelModeFailedTrace));
    EXPECT_THAT(log.mid(1, 3), UnorderedElementsAre("sim-usb-1: OK", "sim-usb-2: OK", failed_line));
    EXPECT_EQ(log.back(), "Program fail");
    // One run, one count.
    EXPECT_EQ(Named<QLineEdit>("successCount")->text(), "0");
    EXPECT_EQ(Named<QLineEdit>("failCount")->text(), "1");

    // The box once, naming the device, and only after every device ended.
    EXPECT_THAT(prompts_.prompts(),
                ElementsAre(txisp::testing::Message(
                    isp::kErrorCaption, "sim-usb-3: " + std::string(isp::kReturnBootModeFailed))));
    ASSERT_EQ(prompts_.LogsAtMessages().size(), 1u);
    EXPECT_EQ(prompts_.LogsAtMessages().front().size(), before.size() + 4);
}

// A question is asked for its device, naming its port; the answer decides
// that device alone.
TEST_F(ParallelRunWindowTest, TheCrystalQuestionNamesItsDevicesPort) {
    const struct {
        bool Answer;
        const char* Second;  // the second row's status
    } cases[] = {
        {true, "OK"},
        {false, "the crystal setting differs from the image's and the operator chose No"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Answer);
        Restart();
        prompts_.Clear();
        std::vector<sim::SimDeviceConfig> devices = LineDevices();
        devices[1].Faults.CrystalMismatch = true;
        for (const sim::SimDeviceConfig& device : devices)
            Plug(device);
        Open(Tool(dir_.path(), "Parallel=1"));
        prompts_.QueueAnswer(c.Answer);

        StartAll();
        WaitForRunEnd();

        EXPECT_THAT(
            prompts_.prompts(),
            ElementsAre(txisp::testing::Question(
                isp::kErrorCaption, "sim-usb-2: " + std::string(engine::kCrystalQuestion))));
        EXPECT_EQ(Status(1), "OK");
        EXPECT_EQ(Status(2), c.Second);
        EXPECT_EQ(Status(3), "OK");
        EXPECT_EQ(Named<QLineEdit>("successCount")->text(), c.Answer ? "1" : "0");
    }
}

// The rows stay for the operator to read until the next run starts; a Start
// that starts nothing leaves them. A tool without the key keeps the one
// status line and progress bar, and the log its whole place.
TEST_F(ParallelRunWindowTest, RowsStayUntilTheNextRunAndOnlyParallelRunsHaveThem) {
    const struct {
        const char* Station;
        bool Rows;
    } cases[] = {{"Parallel=0", false}, {"Name=Line 3", false}, {"Parallel=1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Station);
        Restart();
        std::vector<sim::SimDeviceConfig> devices = LineDevices();
        devices[1].Faults.WrongPassword = true;
        for (const sim::SimDeviceConfig& device : devices)
            Plug(device);
        Open(Tool(dir_.path(), c.Station));
        const QRect log_place = Named("logList")->geometry();

        StartAll();
        WaitForRunEnd();
        auto* rows = window_->findChild<DeviceRowsPanel*>(QStringLiteral("deviceRows"));
        if (!c.Rows) {
            EXPECT_TRUE(rows == nullptr || rows->isHidden());
            EXPECT_EQ(Named("logList")->geometry(), log_place);
            continue;
        }
        ASSERT_NE(rows, nullptr);
        EXPECT_TRUE(rows->isVisible());
        EXPECT_EQ(rows->RowCount(), 3);
        // The rows and the log share the log's place without overlapping.
        EXPECT_EQ(rows->geometry().top(), log_place.top());
        EXPECT_GT(Named("logList")->geometry().top(), rows->geometry().bottom());
        EXPECT_EQ(Named("logList")->geometry().bottom(), log_place.bottom());
        EXPECT_EQ(StatusColour(2), QColor(200, 0, 0));

        // Nothing found: no run, the rows of the last one stay.
        for (int device = 0; device < bus_.DeviceCount(); ++device)
            bus_.Unplug(device);
        QTest::mouseClick(Named("startButton"), Qt::LeftButton);
        ASSERT_FALSE(Busy());
        EXPECT_TRUE(rows->isVisible());
        EXPECT_EQ(StatusColour(2), QColor(200, 0, 0));

        // The next run has rows of its own: two devices, both good.
        devices = LineDevices();
        Plug(devices[0]);
        Plug(devices[1]);
        StartAll();
        WaitForRunEnd();
        EXPECT_EQ(rows->RowCount(), 2);
        EXPECT_EQ(Status(1), "OK");
        EXPECT_EQ(Status(2), "OK");
    }
}

// Closing the window while a device is still being programmed: the window
// asks, stays until every device has ended, and the run is counted; a window
// destroyed outright (the program ends) returns only once every device's
// thread has ended.
TEST_F(ParallelRunWindowTest, ClosingWaitsForEveryDevice) {
    const struct {
        const char* Name;
        bool Destroy;
    } cases[] = {{"close, quit when finished", false}, {"window destroyed", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Restart();
        GatedBackend& gated = gated_.emplace(bus_);
        backend_ = &gated;
        for (const sim::SimDeviceConfig& device : LineDevices())
            Plug(device);
        Open(Tool(dir_.path(), "Parallel=1"));
        for (const hid::HidInterfaceInfo& found : bus_.Enumerate(hid::InterfaceClass::Hid)) {
            if (found.PhysicalPath.starts_with("sim-usb-2/")) gated.Hold(found.Path);
        }

        StartAll();
        ASSERT_TRUE(QTest::qWaitFor([&] { return gated.Holding() && Finished() == 2; }, 10000));
        if (c.Destroy) {
            std::thread release([&gated] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                gated.Release();
            });
            window_.reset();
            const bool ended = gated.HeldClosed();
            const std::size_t records = Records().size();
            release.join();
            EXPECT_TRUE(ended) << "the window went while a device was being programmed";
            EXPECT_EQ(records, 3u);
            EXPECT_EQ(Counter("Success"), "1");
        } else {
            prompts_.QueueAnswer(true);
            window_->close();
            QTest::qWait(100);
            EXPECT_TRUE(window_->isVisible()) << "closed while a device was being programmed";
            gated.Release();
            ASSERT_TRUE(QTest::qWaitFor([&] { return !window_->isVisible(); }, 10000));
            EXPECT_TRUE(gated.HeldClosed());
            EXPECT_EQ(Records().size(), 3u);
            EXPECT_EQ(Named<QLineEdit>("successCount")->text(), "1");
        }
    }
}

}  // namespace
}  // namespace txisp::ui
