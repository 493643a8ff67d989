// A udev rule may grant the user read access to a hidraw node and no more.
// Feature requests need no write access, so such a node must count as one
// the user may open, and its transfers must reach the node; only a node the
// user cannot read is refused.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "fake_sysfs.h"
#include "hid/hidraw_backend.h"
#include "hid/open_error.h"

namespace txisp::hid {
namespace {

using testing::FakeSysfs;
using testing::FeatureDescriptor;

struct ModeCase {
    const char* Name;
    mode_t Mode;  // the same bits for owner, group and others
    std::optional<std::string_view> OpenError;
    // A regular file stands in for the node: one that opens answers a
    // feature request with ENOTTY, one that does not with EACCES.
    int TransferError;
};

// clang-format off
constexpr ModeCase kModes[] = {
    {"read and write", 0666, std::nullopt,      ENOTTY},
    {"read only",      0444, std::nullopt,      ENOTTY},
    {"write only",     0222, kPermissionDenied, EACCES},
    {"no access",      0000, kPermissionDenied, EACCES},
};
// clang-format on

// One node per case, hidraw0 onwards.
void AddNodes(FakeSysfs& sysfs) {
    for (int i = 0; i < static_cast<int>(std::size(kModes)); ++i) {
        sysfs.Add({i, FeatureDescriptor(0xFF00, 1, 8)});
        EXPECT_EQ(::chmod(sysfs.NodePath(i).c_str(), kModes[i].Mode), 0);
    }
}

std::string ErrorText(const std::optional<std::string>& error) {
    return error ? *error : "none";
}

// What differs from the table, one line per difference; empty when nothing
// does.
std::string Differences(const FakeSysfs& sysfs) {
    HidrawBackend backend = sysfs.Backend();
    const std::vector<HidInterfaceInfo> found = backend.Enumerate(InterfaceClass::Hid);
    if (found.size() != std::size(kModes)) return "enumerated " + std::to_string(found.size());
    std::string differences;
    for (std::size_t i = 0; i < std::size(kModes); ++i) {
        const ModeCase& c = kModes[i];
        const std::string expected_open = c.OpenError ? std::string(*c.OpenError) : "none";
        const std::optional<std::string> open_error = backend.ProbeOpen(found[i].Path);
        if (ErrorText(open_error) != expected_open)
            differences += std::string(c.Name) + ": open error " + ErrorText(open_error) +
                           ", expected " + expected_open + "\n";
        std::vector<std::uint8_t> report = {0x00, 1, 2, 3, 4, 5, 6, 7, 8};
        const TransferResult sent = backend.SetFeature(found[i].Path, report);
        const TransferResult received = backend.GetFeature(found[i].Path, report);
        for (const auto& [what, result] : {std::pair{"set", sent}, std::pair{"get", received}}) {
            if (result.ok() || result.SystemError() != c.TransferError)
                differences += std::string(c.Name) + ": " + what + " errno " +
                               std::to_string(result.ok() ? 0 : result.SystemError()) +
                               ", expected " + std::to_string(c.TransferError) + "\n";
        }
    }
    return differences;
}

TEST(HidrawOpenModes, ReadAccessAloneIsEnoughForFeatureRequests) {
    FakeSysfs sysfs;
    AddNodes(sysfs);
    if (::geteuid() != 0) {
        EXPECT_EQ(Differences(sysfs), "");
        return;
    }
    // Root opens anything, so the checks run in a child that has become an
    // unprivileged user, to whom the nodes' bits for others apply.
    ASSERT_EQ(::chmod(sysfs.SysRoot().parent_path().c_str(), 0755), 0);
    constexpr uid_t kNobody = 65534;
    EXPECT_EXIT(
        {
            if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) std::_Exit(2);
            const std::string differences = Differences(sysfs);
            std::fputs(differences.c_str(), stderr);
            std::_Exit(differences.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace txisp::hid
