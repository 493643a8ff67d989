#pragma once

// The window's message boxes and questions on a terminal. Messages become
// error lines; a question is answered Yes by --yes, asked on the terminal
// otherwise, and answered No when nobody can be asked (standard input is not
// a terminal): a production script must never hang on a question it cannot
// see, nor have it answered Yes behind its back.

#include <istream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cli/progress_display.h"
#include "cli/reporter.h"
#include "platform/prompts.h"

namespace txisp::cli {

struct QuestionPolicy {
    bool AssumeYes = false;
    bool CanAsk = false;  // standard input is a terminal
};

class TerminalPrompts final : public platform::Prompts {
public:
    TerminalPrompts(Reporter& reporter, QuestionPolicy policy, std::istream& in);

    void ShowMessage(std::string_view caption, std::string_view text) override;
    bool AskYesNo(std::string_view caption, std::string_view text) override;

    // Every message shown, in order: what a failed command reports.
    std::vector<std::string> Messages() const;
    // A question was answered No because nobody could be asked.
    bool QuestionRefused() const;

private:
    Reporter& reporter_;
    QuestionPolicy policy_;
    std::istream& in_;
    mutable std::mutex mutex_;
    std::vector<std::string> messages_;
    bool question_refused_ = false;
};

// The prompts of a run among others going at once: each box is printed
// whole, past the progress line they share, and a label ("unit at 1-1.2")
// names whose it is; questions are asked one at a time, so that each answer
// goes to the run that asked. An empty label adds nothing.
class SharedPrompts final : public platform::Prompts {
public:
    SharedPrompts(platform::Prompts& prompts, ProgressDisplay& progress, std::mutex& questions,
                  std::string label);

    void ShowMessage(std::string_view caption, std::string_view text) override;
    bool AskYesNo(std::string_view caption, std::string_view text) override;

private:
    std::string Labelled(std::string_view text) const;

    platform::Prompts& prompts_;
    ProgressDisplay& progress_;
    std::mutex& questions_;
    std::string label_;
};

}  // namespace txisp::cli
