/*
 * Asks the kernel through prctl to shorten the calling thread's timer slack, and turns a refusal
 * into a failed Status carrying errno's text.
 */
#include "platform/timer_slack.h"

#include <sys/prctl.h>

#include <cerrno>
#include <string>

#include "platform/files.h"

namespace txisp::platform {

Status LowerTimerSlack() {
    if (prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(kLoweredTimerSlackNs), 0, 0, 0) != 0)
        return Status::Fail("cannot lower the timer slack: " + ErrnoText(errno));
    return Status::Ok();
}

}  // namespace txisp::platform
