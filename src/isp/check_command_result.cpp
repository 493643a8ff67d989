/*
 * Names a command's outcome from the trace-label and command-name tables, and writes that name to
 * the log only when the code is not Ok.
 */
#include "isp/check_command_result.h"

#include "isp/command_names.h"

namespace txisp::isp {

std::string CommandResultText(ReturnCode code, int command) {
    const int value = static_cast<int>(code);
    std::string text;
    // The test for value >= 0 comes before the size_t cast, so a negative code cannot wrap into a
    // huge index that passes the size test; code -3 gives "Command Result -3 :".
    if (value >= 0 && static_cast<std::size_t>(value) < CommandTraceLabels.size()) {
        text = CommandTraceLabels[static_cast<std::size_t>(value)];
    } else {
        text = "Command Result " + std::to_string(value) + " :";
    }
    if (command >= 0 && static_cast<std::size_t>(command) < CommandNames.size()) {
        text += CommandNames[static_cast<std::size_t>(command)];
    } else {
        text += "Command " + std::to_string(command);
    }
    return text;
}

bool CheckCommandResult(ReturnCode code, int command, StepLog& log) {
    if (code == ReturnCode::Ok) return true;
    log.Write(CommandResultText(code, command) + " Failed!!");
    return false;
}

}  // namespace txisp::isp
