/*
 * Answers message boxes and yes/no questions on a terminal. TerminalPrompts keeps each message
 * under a mutex for later reporting, prints it as an error line, and answers questions in a fixed
 * order: --yes first, then refusal when nobody can be asked, and otherwise a prompt loop on the
 * given stream. SharedPrompts wraps another Prompts for runs going at once, printing through the
 * shared progress display and holding a shared mutex for a whole question.
 */
#include "cli/terminal_prompts.h"

#include <fmt/core.h>

#include "platform/text.h"

namespace txisp::cli {

TerminalPrompts::TerminalPrompts(Reporter& reporter, QuestionPolicy policy, std::istream& in)
    : reporter_(reporter), policy_(policy), in_(in) {}

void TerminalPrompts::ShowMessage(std::string_view caption, std::string_view text) {
    {
        std::lock_guard lock(mutex_);
        messages_.emplace_back(text);
    }
    reporter_.Error(fmt::format("{}: {}", caption, text));
}

bool TerminalPrompts::AskYesNo(std::string_view caption, std::string_view text) {
    // AssumeYes is checked before CanAsk, so with --yes a question is never refused.
    if (policy_.AssumeYes) {
        reporter_.Note(fmt::format("{}: {} -> Yes (--yes)", caption, text));
        return true;
    }
    if (!policy_.CanAsk) {
        {
            std::lock_guard lock(mutex_);
            // Recorded so a No given because nobody could be asked can be told apart from a No
            // typed at the terminal.
            question_refused_ = true;
        }
        reporter_.Error(
            fmt::format("{}: {} -> No: standard input is not a terminal to ask on "
                        "(--yes answers Yes)",
                        caption, text));
        return false;
    }
    for (;;) {
        reporter_.Prompt(fmt::format("{}: {} [y/n] ", caption, text));
        std::string answer;
        // End of input or a read failure counts as No, so a closed stream cannot keep the loop
        // prompting forever.
        if (!std::getline(in_, answer)) return false;
        const std::string trimmed(platform::TrimBlanks(answer));
        if (trimmed == "y" || trimmed == "Y" || trimmed == "yes") return true;
        // Any other answer, an empty line included, asks the question again.
        if (trimmed == "n" || trimmed == "N" || trimmed == "no") return false;
    }
}

std::vector<std::string> TerminalPrompts::Messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

bool TerminalPrompts::QuestionRefused() const {
    std::lock_guard lock(mutex_);
    return question_refused_;
}

SharedPrompts::SharedPrompts(platform::Prompts& prompts, ProgressDisplay& progress,
                             std::mutex& questions, std::string label)
    : prompts_(prompts), progress_(progress), questions_(questions), label_(std::move(label)) {}

std::string SharedPrompts::Labelled(std::string_view text) const {
    if (label_.empty()) return std::string(text);
    return label_ + ": " + std::string(text);
}

void SharedPrompts::ShowMessage(std::string_view caption, std::string_view text) {
    progress_.Print([&] { prompts_.ShowMessage(caption, Labelled(text)); });
}

bool SharedPrompts::AskYesNo(std::string_view caption, std::string_view text) {
    // Held for the whole question, including the wait for the answer, so another run's question
    // waits until this one has been answered.
    std::lock_guard lock(questions_);
    bool answer = false;
    progress_.Print([&] { answer = prompts_.AskYesNo(caption, Labelled(text)); });
    return answer;
}

}  // namespace txisp::cli
