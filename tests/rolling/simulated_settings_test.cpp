#include "rolling/simulated_settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/temp_dir.h"

namespace txisp::rolling {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(SimulatedSettingsFile, IsNamedBesideTheRealOne) {
    const struct {
        const char* Real;
        const char* Companion;
    } cases[] = {
        {"/line/fw.INI", "/line/fw.sim.INI"},
        {"/line/fw.ini", "/line/fw.sim.ini"},
        {"/line/fw", "/line/fw.sim"},
        {"/line.d/fw", "/line.d/fw.sim"},
        {"/line/fw.v2.INI", "/line/fw.v2.sim.INI"},
        {"fw.INI", "fw.sim.INI"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Real);
        EXPECT_EQ(SimulatedSettingsFileFor(c.Real), fs::path(c.Companion));
    }
}

class PrepareSimulatedSettingsTest : public ::testing::Test {
protected:
    TempDir dir_;
    const fs::path real_ = dir_ / "fw.INI";
    const fs::path companion_ = dir_ / "fw.sim.INI";
    // As the operator's dialog leaves it: UTF-16LE with a mark, CR LF.
    const std::vector<std::uint8_t> real_bytes_ =
        testing::Utf16LeWithBom("[Rolling Code]\r\nWord_Length=1\r\nCount=0010\r\n");
};

TEST_F(PrepareSimulatedSettingsTest, FirstUseCopiesTheRealFileByteForByte) {
    testing::WriteBytes(real_, real_bytes_);
    Result<fs::path> prepared = PrepareSimulatedSettingsFile(real_);
    ASSERT_TRUE(prepared.ok()) << prepared.error();
    EXPECT_EQ(*prepared, companion_);
    EXPECT_EQ(testing::ReadBytes(companion_), real_bytes_);
    EXPECT_EQ(testing::ReadBytes(real_), real_bytes_);
}

TEST_F(PrepareSimulatedSettingsTest, AnExistingCompanionIsNotOverwritten) {
    testing::WriteBytes(real_, real_bytes_);
    testing::WriteText(companion_, "[Rolling Code]\r\nCount=0500\r\n");
    ASSERT_TRUE(PrepareSimulatedSettingsFile(real_).ok());
    EXPECT_EQ(testing::ReadText(companion_), "[Rolling Code]\r\nCount=0500\r\n");
}

TEST_F(PrepareSimulatedSettingsTest, WithoutARealFileNothingIsCreated) {
    Result<fs::path> prepared = PrepareSimulatedSettingsFile(real_);
    ASSERT_TRUE(prepared.ok()) << prepared.error();
    EXPECT_EQ(*prepared, companion_);
    EXPECT_FALSE(fs::exists(companion_));
}

// Taking a companion that cannot be looked up for a missing one would leave
// the run without rolling values.
TEST_F(PrepareSimulatedSettingsTest, ACompanionThatCannotBeMadeIsAnError) {
    // The real name fits; the companion's is longer than a name may be.
    const fs::path real = dir_ / (std::string(250, 'r') + ".INI");
    testing::WriteBytes(real, real_bytes_);
    const Result<fs::path> prepared = PrepareSimulatedSettingsFile(real);
    ASSERT_FALSE(prepared.ok());
    EXPECT_NE(prepared.error().find(".sim.INI"), std::string::npos) << prepared.error();
    EXPECT_EQ(testing::ReadBytes(real), real_bytes_);
}

// Another process holding the folder is waited for, and a companion it made
// meanwhile is the one kept: two stations never both create it.
TEST_F(PrepareSimulatedSettingsTest, TakesTurnsWithWhoeverHoldsTheFolder) {
    testing::WriteBytes(real_, real_bytes_);
    std::future<Result<fs::path>> prepared;
    {
        const platform::FolderLock other(dir_.path());
        ASSERT_TRUE(other.Locked());
        prepared =
            std::async(std::launch::async, [&] { return PrepareSimulatedSettingsFile(real_); });
        EXPECT_EQ(prepared.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
        testing::WriteText(companion_, "made by the other");
    }
    ASSERT_TRUE(prepared.get().ok());
    EXPECT_EQ(testing::ReadText(companion_), "made by the other");
}

}  // namespace
}  // namespace txisp::rolling
