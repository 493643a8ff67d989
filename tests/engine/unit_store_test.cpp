// The station's own unit store: a value is reserved by moving "Count" on in
// the rolling settings file before anything is programmed with it, and a
// sequence that would start again at 0 gives no value at all.

#include "engine/unit_store.h"

#include <gtest/gtest.h>

#include "platform/ini_profile.h"
#include "support/temp_dir.h"

namespace txisp::engine {
namespace {

using rolling::RollingWidth;

struct ReserveCase {
    const char* Name;
    RollingWidth Width;
    const char* WordLength;
    const char* Count;
    const char* Step;
    // The value given and the Count left behind; or the refusal, with Count
    // as it was.
    std::optional<std::string> Value;
    std::optional<ReserveRefusal> Refusal;
    const char* CountAfter;
};

const ReserveCase kCases[] = {
    {"Words16", RollingWidth::Words16, "1", "00FE", "0002", "00fe", {}, "0100"},
    {"Words32", RollingWidth::Words32, "1", "89ABCDEF", "1", "89abcdef", {}, "89abcdf0"},
    {"LastValueBeforeTheTop", RollingWidth::Words16, "1", "FFFE", "0001", "fffe", {}, "ffff"},
    {"TheTopWouldStartAgainAt0",
     RollingWidth::Words16,
     "1",
     "FFFF",
     "0001",
     {},
     ReserveRefusal::Exhausted,
     "FFFF"},
    {"AStepPastTheTop",
     RollingWidth::Words16,
     "1",
     "FFFE",
     "0003",
     {},
     ReserveRefusal::Exhausted,
     "FFFE"},
    {"SixtyFourBits",
     RollingWidth::Words16,
     "4",
     "FFFFFFFFFFFFFFFE",
     "1",
     "fffffffffffffffe",
     {},
     "ffffffffffffffff"},
    {"PastSixtyFourBits",
     RollingWidth::Words32,
     "2",
     "FFFFFFFFFFFFFFFF",
     "1",
     {},
     ReserveRefusal::Exhausted,
     "FFFFFFFFFFFFFFFF"},
    {"StepZeroGivesEveryUnitOneValue",
     RollingWidth::Words16,
     "1",
     "0010",
     "0",
     {},
     ReserveRefusal::BadSettings,
     "0010"},
    {"WordLengthTooBig",
     RollingWidth::Words32,
     "3",
     "0010",
     "1",
     {},
     ReserveRefusal::BadSettings,
     "0010"},
    {"NoRollingCode", RollingWidth::Words16, "0", "0010", "1", {}, ReserveRefusal::Off, "0010"},
};

void PrintTo(const ReserveCase& c, std::ostream* out) {
    *out << c.Name;
}

class FileUnitStoreReserve : public ::testing::TestWithParam<ReserveCase> {};

TEST_P(FileUnitStoreReserve, GivesCountAndMovesItOnOrRefuses) {
    const ReserveCase& c = GetParam();
    txisp::testing::TempDir dir;
    const auto settings = dir / "product.INI";
    for (const auto& [key, value] : {std::pair<const char*, const char*>{"Address", "0x100"},
                                     {"Word_Length", c.WordLength},
                                     {"Count", c.Count},
                                     {"Step", c.Step}})
        ASSERT_TRUE(platform::WriteProfileString(settings, "Rolling Code", key, value));
    const SerialSequence sequence{
        .Product = "product", .SettingsFile = settings, .Width = c.Width, .Simulated = false};
    FileUnitStore store(std::nullopt);

    const std::optional<ReserveFailure> checked = store.CheckSequence(sequence);
    const ReserveResult reserved = store.Reserve(sequence);

    if (c.Value) {
        EXPECT_FALSE(checked.has_value()) << checked->Message;
        const auto* reservation = std::get_if<SerialReservation>(&reserved);
        ASSERT_NE(reservation, nullptr) << std::get<ReserveFailure>(reserved).Message;
        EXPECT_EQ(reservation->Text, *c.Value);
    } else {
        ASSERT_TRUE(checked.has_value());
        EXPECT_EQ(checked->Refusal, *c.Refusal);
        const auto* failure = std::get_if<ReserveFailure>(&reserved);
        ASSERT_NE(failure, nullptr);
        EXPECT_EQ(failure->Refusal, *c.Refusal);
        EXPECT_FALSE(failure->Message.empty());
    }
    EXPECT_EQ(platform::ReadProfileString(settings, "Rolling Code", "Count", ""), c.CountAfter);
}

INSTANTIATE_TEST_SUITE_P(Cases, FileUnitStoreReserve, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.Name); });

// A Count that cannot be moved on is no reservation: the value is not given.
TEST(FileUnitStore, ASettingsFileThatCannotBeWrittenGivesNoValue) {
    txisp::testing::TempDir dir;
    // Names this long leave no room for the file that would replace the
    // settings file (even a root test run cannot write it).
    const auto settings = dir / (std::string(250, 'r') + ".INI");
    txisp::testing::WriteText(
        settings,
        "[Rolling Code]\r\nAddress=0x0800\r\nWord_Length=1\r\nCount=0010\r\nStep=0001\r\n");
    FileUnitStore store(std::nullopt);

    const ReserveResult reserved = store.Reserve({.Product = "product",
                                                  .SettingsFile = settings,
                                                  .Width = RollingWidth::Words16,
                                                  .Simulated = false});

    const auto* failure = std::get_if<ReserveFailure>(&reserved);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->Refusal, ReserveRefusal::Unavailable);
    EXPECT_EQ(platform::ReadProfileString(settings, "Rolling Code", "Count", ""), "0010");
}

}  // namespace
}  // namespace txisp::engine
