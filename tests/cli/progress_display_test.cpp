// The progress display as a run drives it: each named step gets a line of
// its own with a percentage from 0 to 100, the bar's two runs per device do
// not show through, and quiet leaves the terminal alone.

#include "cli/progress_display.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace txisp::cli {
namespace {

using engine::FailureStep;

// What a run reports to the display: a step begun, a bar position, the
// device's end.
struct Event {
    enum Kind { Step, Position, DeviceEnd } What;
    FailureStep StepBegun = FailureStep::DeviceCheck;
    int Value = 0;  // the position; for DeviceEnd 1 when the device succeeded
};

Event Begin(FailureStep step) {
    return {Event::Step, step};
}
Event At(int position) {
    return {Event::Position, FailureStep::DeviceCheck, position};
}
Event End(bool succeeded) {
    return {Event::DeviceEnd, FailureStep::DeviceCheck, succeeded ? 1 : 0};
}

std::vector<Event> Ramp(int from, int to) {
    std::vector<Event> events;
    for (int p = from; p <= to; ++p)
        events.push_back(At(p));
    return events;
}

// A device of a chip whose bar stops at 95 with the last block and reaches
// 100 after its option page; `fail_in_program` ends it at 40 % of the
// programming.
std::vector<Event> Device(bool fail_in_program) {
    std::vector<Event> events = {Begin(FailureStep::BootModeSwitch), Begin(FailureStep::Password),
                                 Begin(FailureStep::Erase)};
    for (const Event& e : Ramp(0, 100))
        events.push_back(e);
    events.push_back(Begin(FailureStep::BlankCheck));
    events.push_back(Begin(FailureStep::Program));
    for (const Event& e : Ramp(0, fail_in_program ? 40 : 95))
        events.push_back(e);
    if (fail_in_program) {
        events.push_back(End(false));
        return events;
    }
    for (const Event& e :
         {Begin(FailureStep::Verify), Begin(FailureStep::CodeOption), At(100), End(true)})
        events.push_back(e);
    return events;
}

std::string Shown(const std::vector<Event>& events, bool terminal, bool quiet = false) {
    std::ostringstream out;
    std::ostringstream err;
    Reporter reporter(out, err);
    reporter.SetQuiet(quiet);
    ProgressDisplay display(reporter, terminal);
    for (const Event& e : events) {
        switch (e.What) {
            case Event::Step:
                display.BeginStep(e.StepBegun);
                break;
            case Event::Position:
                display.Show(e.Value);
                break;
            case Event::DeviceEnd:
                display.EndDevice(e.Value == 1);
                break;
        }
    }
    display.EndLine();
    EXPECT_TRUE(out.str().empty()) << "progress is no result";
    return err.str();
}

// The lines as a terminal leaves them: each line's last redraw.
std::vector<std::string> TerminalLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line.substr(line.rfind('\r') + 1));
    return lines;
}

std::string Bar(const std::string& step, int percent) {
    const int filled = percent * 40 / 100;
    std::string line = step + std::string(13 - step.size(), ' ') + "[" + std::string(filled, '#') +
                       std::string(40 - filled, ' ') + "] ";
    const std::string number = std::to_string(percent);
    return line + std::string(3 - number.size(), ' ') + number + " %";
}

TEST(ProgressDisplay, ATerminalSeesEachNamedStepGoFrom0To100Once) {
    const struct {
        const char* Name;
        bool Fails;
        std::vector<std::string> Lines;
    } cases[] = {
        {"programmed",
         false,
         {Bar("erase", 100), Bar("blank check", 100), Bar("program", 100), Bar("verify", 100),
          Bar("code options", 100)}},
        {"failed while programming",
         true,
         {Bar("erase", 100), Bar("blank check", 100), Bar("program", 40)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string text = Shown(Device(c.Fails), true);
        EXPECT_EQ(TerminalLines(text), c.Lines) << text;
        // Each step starts from 0 on its own line.
        EXPECT_NE(text.find("\r" + Bar("program", 0)), std::string::npos) << text;
    }
}

TEST(ProgressDisplay, ALogGetsALinePerTenthOfEachStep) {
    const std::string text = Shown(Device(false), false);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    const std::vector<std::string> expected_in_order = {
        "progress 0% (erase)\n",         "progress 50% (erase)\n",
        "progress 100% (erase)\n",       "progress 0% (blank check)\n",
        "progress 100% (blank check)\n", "progress 0% (program)\n",
        "progress 90% (program)\n",      "progress 100% (program)\n",
        "progress 100% (verify)\n",      "progress 100% (code options)\n",
    };
    std::size_t at = 0;
    for (const std::string& line : expected_in_order) {
        const std::size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << line << " after offset " << at << " in\n" << text;
        at = found + line.size();
    }
    // 0, 10, ..., 100: eleven lines for the erase, not a hundred.
    std::size_t erase_lines = 0;
    for (std::size_t p = text.find("(erase)"); p != std::string::npos;
         p = text.find("(erase)", p + 1))
        ++erase_lines;
    EXPECT_EQ(erase_lines, 11u);
}

TEST(ProgressDisplay, QuietShowsNothing) {
    for (const bool terminal : {true, false}) {
        EXPECT_EQ(Shown(Device(false), terminal, true), "");
    }
}

}  // namespace
}  // namespace txisp::cli
