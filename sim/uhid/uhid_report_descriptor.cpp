#include "sim/uhid/uhid_report_descriptor.h"

#include <initializer_list>

namespace txisp::sim::uhid {
namespace {

class Builder {
public:
    void Add(std::initializer_list<std::uint8_t> bytes) { bytes_.insert(bytes_.end(), bytes); }

    // A short item with a one- or two-byte unsigned value.
    void Item(std::uint8_t tag, unsigned value) {
        if (value <= 0xFF) {
            Add({static_cast<std::uint8_t>(tag | 1), static_cast<std::uint8_t>(value)});
        } else {
            Add({static_cast<std::uint8_t>(tag | 2), static_cast<std::uint8_t>(value & 0xFF),
                 static_cast<std::uint8_t>(value >> 8)});
        }
    }

    std::vector<std::uint8_t> Take() { return std::move(bytes_); }

private:
    std::vector<std::uint8_t> bytes_;
};

constexpr std::uint8_t kUsagePage = 0x04;
constexpr std::uint8_t kReportCount = 0x94;
constexpr std::uint8_t kReportId = 0x84;

// Three buttons and a relative X/Y pair.
void MouseInputs(Builder& b) {
    b.Add({0x09, 0x01, 0xA1, 0x00});              // Usage (Pointer), Collection (Physical)
    b.Add({0x05, 0x09, 0x19, 0x01, 0x29, 0x03});  // Usage Page (Button), Usage 1 to 3
    b.Add({0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02});  // 3 bits, Input
    b.Add({0x95, 0x01, 0x75, 0x05, 0x81, 0x01});                          // padding
    b.Add({0x05, 0x01, 0x09, 0x30, 0x09, 0x31});                          // Generic Desktop, X, Y
    b.Add({0x15, 0x81, 0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06});  // relative
    b.Add({0xC0});
}

// Eight modifier bits, a reserved byte and six key codes.
void KeyboardInputs(Builder& b) {
    b.Add({0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7});  // Keyboard page, the modifiers
    b.Add({0x15, 0x00, 0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02});
    b.Add({0x95, 0x01, 0x75, 0x08, 0x81, 0x01});  // reserved byte
    b.Add({0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65});
    b.Add({0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00});  // key array
}

}  // namespace

std::vector<std::uint8_t> ReportDescriptorFor(hid::InterfaceClass interface_class,
                                              int report_length, int report_id) {
    Builder b;
    switch (interface_class) {
        case hid::InterfaceClass::Hid:
            b.Item(kUsagePage, 0xFF00);
            b.Add({0x09, 0x01, 0xA1, 0x01});  // Usage (1), Collection (Application)
            break;
        case hid::InterfaceClass::Mouse:
            b.Add({0x05, 0x01, 0x09, 0x02, 0xA1, 0x01});  // Generic Desktop, Mouse
            break;
        case hid::InterfaceClass::Keyboard:
            b.Add({0x05, 0x01, 0x09, 0x06, 0xA1, 0x01});  // Generic Desktop, Keyboard
            break;
    }
    // Before any main item, so every report of the collection carries it.
    if (report_id != 0) b.Item(kReportId, static_cast<unsigned>(report_id));
    if (interface_class == hid::InterfaceClass::Mouse) MouseInputs(b);
    if (interface_class == hid::InterfaceClass::Keyboard) KeyboardInputs(b);
    if (report_length > 1) {
        b.Item(kUsagePage, 0xFF00);
        b.Add({0x09, 0x02});                    // Usage (2)
        b.Add({0x15, 0x00, 0x26, 0xFF, 0x00});  // Logical 0 to 255
        b.Add({0x75, 0x08});                    // Report Size (8)
        b.Item(kReportCount, static_cast<unsigned>(report_length - 1));
        b.Add({0xB1, 0x02});  // Feature (Data, Variable, Absolute)
    }
    b.Add({0xC0});
    return b.Take();
}

}  // namespace txisp::sim::uhid
