// txisp-uhid finds the node the kernel made for a device by the device's
// name, which the bridge makes unique with the bus path.

#include <gtest/gtest.h>

#include "sim/uhid/dev_uhid.h"
#include "support/temp_dir.h"

namespace txisp::sim::uhid {
namespace {

namespace fs = std::filesystem;
using txisp::testing::TempDir;
using txisp::testing::WriteText;

void AddNode(const TempDir& dir, const std::string& node, const std::string& name,
             bool in_dev = true) {
    const fs::path device = dir / "sys" / "class" / "hidraw" / node / "device";
    fs::create_directories(device);
    WriteText(device / "uevent", "DRIVER=hid-generic\nHID_ID=0003:00005E3A:00003442\nHID_NAME=" +
                                     name + "\nHID_PHYS=sim-usb-1/input0\n");
    fs::create_directories(dir / "dev");
    if (in_dev) WriteText(dir / "dev" / node, "");
}

TEST(HidrawNode, IsFoundByTheWholeNameOnceItsNodeExists) {
    TempDir dir;
    AddNode(dir, "hidraw0", "txisp-uhid TX5K3317 application sim:1/01");
    AddNode(dir, "hidraw1", "txisp-uhid TX5K3317 application sim:1/0");
    AddNode(dir, "hidraw2", "txisp-uhid TX5K3317 application sim:2/0", false);

    EXPECT_EQ(FindHidrawNode(dir / "sys", dir / "dev", "txisp-uhid TX5K3317 application sim:1/0"),
              (dir / "dev" / "hidraw1").string());
    // the kernel has not made the node yet
    EXPECT_EQ(FindHidrawNode(dir / "sys", dir / "dev", "txisp-uhid TX5K3317 application sim:2/0"),
              std::nullopt);
    EXPECT_EQ(FindHidrawNode(dir / "sys", dir / "dev", "txisp-uhid TX5K3317"), std::nullopt);
}

TEST(HidrawNode, ANameLongerThanTheKernelKeepsIsFoundByWhatItKept) {
    TempDir dir;
    const std::string name(200, 'n');
    AddNode(dir, "hidraw4", name.substr(0, 127));
    EXPECT_EQ(FindHidrawNode(dir / "sys", dir / "dev", name), (dir / "dev" / "hidraw4").string());
}

}  // namespace
}  // namespace txisp::sim::uhid
