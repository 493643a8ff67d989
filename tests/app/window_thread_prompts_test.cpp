// The worker's message boxes and questions go to the window thread, and the
// worker waits for the answer there; once the window has gone, nobody waits.

#include "app/window_thread_prompts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "fake_station_view.h"
#include "support/recording_prompts.h"

namespace txisp::app::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using txisp::testing::Message;
using txisp::testing::Question;

// The question is compared as it is shown, so the same text is used both for asking and for
// checking.
constexpr std::string_view kCrystal =
    "X'tal setting in code option does not match!! Do you want to continue?";

// prompts_ posts each prompt through the lambda onto the fake window's queue. shown_ records what
// is actually shown and supplies the answers queued for it.
class WindowThreadPromptsTest : public ::testing::Test {
protected:
    FakeStationView window_;
    txisp::testing::RecordingPrompts shown_;
    WindowThreadPrompts prompts_{
        [this](std::function<void()> task) { window_.PostToWindowThread(std::move(task)); },
        shown_};
};

// The worker posts the message and then the question. Nothing is shown until the test pumps the
// window thread. Both then reach shown_ in the order asked, and the queued answer comes back to
// the worker.
TEST_F(WindowThreadPromptsTest, WorkerWaitsForTheWindowThreadsAnswer) {
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        shown_.QueueAnswer(yes);
        auto answer = std::async(std::launch::async, [&] {
            prompts_.ShowMessage("Error", "Return Boot Mode Failed!!");
            return prompts_.AskYesNo("txisp", kCrystal);
        });

        ASSERT_TRUE(window_.WaitForTask());
        EXPECT_THAT(shown_.prompts(), IsEmpty()) << "shown only when the window thread runs";
        ASSERT_TRUE(window_.PumpUntil(
            [&] { return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        EXPECT_EQ(answer.get(), yes);
        EXPECT_THAT(shown_.prompts(), ElementsAre(Message("Error", "Return Boot Mode Failed!!"),
                                                  Question("txisp", kCrystal)));
        shown_.Clear();
    }
}

// Asked on the window thread itself, the question is shown at once instead of being posted, so
// RunQueued finds nothing to run.
TEST_F(WindowThreadPromptsTest, OnTheWindowThreadTheBoxIsShownAtOnce) {
    shown_.QueueAnswer(true);
    EXPECT_TRUE(prompts_.AskYesNo("txisp", kCrystal));
    EXPECT_EQ(window_.RunQueued(), 0);
    EXPECT_THAT(shown_.prompts(), ElementsAre(Question("txisp", kCrystal)));
}

// The default answer is yes, yet after Abandon the waiting question returns false. A later
// question also returns false without waiting, and running the queue afterwards shows nothing.
TEST_F(WindowThreadPromptsTest, AbandonedWindowAnswersNoAndShowsNothing) {
    shown_.SetDefaultAnswer(true);
    auto waiting =
        std::async(std::launch::async, [&] { return prompts_.AskYesNo("txisp", kCrystal); });
    ASSERT_TRUE(window_.WaitForTask());

    prompts_.Abandon();

    EXPECT_FALSE(waiting.get());
    auto later =
        std::async(std::launch::async, [&] { return prompts_.AskYesNo("txisp", kCrystal); });
    EXPECT_FALSE(later.get());
    window_.RunQueued();
    EXPECT_THAT(shown_.prompts(), IsEmpty());
}

}  // namespace
}  // namespace txisp::app::testing
