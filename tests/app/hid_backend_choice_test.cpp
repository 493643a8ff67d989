// The HID backend is chosen once from TXISP_SIM: hidraw without it, the
// simulated bus with the named scenario's devices with it.

#include "app/hid_backend_choice.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "hid/hidraw_backend.h"
#include "sim/sim_bus.h"
#include "support/temp_dir.h"

namespace txisp::app {
namespace {

namespace fs = std::filesystem;

// An unset variable and an empty one both select hidraw, with no scenario recorded.
TEST(HidBackendChoice, HidrawUnlessAScenarioIsNamed) {
    platform::VirtualClock clock;
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        // An optional holding "" still converts to true, so the trace labels that case "empty".
        SCOPED_TRACE(value ? "empty" : "unset");
        EXPECT_FALSE(HidBackendEnv{value}.Simulated());
        Result<HidBackendChoice> choice = CreateHidBackend({value}, clock);
        ASSERT_TRUE(choice.ok()) << choice.error();
        // The dynamic_cast checks the concrete backend type, not just that some backend was
        // created.
        EXPECT_NE(dynamic_cast<hid::HidrawBackend*>(choice->Backend.get()), nullptr);
        EXPECT_FALSE(choice->SimScenario.has_value());
        EXPECT_FALSE(choice->Simulated());
    }
}

TEST(HidBackendChoice, ScenarioPutsItsDevicesOnASimulatedBus) {
    platform::VirtualClock clock;
    const fs::path scenario = testing::SourceDir() / "examples/sim/production-line.json";

    Result<HidBackendChoice> choice = CreateHidBackend({scenario.string()}, clock);

    ASSERT_TRUE(choice.ok()) << choice.error();
    auto* bus = dynamic_cast<sim::SimBus*>(choice->Backend.get());
    ASSERT_NE(bus, nullptr);
    // The example scenario yields three devices, and all three enumerate as HID interfaces.
    EXPECT_EQ(bus->DeviceCount(), 3);
    EXPECT_EQ(choice->Backend->Enumerate(hid::InterfaceClass::Hid).size(), 3u);
    EXPECT_EQ(choice->SimScenario, scenario);
    EXPECT_TRUE(choice->Simulated());
    EXPECT_TRUE(HidBackendEnv{scenario.string()}.Simulated());
}

TEST(HidBackendChoice, ScenarioThatCannotBeLoadedIsAnError) {
    testing::TempDir dir;
    // The chip name differs from the TX5K3317 example only by its trailing x.
    testing::WriteText(dir / "bad.json", R"({"devices": [{"chip": "TX5K3317x"}]})");
    const struct {
        const char* name;
        fs::path file;
        const char* says;
    } kCases[] = {
        {"missing file", dir / "missing.json", "missing.json"},
        {"unknown chip", dir / "bad.json", "TX5K3317x"},
    };
    platform::VirtualClock clock;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Result<HidBackendChoice> choice = CreateHidBackend({c.file.string()}, clock);
        ASSERT_FALSE(choice.ok());
        // Each error starts with "TXISP_SIM=" and the path, then names its cause: the missing file
        // or the unknown chip.
        EXPECT_TRUE(choice.error().starts_with("TXISP_SIM=" + c.file.string() + ": "))
            << choice.error();
        EXPECT_NE(choice.error().find(c.says), std::string::npos) << choice.error();
    }
}

TEST(HidBackendChoice, TheVariableIsReadFromTheEnvironment) {
    ::setenv("TXISP_SIM", "scenario.json", 1);
    // setenv with overwrite set to 1 replaces any value already there, and FromProcess reads the
    // variable as it stands when called.
    EXPECT_EQ(HidBackendEnv::FromProcess().SimScenario, "scenario.json");
    ::unsetenv("TXISP_SIM");
    EXPECT_FALSE(HidBackendEnv::FromProcess().SimScenario.has_value());
}

}  // namespace
}  // namespace txisp::app
