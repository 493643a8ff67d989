#pragma once

// What every fuzz target shares: a scratch folder of the process's own for
// the parsers that read files, a way to stop on a broken invariant so that
// libFuzzer keeps the input, and prompts that nobody answers.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/prompts.h"

namespace txisp::fuzz {

// A folder only this process uses, created on first use and removed at exit:
// $TXISP_FUZZ_SCRATCH/<pid> when set (scripts/fuzz.sh points it at tmpfs),
// else /dev/shm or $TMPDIR or /tmp. Files are written once per input and
// reused, so an execution costs a write, not a new file name.
const std::filesystem::path& ScratchFolder();

// Replaces ScratchFolder()/name with `bytes`; the input is then read from
// there. Aborts when the file cannot be written: nothing would be tested.
std::filesystem::path WriteScratchFile(std::string_view name, std::span<const std::uint8_t> bytes);

// The file's bytes, none when it does not exist. Aborts when it cannot be
// read.
std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& file);

// Loops of the target's own that check whole buffers are kept out of the
// coverage libFuzzer steers by: counted, every byte compared would look like
// progress and cost more than the parser under test.
#define TXISP_FUZZ_NO_COVERAGE __attribute__((no_sanitize("coverage")))

bool AllBytesAre(std::span<const std::uint8_t> bytes, std::uint8_t value);
std::size_t CountBytesOtherThan(std::span<const std::uint8_t> bytes, std::uint8_t value);

// Reports the broken invariant and aborts, which libFuzzer takes as a crash
// and keeps the input for.
[[noreturn]] void InvariantBroken(const char* file, int line, const char* condition);

// Messages are counted, questions answered No.
class CountingPrompts final : public platform::Prompts {
public:
    void ShowMessage(std::string_view caption, std::string_view text) override;
    bool AskYesNo(std::string_view caption, std::string_view text) override;

    int Messages() const { return messages_; }
    const std::string& LastText() const { return last_text_; }

private:
    int messages_ = 0;
    std::string last_text_;
};

}  // namespace txisp::fuzz

#define TXISP_FUZZ_CHECK(condition)                                                       \
    do {                                                                                  \
        if (!(condition)) ::txisp::fuzz::InvariantBroken(__FILE__, __LINE__, #condition); \
    } while (false)
