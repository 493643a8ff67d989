// The option pages of the two chips that have one, programmed on the
// simulated bus with chosen code options: which of the chip's option bytes
// the host keeps, which it takes from the image, and how it merges the
// masked bits. The expected bytes are worked out by hand here, not taken
// from the host's code, so a wrong mask or a swapped byte shows.

#include <gtest/gtest.h>

#include "engine_harness.h"

namespace txisp::engine::testing {
namespace {

Bytes FromHex(std::string_view text) {
    Bytes bytes;
    for (std::size_t i = 0; i < text.size(); i += 3)
        bytes.push_back(
            static_cast<std::uint8_t>(std::stoul(std::string(text.substr(i, 2)), nullptr, 16)));
    return bytes;
}

std::string RequestText(const WireBlock& block) {
    return HexText(std::span(block.Payload).first(8));
}

// The data blocks that follow the request starting with `request`, as many
// as it announced.
std::vector<Bytes> DataAfter(const std::vector<WireBlock>& blocks, std::string_view request,
                             std::size_t block_size) {
    std::vector<Bytes> data;
    auto at = std::find_if(blocks.begin(), blocks.end(), [&](const WireBlock& b) {
        return !b.Data && RequestText(b) == request;
    });
    if (at == blocks.end()) return data;
    for (++at; at != blocks.end() && at->Data; ++at)
        data.emplace_back(at->Payload.begin(), at->Payload.begin() + block_size);
    return data;
}

// The requests from the first code-option read on, each shown with 8 bytes.
std::vector<std::string> RequestsFromOptionRead(const sim::SimBus& bus) {
    std::vector<std::string> requests = SentRequests(bus, 0, false, 8);
    const auto read = std::find(requests.begin(), requests.end(), "09 AA 55 00 00 00 00 00");
    return {read, requests.end()};
}

class OptionPageTest : public EngineTest {
protected:
    // The chip's example device with code options `c0_c15`, its sample
    // firmware loaded and found.
    void PlugWithOptions(std::string_view chip, std::string_view c0_c15) {
        sim::SimDeviceConfig config = ExampleDevice(chip);
        config.CodeOptions = FromHex(c0_c15);
        Plug(config);
        family_ = firmware::FindChipFamily(chip, firmware::kNoFamily);
        LoadFirmware(config, family_);
        Find(family_);
    }

    std::span<std::uint8_t> Image() { return image_.BufferFor(family_); }

    Bytes DeviceOptions() const {
        const sim::SimDevice device = bus_.Device(0);
        const auto options = device.Memory().CodeOptions();
        return {options.begin(), options.end()};
    }

    firmware::ChipFamily family_ = firmware::kNoFamily;
};

// --- Sequence E: the packet at word 0x0FFC ---------------------------------------

struct PacketCase {
    const char* Name;
    const char* Options;  // c0 .. c15 as the chip reports them
    std::uint8_t Image1FFB;
    std::uint8_t Image1FFE;
    // Packet bytes 2, 3 and 6: c10; c11's bit 0 with the image byte's other
    // bits; the image byte's bits 0 to 3, bit 4 set, c14's bits 5 and 6, and
    // bit 7 where both have it. Every image byte 0x1FFE here keeps the
    // security bit (bit 1): the packet goes in first, and a chip whose packet
    // cleared it would refuse the page's blocks.
    std::uint8_t Packet2;
    std::uint8_t Packet3;
    std::uint8_t Packet6;
};

void PrintTo(const PacketCase& c, std::ostream* out) {
    *out << c.Name;
}

class OptionPacketE : public OptionPageTest, public ::testing::WithParamInterface<PacketCase> {};

TEST_P(OptionPacketE, TakesTheChipsBytesWhereTheyBelong) {
    const PacketCase& c = GetParam();
    PlugWithOptions("TX5K3390D", c.Options);
    Image()[0x1FFB] = c.Image1FFB;
    Image()[0x1FFE] = c.Image1FFE;
    Bytes packet(Image().begin() + 0x1FF8, Image().begin() + 0x2000);
    packet[2] = c.Packet2;
    packet[3] = c.Packet3;
    packet[6] = c.Packet6;
    const Bytes chip = FromHex(c.Options);
    const Bytes c0_c7(chip.begin(), chip.begin() + 8);

    const RunReport report = Run(Params(family_));

    ASSERT_EQ(report.Result, kRunSucceeded) << report.Devices.at(0).FailureText();
    EXPECT_TRUE(observer_.HasTrace("Code Option Data Verify OK!!"));
    // The packet goes first, alone; then the page's 63 blocks, the last of
    // them ending in c0 .. c7.
    EXPECT_EQ(RequestsFromOptionRead(bus_),
              (std::vector<std::string>{"09 AA 55 00 00 00 00 00", "09 AA 55 01 00 00 00 00",
                                        "09 AA 55 02 00 00 00 00", "09 AA 55 03 00 00 00 00",
                                        "04 AA 55 00 00 0F 01 00", "06 AA 55 01 00 0F 00 00",
                                        "05 AA 55 00 FC 0F 01 00", "05 AA 55 00 00 0F 3F 00",
                                        "06 AA 55 01 00 0F 00 00", "07 AA 55 00 00 00 00 00"}));
    const std::vector<WireBlock> blocks = SentBlocks(bus_, 0, false);
    const std::vector<Bytes> sent_packet = DataAfter(blocks, "05 AA 55 00 FC 0F 01 00", 8);
    ASSERT_EQ(sent_packet.size(), 1u);
    EXPECT_EQ(HexText(sent_packet[0]), HexText(packet));
    const std::vector<Bytes> page = DataAfter(blocks, "05 AA 55 00 00 0F 3F 00", 8);
    ASSERT_EQ(page.size(), 63u);
    EXPECT_EQ(HexText(page.back()), HexText(c0_c7));

    // The chip now reads c0 .. c7 as before and the packet behind them.
    Bytes options = c0_c7;
    options.insert(options.end(), packet.begin(), packet.end());
    EXPECT_EQ(HexText(DeviceOptions()), HexText(options));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(OptionWords, OptionPacketE, ::testing::Values(
    //                    c0                                                c15
    PacketCase{"C11BitZeroSetImageBitZeroClear",
               "A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 12 01 AC AD 62 AF", 0xF0, 0x8F, 0x12, 0xF1, 0x7F},
    PacketCase{"C11BitZeroClearImageBitZeroClear",
               "10 32 54 76 98 BA DC FE 01 23 45 FE 67 89 FF AB", 0x0F, 0x02, 0x45, 0x0E, 0x72},
    PacketCase{"OnlyTheSecurityBitInC14",
               "FF FF FF FF FF FF FF FF FF FF 00 00 FF FF 02 FF", 0xFF, 0xFF, 0x00, 0xFE, 0x1F},
    PacketCase{"BitSevenWhereBothHaveIt",
               "5A A5 5A A5 5A A5 5A A5 00 00 C3 55 00 00 92 00", 0xAA, 0x87, 0xC3, 0xAB, 0x97}),
    [](const auto& param) { return std::string(param.param.Name); });
// clang-format on

// --- Sequence F: the image's own last page --------------------------------------------

struct PageFCase {
    const char* Name;
    const char* Options;  // c0 .. c15 as the chip reports them
    std::uint8_t Image7FFB;
    std::uint8_t Image7FFE;
    std::uint8_t Image7FFF;
    // c11's bits 0 and 1 with the image byte's other bits.
    std::uint8_t Merged7FFB;
};

void PrintTo(const PageFCase& c, std::ostream* out) {
    *out << c.Name;
}

class OptionPageF : public OptionPageTest, public ::testing::WithParamInterface<PageFCase> {};

TEST_P(OptionPageF, CarriesTheChipsBytesIntoTheImage) {
    const PageFCase& c = GetParam();
    PlugWithOptions("TX5K33E55B", c.Options);
    Image()[0x7FFB] = c.Image7FFB;
    Image()[0x7FFE] = c.Image7FFE;
    Image()[0x7FFF] = c.Image7FFF;
    const Bytes chip = FromHex(c.Options);
    Bytes page(Image().begin() + 0x7E00, Image().begin() + 0x8000);
    std::copy_n(chip.begin(), 11, page.begin() + 0x1F0);  // c0 .. c10
    page[0x1FB] = c.Merged7FFB;
    page[0x1FC] = chip[12];
    page[0x1FD] = chip[13];  // 0x1FE and 0x1FF stay the image's

    const RunReport report = Run(Params(family_));

    ASSERT_EQ(report.Result, kRunSucceeded) << report.Devices.at(0).FailureText();
    EXPECT_TRUE(observer_.HasTrace("Code Option Data Verify OK!!"));
    // The options are the page's last 16 bytes; the rest is the image's own.
    EXPECT_EQ(HexText(Image().subspan(0x7FF0, 16)), HexText(std::span(page).last(16)));
    EXPECT_TRUE(std::equal(page.begin(), page.end(), Image().begin() + 0x7E00));
    EXPECT_EQ(
        RequestsFromOptionRead(bus_),
        (std::vector<std::string>{
            "09 AA 55 00 00 00 00 00", "09 AA 55 01 00 00 00 00", "09 AA 55 02 00 00 00 00",
            "09 AA 55 03 00 00 00 00", "04 AA 55 00 00 3F 01 00", "06 AA 55 01 00 3F 00 00",
            "05 AA 55 00 00 3F 08 00", "06 AA 55 01 00 3F 00 00", "07 AA 55 00 00 00 00 00"}));
    const std::vector<Bytes> sent =
        DataAfter(SentBlocks(bus_, 0, false), "05 AA 55 00 00 3F 08 00", 64);
    ASSERT_EQ(sent.size(), 8u);
    Bytes sent_page;
    for (const Bytes& block : sent)
        sent_page.insert(sent_page.end(), block.begin(), block.end());
    EXPECT_TRUE(sent_page == page);
    EXPECT_EQ(HexText(DeviceOptions()), HexText(Bytes(page.begin() + 0x1F0, page.end())));
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(OptionWords, OptionPageF, ::testing::Values(
    //                  c0                                                c15
    PageFCase{"C11LowBitsSetImageByteClear",
              "00 11 22 33 44 55 66 77 88 99 AA 03 CC DD 02 EE", 0x00, 0x5A, 0xA5, 0x03},
    PageFCase{"C11LowBitsClearImageByteSet",
              "FF FF FF FF FF FF FF FF FF FF FF FC FF FF FF FF", 0xFF, 0x12, 0x34, 0xFC},
    PageFCase{"C11BitZeroOnly",
              "01 02 03 04 05 06 07 08 09 0A 0B 01 0D 0E 0F 10", 0x5A, 0xC3, 0x3C, 0x59},
    PageFCase{"C11BitOneOnly",
              "80 81 82 83 84 85 86 87 88 89 8A FE 8C 8D 8E 8F", 0xA7, 0xFF, 0x00, 0xA6}),
    [](const auto& param) { return std::string(param.param.Name); });
// clang-format on

// --- Without the security bit -------------------------------------------------------

// c14 has bits set, but not the one the family's security mask names: the
// page is neither erased nor written, and the image keeps its bytes.
class OptionPageLocked : public OptionPageTest,
                         public ::testing::WithParamInterface<const char*> {};

TEST_P(OptionPageLocked, IsLeftAlone) {
    constexpr std::string_view kOptions = "00 11 22 33 44 55 66 77 88 99 AA BB CC DD 60 FF";
    PlugWithOptions(GetParam(), kOptions);
    const Bytes image_before(Image().begin(), Image().end());

    const RunReport report = Run(Params(family_));

    ASSERT_EQ(report.Result, kRunSucceeded) << report.Devices.at(0).FailureText();
    EXPECT_TRUE(observer_.HasTrace("Security bit is Enabled. Code Option can not be updated!!"));
    EXPECT_EQ(RequestsFromOptionRead(bus_),
              (std::vector<std::string>{"09 AA 55 00 00 00 00 00", "09 AA 55 01 00 00 00 00",
                                        "09 AA 55 02 00 00 00 00", "09 AA 55 03 00 00 00 00",
                                        "07 AA 55 00 00 00 00 00"}));
    EXPECT_EQ(HexText(DeviceOptions()), std::string(kOptions));
    EXPECT_TRUE(std::equal(image_before.begin(), image_before.end(), Image().begin()));
}

INSTANTIATE_TEST_SUITE_P(Chips, OptionPageLocked, ::testing::Values("TX5K3390D", "TX5K33E55B"));

}  // namespace
}  // namespace txisp::engine::testing
