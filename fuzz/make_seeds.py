#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

The seeds are small on purpose: a real file of each kind from examples/ and
hand-made files for the edges each parser has to get right. Running this
again gives the same files; the corpus in the tree is its output.

Targets that split their input with FuzzedDataProvider take strings from the
front of the input and numbers from its end; Provider below lays seeds out
the same way.
"""

import io
import struct
import sys
import zipfile
import warnings
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
CORPUS = ROOT / "fuzz" / "corpus"
EXAMPLES = ROOT / "examples"


def write(target, name, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    if isinstance(data, str):
        data = data.encode("utf-8")
    (folder / name).write_bytes(data)


def utf16le(text):
    return b"\xff\xfe" + text.encode("utf-16-le")


class Provider:
    """Builds an input in the order a target consumes it."""

    def __init__(self):
        self.front = bytearray()
        self.back = []  # bytes in the order they are consumed from the end

    def string(self, text):
        data = text.encode("utf-8") if isinstance(text, str) else text
        self.front += data.replace(b"\\", b"\\\\") + b"\\ "
        return self

    def raw(self, data):
        self.front += data.encode("utf-8") if isinstance(data, str) else data
        return self

    def integer(self, value, low, high):
        span = high - low
        offset = value - low
        chunks = []
        bits = 0
        while bits < 64 and (span >> bits) > 0:
            chunks.append(offset & 0xFF)
            offset >>= 8
            bits += 8
        # The first byte consumed is the most significant.
        self.back += reversed(chunks)
        return self

    def byte(self, value):
        return self.integer(value, 0, 255)

    def build(self):
        return bytes(self.front) + bytes(reversed(self.back))


# --- Intel HEX ---------------------------------------------------------------


def hex_record(address, record_type, data=b""):
    body = bytes([len(data), address >> 8, address & 0xFF, record_type]) + data
    checksum = (-sum(body)) & 0xFF
    return ":" + (body + bytes([checksum])).hex().upper()


def hex_seeds():
    write("hex_image", "sample.hex", (EXAMPLES / "firmware" / "TX64K36x.hex").read_bytes())
    write("hex_image", "minimal.hex", hex_record(0, 0, b"\x01\x02\x03\x04") + "\n" +
          hex_record(0, 1) + "\n")
    lines = [hex_record(0x0010, 0, bytes(range(16))).lower(), hex_record(0, 1)]
    write("hex_image", "lower_crlf.hex", "\r\n".join(lines) + "\r\n")
    lines = [hex_record(0, 4, b"\x08\x00"), hex_record(0, 2, b"\x10\x00"),
             hex_record(0xFFF8, 0, bytes(range(16))), hex_record(0, 5, b"\x08\x00\x01\x00"),
             hex_record(0, 1)]
    write("hex_image", "extended_and_clipped.hex", "\n".join(lines) + "\n")
    write("hex_image", "long_line.hex",
          ":" + "0" * 300 + "\n" + hex_record(0x20, 0, b"\xAA\xBB") + "\n")
    write("hex_image", "malformed.hex",
          ":10000000\n:zz000000\n:1000000001\n\n   \n:0000\n" + hex_record(0, 1) + "\n")
    write("hex_image", "unterminated.hex", hex_record(0x40, 0, b"\x55") + "\n" +
          hex_record(0x41, 0, b"\x66"))


# --- TX5 files ----------------------------------------------------------------


def tx5_header(text):
    data = text.encode("ascii")
    return data + b"\0" * (256 - len(data))


def tx5_seeds():
    write("tx5_file", "sample.TX5", (EXAMPLES / "firmware" / "TX5K3390D.TX5").read_bytes())
    write("tx5_file", "header_only.TX5", tx5_header("TX5K3317B firmware"))
    write("tx5_file", "small_image.TX5", tx5_header("TX5K3358") + bytes(range(32)))
    # The chip name crosses the end of the header: only its first half counts.
    write("tx5_file", "name_at_end.TX5", b"A" * 252 + b"TX5K3317" + bytes(8))
    write("tx5_file", "name_after_zero.TX5", b"old\0TX5K3307" + bytes(244) + b"\x12\x34")
    write("tx5_file", "short.TX5", b"TX5K33E28")


# --- Binary images ------------------------------------------------------------


def bin_seeds():
    write("bin_image", "small.bin", bytes(range(64)))
    write("bin_image", "odd.bin", b"\xff\x00\x7f")


# --- INI profiles -------------------------------------------------------------


def ini_input(section, key, value, other_section, other_key, units, encoding, text):
    seed = Provider()
    seed.integer(encoding, 0, 3)
    for part in (section, key, value, other_section, other_key):
        seed.string(part)
    seed.integer(units, 0, 300)
    seed.raw(text)
    return seed.build()


def ini_seeds():
    ui = (EXAMPLES / "sample-settings" / "Settings" / "UISettings.ini").read_bytes()
    write("ini_profile", "ui_settings_utf16le",
          ini_input("FWVer", "Version", "0x0202", "UISettings", "ISPTitle", 260, 0, ui))
    counters = "[Counter]\r\nSuccess=12\r\nFail=3\r\n"
    for encoding in range(4):
        write("ini_profile", f"counters_encoding{encoding}",
              ini_input("counter", "FAIL", "4", "Counter", "Success", 8, encoding, counters))
    rolling = "[Rolling Code]\nAddress=0x100\nWord_Length=2\nCount=00000001\nStep=1\n"
    write("ini_profile", "rolling_new_key",
          ini_input("Rolling Code", "Extra", " \"quoted\" ", "rolling code", "count", 260, 0,
                    rolling))
    write("ini_profile", "new_section_no_final_line_end",
          ini_input("New", "Key", "v", "A", "b", 3, 0, "[A]\rb=1\r[A]\rb=2"))
    write("ini_profile", "odd_utf16_bytes",
          ini_input("S", "K", "\u00e9\U0001F600", "S", "L", 2, 0,
                    b"\xff\xfe" + "[S]\r\nL=x\r\n".encode("utf-16-le") + b"\x41"))
    write("ini_profile", "section_remark_and_blanks",
          ini_input("Name", "key", "", "Name", "other", 260, 2,
                    "  [Name] ; remark\n\tkey = 'a' \nother=\"b\"\n\n; note\n[Next]\nkey=c\n"))


# --- Settings archives ----------------------------------------------------------


def zip_bytes(entries, compression=zipfile.ZIP_DEFLATED):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", compression) as archive:
        for entry in entries:
            name, data = entry[0], entry[1]
            info = zipfile.ZipInfo(name, date_time=(2020, 5, 17, 12, 30, 0))
            info.compress_type = compression
            if len(entry) > 2 and entry[2] == "link":
                info.create_system = 3
                info.external_attr = (0o120777 << 16)
            archive.writestr(info, data)
    return buffer.getvalue()


def archive_seeds():
    sample = (EXAMPLES / "sample-settings.zip").read_bytes()
    write("settings_archive", "sample.zip", sample)
    write("settings_archive", "truncated.zip", sample[: len(sample) // 2])
    ui = utf16le("[UISettings]\r\nISPTitle=Fuzz\r\n[FWVer]\r\nVersion=0x0101\r\n")
    write("settings_archive", "small.zip",
          zip_bytes([("Settings\\UISettings.ini", ui), ("Settings\\Image\\Start.bmp", b"BM"),
                     ("Settings\\Image\\", b"")]))
    write("settings_archive", "stored.zip",
          zip_bytes([("Settings/UISettings.ini", ui)], zipfile.ZIP_STORED))
    write("settings_archive", "escapes.zip",
          zip_bytes([("..\\evil.txt", b"x"), ("Settings\\..\\..\\evil.txt", b"x"),
                     ("/abs.txt", b"x"), ("C:\\drive.txt", b"x"), ("\\\\server\\share", b"x")]))
    write("settings_archive", "link_then_file.zip",
          zip_bytes([("Settings\\out", "/tmp", "link"), ("Settings\\out\\planted.txt", b"x"),
                     ("Settings\\UISettings.ini", ui)]))
    write("settings_archive", "file_then_folder.zip",
          zip_bytes([("Settings", b"a file"), ("Settings\\UISettings.ini", ui),
                     ("Settings\\UISettings.ini", b"again")]))
    write("settings_archive", "empty.zip", zip_bytes([]))
    damaged = bytearray(zip_bytes([("Settings\\UISettings.ini", ui * 4)]))
    damaged[40] ^= 0xFF  # inside the compressed data: the CRC no longer matches
    write("settings_archive", "bad_crc.zip", bytes(damaged))


# --- Resource bundles ---------------------------------------------------------


def bundle(entries, program=b"\x7fELF program bytes"):
    data = bytearray()
    index = bytearray()
    for resource_id in sorted(entries):
        payload = entries[resource_id]
        index += struct.pack("<HHII", resource_id, 0, len(data), len(payload))
        data += payload
    index_offset = len(data)
    size = len(data) + len(index) + 32
    trailer = b"TXISPRES" + struct.pack("<IIQI", 1, len(entries), size, index_offset)
    body = bytes(data + index + trailer)
    return program + body + struct.pack("<I", zlib.crc32(body))


def text16(text):
    return text.encode("utf-16-le")


def resources_seeds():
    ui = utf16le("[UISettings]\r\nISPTitle=Fuzz\r\n")
    full = {4000: bytes(range(256)) * 4, 4007: text16("12345678"), 4008: text16("5E3A"),
            4009: text16("3442"), 4010: text16("TX5K3317"),
            4011: zip_bytes([("Settings\\UISettings.ini", ui)]), 4012: b"\x02",
            4013: text16("Build time:2024/01/02 03:04"), 4014: text16("FC43")}
    write("resources", "prepared_tx5", bundle(full))
    write("resources", "prepared_tx64",
          bundle({4000: bytes(1024), 4010: text16("TX64K36x"), 4012: b""}))
    write("resources", "unknown_chip", bundle({4000: b"\x01", 4010: text16("TX9"), 4007: b""}))
    write("resources", "no_entries", bundle({}))
    # An even first byte: the target leaves the CRC as it is, and this one is wrong.
    damaged = bytearray(bundle({4010: text16("TX5K3307")}, program=b"\x00\x01"))
    damaged[-1] ^= 0x55
    write("resources", "bad_crc", bytes(damaged))
    write("resources", "not_a_bundle", b"\x7fELF" + bytes(60))
    elf_seeds(full)


# An ELF64 little-endian program as small as the section writer takes: the
# header, one loadable segment over header and code, and a section table of a
# null record, .text, the names and, when given, a resource section.
def elf(resources=None, shoff_past_end=False, section_outside=False):
    header_size, segment_size, record_size = 64, 56, 64
    code = b"\xc3" * 8
    names = b"\0.text\0.shstrtab\0" + (b".txisp.resources\0" if resources is not None else b"")
    loaded = header_size + segment_size + len(code)
    body = bytearray(code) + names + (resources or b"")
    while (header_size + segment_size + len(body)) % 8:
        body += b"\0"
    table = header_size + segment_size + len(body)
    names_at = loaded
    records = [bytes(record_size),
               struct.pack("<IIQQQQIIQQ", 1, 1, 6, 0x400078, header_size + segment_size,
                           len(code), 0, 0, 1, 0),
               struct.pack("<IIQQQQIIQQ", 7, 3, 0, 0, names_at, len(names), 0, 0, 1, 0)]
    if resources is not None:
        offset = names_at + len(names)
        if section_outside:
            offset = table + 4 * record_size
        records.append(struct.pack("<IIQQQQIIQQ", 17, 1, 0, 0, offset, len(resources), 0, 0,
                                   1, 0))
    shoff = table + 10 * record_size if shoff_past_end else table
    ident = b"\x7fELF" + bytes([2, 1, 1]) + bytes(9)
    header = ident + struct.pack("<HHIQQQIHHHHHH", 2, 62, 1, 0x400078, header_size, shoff, 0,
                                 header_size, segment_size, 1, record_size, len(records), 2)
    segment = struct.pack("<IIQQQQQQ", 1, 5, 0, 0x400000, 0x400000, loaded, loaded, 0x1000)
    return header + segment + bytes(body) + b"".join(records)


def elf_seeds(full):
    tx5 = bundle(full, program=b"")
    write("resources", "elf_section_tx5", elf(tx5))
    write("resources", "elf_section_empty_bundle", elf(bundle({}, program=b"")))
    write("resources", "elf_without_section", elf())
    write("resources", "elf_section_and_appended",
          bundle({4010: text16("TX64K36x")}, program=elf(tx5)))
    write("resources", "elf_shoff_past_end", elf(tx5, shoff_past_end=True))
    write("resources", "elf_section_outside", elf(tx5, section_outside=True))
    write("resources", "elf_cut_after_code", elf()[:64 + 56 + 8])


# --- Report descriptors ----------------------------------------------------------


def descriptor_seeds():
    vendor8 = bytes([0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
                     0x75, 0x08, 0x95, 0x08, 0x09, 0x01, 0xB1, 0x02, 0xC0])
    write("report_descriptor", "vendor_feature8", vendor8)
    write("report_descriptor", "vendor_feature64", vendor8.replace(b"\x95\x08", b"\x95\x40"))
    report_ids = bytes([0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x85, 0x01, 0x75, 0x08,
                        0x95, 0x08, 0x09, 0x01, 0xB1, 0x02, 0x85, 0x02, 0x95, 0x40, 0x09, 0x01,
                        0xB1, 0x02, 0xC0])
    write("report_descriptor", "report_ids", report_ids)
    mouse = bytes([0x05, 0x01, 0x09, 0x02, 0xA1, 0x01, 0x09, 0x01, 0xA1, 0x00, 0x05, 0x09,
                   0x19, 0x01, 0x29, 0x03, 0x15, 0x00, 0x25, 0x01, 0x95, 0x03, 0x75, 0x01,
                   0x81, 0x02, 0x95, 0x01, 0x75, 0x05, 0x81, 0x01, 0xC0, 0xC0])
    write("report_descriptor", "mouse", mouse)
    keyboard_feature = bytes([0x05, 0x01, 0x09, 0x06, 0xA1, 0x01, 0xA4, 0x75, 0x08, 0x95,
                              0x08, 0xB1, 0x02, 0xB4, 0xFE, 0x02, 0x01, 0xAA, 0xBB, 0x0B,
                              0x01, 0x00, 0x00, 0xFF, 0xA1, 0x02, 0xC0, 0xC0])
    write("report_descriptor", "push_pop_long_item", keyboard_feature)
    write("report_descriptor", "unclosed", bytes([0x05, 0x01, 0xA1, 0x01, 0xA1, 0x02]))
    write("report_descriptor", "huge_counts",
          bytes([0x77, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0xFF, 0xFF, 0xFF, 0xFF, 0xB1, 0x02]))


# --- Rolling code ---------------------------------------------------------------


def rolling_input(width32, size_choice, small_size, address, word_length, hex_numbers, count,
                  step, device_offset, devices, text, full_address=False, full_length=False):
    seed = Provider()
    seed.byte(1 if width32 else 0)
    seed.integer(small_size, 0, 64)
    seed.integer(size_choice, 0, 8)
    seed.byte(1 if full_address else 0)
    if full_address:
        seed.integer(address, -2**31, 2**31 - 1)
    else:
        sizes = [0, 1, 2, 7, 8, 16, 0x8400, 0x10000, small_size]
        seed.integer(address, -2, sizes[size_choice] // 2 + 2)
    seed.byte(1 if full_length else 0)
    if full_length:
        seed.integer(word_length, -2**31, 2**31 - 1)
    else:
        seed.integer(word_length, -1, 6)
    seed.byte(1 if hex_numbers else 0)
    seed.string(count).string(step)
    seed.integer(device_offset, 0, 8)
    seed.integer(devices, 0, 8)
    seed.raw(text)
    return seed.build()


def rolling_seeds():
    write("rolling_code", "tx5_two_words",
          rolling_input(False, 6, 0, 0x100, 2, True, "000000ff", "1", 0, 1,
                        b"[Rolling Code]\r\nAddress=0\r\n"))
    write("rolling_code", "tx64_wraps",
          rolling_input(True, 7, 0, 0x7FFC, 2, False, "fffffffffffffffe", "3", 2, 3, b""))
    write("rolling_code", "at_the_end",
          rolling_input(False, 8, 10, 4, 1, True, "ABCD", "0010", 1, 8, b"; remark\n"))
    write("rolling_code", "too_wide",
          rolling_input(False, 5, 0, 0, 5, False, "1", "1", 0, 1, utf16le("[Other]\r\nx=1\r\n")))
    write("rolling_code", "negative_address",
          rolling_input(True, 3, 0, -1, 1, True, "zz", "", 0, 1, b"",
                        full_address=True))
    write("rolling_code", "huge_length",
          rolling_input(False, 2, 0, 0, 0x40000000, False, "1", "1", 0, 2, b"",
                        full_length=True))


# --- Special VID/PID table ----------------------------------------------------------


def special_pid_seeds():
    write("special_pid", "sample_ui_settings",
          (EXAMPLES / "sample-settings" / "Settings" / "UISettings.ini").read_bytes())
    table = ("[SpecialPID]\r\nCount=4\r\n"
             "[SpecialPID0]\r\nVID=0x1234\r\nPID=0x5678\r\nChipName=TX5K3317\r\n"
             "FWName=fw.TX5\r\nFWType=TX5\r\nCodeSecurity=0\r\n"
             "[SpecialPID1]\r\nVID=0x1234\r\nPID=0x5679\r\nChipName=TX64K36x\r\n"
             "FWName=fw.hex\r\nFWType=hex\r\nCodeSecurity=2\r\n"
             "[SpecialPID2]\r\nVID=1\r\nPID=2\r\nCodeSecurity=3\r\n"
             "[SpecialPID3]\r\nFWName=missing.hex\r\nFWType=HEX\r\nChipName=nothing\r\n")
    write("special_pid", "four_entries_utf16", utf16le(table))
    write("special_pid", "four_entries_utf8", table)
    write("special_pid", "count_huge", "[SpecialPID]\nCount=0x7fffffff\n[SpecialPID5]\nFWType=BIN\n")
    write("special_pid", "count_negative", "[SpecialPID]\nCount=-3\n")
    write("special_pid", "names_outside",
          "[SpecialPID]\nCount=3\n[SpecialPID0]\nFWName=..\\..\\fw.TX5\nFWType=TX5\n"
          "[SpecialPID1]\nFWName=\\fw.TX5\nFWType=tx5\n[SpecialPID2]\nFWName=\nFWType=TX5\n")


# --- ISP command layer ----------------------------------------------------------------

FAIL, RAW, ACK, BUSY, STATUS, CHECKSUM = 0, 1, 2, 5, 6, 7
COMMANDS = {"GetFirmwareVersion": 0, "CompareIspPassword": 1, "EnableErase": 3,
            "GetChipEraseResult": 4, "EnableProgram": 5, "GetCheckSum": 6, "GetCodeOption4": 11,
            "GetFirmwareVersionBlock64": 12, "EnableProgramBlock64": 16, "EnterIspMode20": 17,
            "GetCheckSum26": 24, "SetCodeOption28": 26, "EnableCheckData2A": 28}


def isp_start(block_choice, block_size=0, interface_class=0, family=0, command=""):
    seed = Provider()
    seed.integer(block_size, -1, 5000)
    seed.integer(block_choice, 0, 2)
    seed.integer(interface_class, 0, 2)
    seed.byte(1)  # the interface has the expected report length
    seed.integer(0, 0, 5000)
    seed.integer(family, -1, 15)
    seed.string(command)
    seed.byte(1)  # boot-mode request accepted
    seed.byte(1)  # device-information request accepted
    seed.byte(RAW)
    seed.raw(bytes([0x01, 0x01]) + bytes(64))
    return seed


def isp_seeds():
    seed = isp_start(0)
    for name in ("GetFirmwareVersion", "CompareIspPassword", "EnableProgram"):
        seed.integer(COMMANDS[name], 0, 28)
        if name == "CompareIspPassword":
            for byte in (0x40, 0x17, 0x29, 0x58):
                seed.byte(byte)
        if name == "EnableProgram":
            seed.integer(0, 0, 0xFFFF).integer(64, 0, 0xFFFF)
        seed.byte(1).byte(ACK)
    seed.integer(COMMANDS["GetCheckSum"], 0, 28).integer(0, 0, 0xFFFF)
    seed.byte(1).byte(CHECKSUM).byte(0x12).byte(0x34)
    write("isp_command", "set8_happy", seed.build())

    seed = isp_start(0, family=6, command="AA55A55AFF003381")
    seed.integer(COMMANDS["EnterIspMode20"], 0, 28)
    seed.byte(1).byte(1).byte(BUSY).byte(BUSY).byte(ACK)
    seed.integer(COMMANDS["GetCheckSum26"], 0, 28).integer(0x100, 0, 0xFFFF)
    seed.byte(1).byte(1)
    for _ in range(60):
        seed.byte(BUSY)
    seed.integer(COMMANDS["SetCodeOption28"], 0, 28)
    for byte in range(8):
        seed.byte(byte)
    for _ in range(2):
        seed.byte(1).byte(1).byte(STATUS).byte(0xFA).byte(0xFA).byte(0xFA).byte(0xFA)
    write("isp_command", "polled_busy", seed.build())

    seed = isp_start(1)
    seed.integer(COMMANDS["GetFirmwareVersionBlock64"], 0, 28)
    seed.byte(1).byte(ACK)
    seed.integer(COMMANDS["EnableProgramBlock64"], 0, 28)
    seed.integer(0x08000000, 0, 0xFFFFFFFF).integer(1024, 0, 0xFFFF)
    seed.byte(1).byte(FAIL)
    seed.integer(COMMANDS["EnableErase"], 0, 28).integer(0, 0, 0xFFFF).byte(1).byte(0)
    seed.integer(COMMANDS["GetChipEraseResult"], 0, 28).byte(RAW)
    seed.raw(bytes(64))
    write("isp_command", "set64", seed.build())

    seed = isp_start(2, block_size=4095, interface_class=2, command="not hex digits!!")
    seed.integer(COMMANDS["GetCodeOption4"], 0, 28)
    for _ in range(4):
        seed.byte(1).byte(ACK)
    seed.integer(COMMANDS["EnableCheckData2A"], 0, 28).byte(1).byte(BUSY).byte(FAIL)
    write("isp_command", "largest_report", seed.build())


# --- Station options file (txisp program --config) ------------------------------------


def config_file_seeds():
    write("config_file", "station",
          "# /etc/txisp/line1.conf\n--chip TX5K3317\n--file /srv/txisp/line 1/fw.TX5\n"
          "--rolling /srv/txisp/line 1/fw.INI\n--yes\n--watch\n")
    write("config_file", "crlf_blanks_and_equals",
          "\r\n  \t--file=fw.hex \t\r\n\t# comment\r\n-y\r\n--json")
    write("config_file", "not_an_option", "--watch\nchip TX5K3317\n")
    write("config_file", "config_inside", "--config=/etc/txisp/other.conf\n")


def main():
    # file_then_folder.zip holds a name twice on purpose.
    warnings.filterwarnings("ignore", "Duplicate name")
    hex_seeds()
    tx5_seeds()
    bin_seeds()
    ini_seeds()
    archive_seeds()
    resources_seeds()
    descriptor_seeds()
    rolling_seeds()
    special_pid_seeds()
    isp_seeds()
    config_file_seeds()
    return 0


if __name__ == "__main__":
    sys.exit(main())
