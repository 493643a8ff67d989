#include "ui/typing_limit.h"

#include <QLineEdit>
#include <QString>
#include <QVariant>
#include <algorithm>

namespace txisp::ui {
namespace {

constexpr const char* kTypingLimitProperty = "typingLimit";

// The box's maximum length follows its text: the limit, or the text's own
// length while that is longer, so that deleting works and typing cannot
// grow the text.
void FitMaxLength(QLineEdit& edit) {
    const QVariant limit = edit.property(kTypingLimitProperty);
    if (!limit.isValid()) return;
    edit.setMaxLength(std::max(limit.toInt(), static_cast<int>(edit.text().size())));
}

}  // namespace

void SetTypingLimit(QLineEdit& edit, int characters) {
    const bool followed = edit.property(kTypingLimitProperty).isValid();
    edit.setProperty(kTypingLimitProperty, characters);
    FitMaxLength(edit);
    if (!followed) {
        QObject::connect(&edit, &QLineEdit::textChanged, &edit, [&edit] { FitMaxLength(edit); });
    }
}

void SetWholeText(QLineEdit& edit, const QString& text) {
    edit.setMaxLength(std::max(edit.maxLength(), static_cast<int>(text.size())));
    edit.setText(text);
    // textChanged does not come for a text that is already there.
    FitMaxLength(edit);
}

}  // namespace txisp::ui
