#pragma once

// The devices of a parallel run, one row each: the device's port (its node
// when it has none), its own progress bar, and the step it is in or, once it
// has ended, a green "OK" or its failure's reason in red. The rows are made
// when the run starts and stay until the next run starts, so an operator
// can still read which unit failed after the run has ended.

#include <QFrame>
#include <QString>
#include <vector>

#include "engine/device_failure.h"
#include "engine/run_observer.h"

class QLabel;
class QProgressBar;

namespace txisp::ui {

// What a row's status shows while the device is in `step`.
QString DeviceStepText(engine::FailureStep step);

// The name a device goes by in its row and in the log: its USB port, else
// its node, else "device N".
QString DeviceRowName(const engine::DeviceIdentity& device);

class DeviceRowsPanel final : public QFrame {
    Q_OBJECT

public:
    explicit DeviceRowsPanel(QWidget* parent = nullptr);

    // One row per device number, in that order, named "device N" until the
    // device starts; the rows of the last run go.
    void Begin(const std::vector<int>& device_numbers);

    // Each finds its row by device number; a number without one is ignored.
    void ShowStarted(const engine::DeviceIdentity& device);
    void ShowProgress(int device_number, int position);
    void ShowStep(int device_number, engine::FailureStep step);
    void ShowOutcome(const engine::DeviceOutcome& outcome);

    int RowCount() const { return static_cast<int>(rows_.size()); }
    // The panel's height for `rows` rows of `row_height` pixels.
    static int HeightFor(int rows, int row_height);
    // Lays the rows out in the panel's width, each `row_height` high.
    void SetRowHeight(int row_height);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Row {
        int DeviceNumber = 0;
        QWidget* Box = nullptr;
        QLabel* Name = nullptr;
        QProgressBar* Progress = nullptr;
        QLabel* Status = nullptr;
    };

    Row* Find(int device_number);
    int NameWidth() const;
    // Places the rows and cuts their texts (each kept whole as its tool
    // tip) to the widths.
    void LayOut();
    // Shows `text` in the status, cut to the width with an ellipsis; the
    // whole text is its tool tip.
    void SetStatus(Row& row, const QString& text, const QColor& colour);

    std::vector<Row> rows_;
    int row_height_ = 18;
};

}  // namespace txisp::ui
