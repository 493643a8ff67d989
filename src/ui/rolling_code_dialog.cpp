/*
 * Builds the rolling code dialog as a grid of captioned line edits, one row per field, fills the
 * rows from the settings file in the constructor and writes them back only when OK is accepted.
 * Each box gets a control identity and object name, and its caption gets that name with a Label
 * suffix. The Value and Step boxes also get a typing limit, an upper-casing validator and a
 * fixed-pitch font.
 */
#include "ui/rolling_code_dialog.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QValidator>

#include "platform/prompts.h"
#include "ui/control_identity.h"
#include "ui/typing_limit.h"

namespace txisp::ui {
namespace {

constexpr int kIdValue = 1035;
constexpr int kIdStep = 1036;
constexpr int kIdAddress = 1037;
constexpr int kIdWordLength = 1038;

// Hex digits are stored and compared upper-case; whatever is typed or read
// from the file is shown that way.
class UpperCaseValidator : public QValidator {
public:
    using QValidator::QValidator;
    // Upper-cases in place and accepts any input, so no keystroke is ever refused here; typing
    // "ab" leaves "AB" in the box.
    State validate(QString& input, int& /*position*/) const override {
        input = input.toUpper();
        return Acceptable;
    }
};

// Appends after the rows already in the grid, so the order of calls fixes the order on screen:
// address, word length, value, step.
QLineEdit* AddRow(QGridLayout* grid, const char* label, const char* name, int id, QWidget* parent) {
    const int row = grid->rowCount();
    auto* caption = new QLabel(label, parent);
    caption->setObjectName(QString::fromLatin1(name) + "Label");
    auto* box = new QLineEdit(parent);
    SetControlIdentity(box, name, id);
    caption->setBuddy(box);
    grid->addWidget(caption, row, 0);
    grid->addWidget(box, row, 1);
    return box;
}

void MakeValueBox(QLineEdit* box) {
    SetTypingLimit(*box, static_cast<int>(rolling::kRollingBoxLimit));
    box->setValidator(new UpperCaseValidator(box));
    // Fixed pitch keeps the four groups of four digits lined up.
    box->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
}

QString ToQString(const std::string& text) {
    return QString::fromStdString(text);
}

}  // namespace

RollingCodeDialog::RollingCodeDialog(std::filesystem::path settings_file,
                                     rolling::RollingWidth width, platform::Prompts& prompts,
                                     QWidget* parent)
    : QDialog(parent), settings_file_(std::move(settings_file)), width_(width), prompts_(prompts) {
    setObjectName("rollingCodeDialog");
    setWindowTitle("Rolling Code");
    auto* grid = new QGridLayout;
    address_ = AddRow(grid, "Start Address :", "rollingAddress", kIdAddress, this);
    word_length_ = AddRow(grid, "Word Length :", "rollingWordLength", kIdWordLength, this);
    value_ = AddRow(grid, "Rolling Value :", "rollingValue", kIdValue, this);
    step_ = AddRow(grid, "Step Value :", "rollingStep", kIdStep, this);
    MakeValueBox(value_);
    MakeValueBox(step_);

    auto* ok = new QPushButton("OK", this);
    SetControlIdentity(ok, "rollingOk", kIdOk);
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    SetControlIdentity(cancel, "rollingCancel", kIdCancel);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(buttons);
    // OK goes through the overridden accept, so a failed save keeps the dialog open; Cancel closes
    // without touching the file.
    connect(ok, &QPushButton::clicked, this, &RollingCodeDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &RollingCodeDialog::reject);

    // Loaded only after all four boxes exist, since the values are written straight into them.
    const rolling::RollingDialogFields fields = rolling::LoadRollingDialogFields(settings_file_);
    address_->setText(ToQString(fields.Address));
    word_length_->setText(ToQString(fields.WordLength));
    // A value stored longer than the box takes is shown, and saved again,
    // whole.
    SetWholeText(*value_, ToQString(fields.Value));
    SetWholeText(*step_, ToQString(fields.Step));
}

rolling::RollingDialogFields RollingCodeDialog::Fields() const {
    return {
        .Address = address_->text().toStdString(),
        .WordLength = word_length_->text().toStdString(),
        .Value = value_->text().toStdString(),
        .Step = step_->text().toStdString(),
    };
}

void RollingCodeDialog::accept() {
    // Saves the current text of all four boxes; on failure it returns before QDialog::accept, so
    // the dialog neither closes nor loses what was typed.
    if (!rolling::SaveRollingDialogFields(settings_file_, width_, Fields())) {
        prompts_.ShowMessage("Error", "Save Rolling Code Settings Failed!!");
        return;
    }
    QDialog::accept();
}

}  // namespace txisp::ui
