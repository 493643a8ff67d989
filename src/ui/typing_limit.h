#pragma once

// Edit boxes whose length limit holds for typing alone, as the limit of the
// system's own edit controls does: a text the program puts in stays whole
// however long it is, and typing adds nothing to it until it is shorter than
// the limit again. QLineEdit's maximum length cuts the program's text too,
// and a cut password, ID or rolling value would be checked, searched or
// saved as something nobody wrote.

class QLineEdit;
class QString;

namespace txisp::ui {

// At most `characters` typed or pasted characters from now on.
void SetTypingLimit(QLineEdit& edit, int characters);

// Puts `text` into the box whole, whatever its limit.
void SetWholeText(QLineEdit& edit, const QString& text);

}  // namespace txisp::ui
