// What a headless station needs from the package: the udev rule giving the
// devices to group plugdev as well as to the seat, and the watch service,
// which systemd must accept and whose sandbox must leave the devices and the
// state folder within reach.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "txisp_runner.h"

namespace txisp::cli::testing {
namespace {

using txisp::testing::ReadText;
using txisp::testing::SourceDir;
using txisp::testing::TempDir;
using txisp::testing::WriteText;

constexpr const char* kSystemdAnalyze = "/usr/bin/systemd-analyze";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

// The rule's lines without comments, each as its set of matches and
// assignments.
std::vector<std::set<std::string>> RuleLines(const std::string& rules) {
    std::vector<std::set<std::string>> lines;
    for (const std::string& line : Lines(rules)) {
        if (line.empty() || line.starts_with('#')) continue;
        std::set<std::string> terms;
        std::istringstream stream(line);
        for (std::string term; std::getline(stream, term, ',');)
            terms.insert(term.substr(term.find_first_not_of(' ')));
        lines.push_back(terms);
    }
    return lines;
}

TEST(UdevRule, GivesEveryNodeOfTheVendorToTheSeatAndToPlugdev) {
    const auto lines = RuleLines(ReadText(SourceDir() / "packaging/70-txisp.rules"));
    ASSERT_EQ(lines.size(), 1u);
    // udev compares the sysfs text, which spells the ID in lower case; a
    // node of another mode or group than these is out of the service's
    // reach.
    EXPECT_EQ(lines[0],
              (std::set<std::string>{R"(SUBSYSTEM=="hidraw")", R"(ATTRS{idVendor}=="5e3a")",
                                     R"(TAG+="uaccess")", R"(GROUP="plugdev")", R"(MODE="0660")"}));
}

// The [Service] section's settings; a key given twice keeps its last value.
std::map<std::string, std::string> ServiceSettings(const std::string& unit) {
    std::map<std::string, std::string> settings;
    bool in_service = false;
    for (const std::string& line : Lines(unit)) {
        if (line.starts_with('[')) in_service = line == "[Service]";
        const std::size_t equals = line.find('=');
        if (!in_service || line.starts_with('#') || equals == std::string::npos) continue;
        settings[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return settings;
}

const std::string kUnitFile = "txisp-watch@.service";

std::string ServiceUnit() {
    return ReadText(SourceDir() / "packaging" / kUnitFile);
}

// systemd-analyze verify checks the unit as systemd would load it: keys,
// values, and that the program of ExecStart exists - so the copy checked
// runs the txisp just built.
TEST(StationService, SystemdAcceptsTheUnit) {
    if (!std::filesystem::exists(kSystemdAnalyze)) GTEST_SKIP() << "systemd-analyze is missing";
    TempDir dir;
    // Whether systemd-analyze can work here at all (a container without
    // systemd may refuse to set up its manager), told apart from a fault of
    // the unit.
    WriteText(dir / "plain.service", "[Service]\nExecStart=" + TxispProgram().string() + "\n");
    const ProcessResult plain =
        RunProgram(kSystemdAnalyze, {"verify", "--man=no", (dir / "plain.service").string()});
    if (plain.ExitCode != 0) GTEST_SKIP() << "systemd-analyze cannot verify here: " << plain;

    std::string unit = ServiceUnit();
    const std::string installed = "\nExecStart=/usr/bin/txisp ";
    const std::size_t exec_start = unit.find(installed);
    ASSERT_NE(exec_start, std::string::npos) << "ExecStart does not run /usr/bin/txisp";
    unit.replace(exec_start, installed.size(), "\nExecStart=" + TxispProgram().string() + " ");
    WriteText(dir / kUnitFile, unit);
    const ProcessResult verified = RunProgram(
        kSystemdAnalyze, {"verify", "--man=no", (dir / "txisp-watch@line1.service").string()});
    EXPECT_EQ(verified.ExitCode, 0) << verified;
    // Keys it does not know or values it cannot parse are only warned about.
    EXPECT_EQ(verified.Out + verified.Err, "") << verified;
}

TEST(StationService, SandboxLeavesTheDevicesAndTheStateFolderWithinReach) {
    const auto settings = ServiceSettings(ServiceUnit());
    const auto value = [&settings](const std::string& key) {
        const auto found = settings.find(key);
        return found == settings.end() ? std::string() : found->second;
    };
    // A private /dev holds no hidraw node, and a closed device policy needs
    // hidraw allowed by name.
    EXPECT_NE(value("PrivateDevices"), "yes");
    if (!value("DevicePolicy").empty() && value("DevicePolicy") != "auto") {
        EXPECT_EQ(value("DeviceAllow"), "char-hidraw rw");
    }
    EXPECT_EQ(value("SupplementaryGroups"), "plugdev");
    // With the system read-only, the counters, logs and production record
    // can only go to the state directory systemd makes for the service.
    EXPECT_EQ(value("Environment"), "XDG_STATE_HOME=%S/" + value("StateDirectory"));
    // Device events arrive over netlink from udev; a database store answers
    // on a Unix socket or over TCP.
    if (const std::string families = value("RestrictAddressFamilies"); !families.empty()) {
        for (const char* family : {"AF_NETLINK", "AF_UNIX", "AF_INET", "AF_INET6"})
            EXPECT_NE((" " + families + " ").find(std::string(" ") + family + " "),
                      std::string::npos)
                << family;
    }
    EXPECT_NE(value("PrivateNetwork"), "yes");
}

}  // namespace
}  // namespace txisp::cli::testing
