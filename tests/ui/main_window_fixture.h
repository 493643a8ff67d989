#pragma once

// The real window on a simulated bus and a virtual clock, with recorded
// message boxes and a program folder of its own.

#include <gtest/gtest.h>

#include <QApplication>
#include <QListWidget>
#include <QStringList>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/station_harness.h"
#include "ui/main_window.h"
#include "widget_probe.h"

namespace txisp::ui {

// Recorded boxes, each message box with the log lines the window showed
// when it came up.
class LoggedPrompts final : public txisp::testing::RecordingPrompts {
public:
    void ShowMessage(std::string_view caption, std::string_view text) override {
        if (log_) logs_at_messages_.push_back(log_());
        RecordingPrompts::ShowMessage(caption, text);
    }

    void SetLog(std::function<QStringList()> log) { log_ = std::move(log); }
    // Boxes come on the window thread only, as the tests read this.
    const std::vector<QStringList>& LogsAtMessages() const { return logs_at_messages_; }

private:
    std::function<QStringList()> log_;
    std::vector<QStringList> logs_at_messages_;
};

class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest() { std::filesystem::create_directories(dir_ / "temp"); }
    // The window first, with a run it may still wait for: the run uses the
    // bus and the clock, and a derived fixture's backend.
    ~MainWindowTest() override { window_.reset(); }

    void Open(platform::ResourceBundle resources = {},
              std::optional<std::filesystem::path> sim_scenario = std::nullopt) {
        resources_ = std::move(resources);
        window_ = std::make_unique<MainWindow>(MainWindowDeps{.Backend = *backend_,
                                                              .Clock = clock_,
                                                              .Resources = resources_,
                                                              .TempFolder = dir_ / "temp",
                                                              .StateFolder = dir_ / "state",
                                                              .ProgramPath = dir_ / "txisp-gui",
                                                              .Prompts = &prompts_,
                                                              .SimScenario = sim_scenario});
        prompts_.SetLog([this] { return window_ ? LogLines() : QStringList(); });
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    }

    void Plug(sim::SimDeviceConfig config) {
        Result<int> plugged = bus_.Plug(std::move(config));
        ASSERT_TRUE(plugged.ok()) << plugged.error();
    }

    template <typename T = QWidget>
    T* Named(const char* name) {
        return Control<T>(*window_, name);
    }

    bool Busy() { return window_->Logic().State().Busy; }
    void WaitForRunEnd() {
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Busy(); }, 10000));
    }

    // Runs `answer` on the next modal dialog that opens, once it is open.
    void WhenModalOpens(std::function<void(QWidget&)> answer) {
        auto* timer = new QTimer(window_.get());
        QObject::connect(timer, &QTimer::timeout, [timer, answer = std::move(answer)] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal == nullptr) return;
            timer->stop();
            timer->deleteLater();
            answer(*modal);
        });
        timer->start(10);
    }

    QStringList LogLines() {
        QStringList lines;
        auto* log = Named<QListWidget>("logList");
        for (int row = 0; row < log->count(); ++row)
            lines << log->item(row)->text();
        return lines;
    }

    platform::VirtualClock clock_;
    sim::SimBus bus_{clock_};
    // What the window searches and programs through: the bus, unless a test
    // puts something in front of it before Open.
    hid::HidBackend* backend_ = &bus_;
    LoggedPrompts prompts_;
    txisp::testing::TempDir dir_;
    platform::ResourceBundle resources_;
    std::unique_ptr<MainWindow> window_;
};

}  // namespace txisp::ui
