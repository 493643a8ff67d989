/*
 * Runs sequence G for the TX64 families. Unless the family erases as it programs, it presents the
 * password, erases and checks the chip blank; it then sends the image in 64-byte blocks, compares
 * the chip's checksum with a word sum of the image, writes the protection level when the family's
 * security handling calls for it, and sends the chip back to user mode. ErasesAsItPrograms decides
 * both whether the erase phase runs and the level-0 word. Each phase opens with BeginStep so a
 * failure is charged to it, and every failure returns false before ReturnUserMode is reached.
 */
#include "engine/tx64_sequence.h"

#include <optional>

#include "firmware/checksums.h"
#include "isp/command_names.h"

namespace txisp::engine {
namespace {

// A boot loader that erases as it programs needs this long after Enable
// Program before the first block.
constexpr std::uint32_t kProgramStartWaitMs = 20;
// The checksum sits little-endian in report bytes 8 and 9: byte 8 = 0x00 and byte 9 = 0x80 read as
// 0x8000, the blank checksum of rows 12, 16 and 17.
constexpr std::size_t kReportChecksumByte = 8;

// TX64 families have one variant, so the variant-0 sequence is the family's.
bool ErasesAsItPrograms(firmware::ChipFamily family) {
    const firmware::FamilyRoutine* routine = firmware::FindFamilyRoutine(family);
    // A value that is not a family has no routine row and counts as erasing first.
    return routine != nullptr && routine->Variant0 == firmware::ProgramSequence::GNoErase;
}

// An empty Checksum never equals a row's checksum or a word sum, so a failed read fails the blank
// check or the verify, and SystemError passes the read's error on to Fail.
struct ChecksumReport {
    std::optional<std::uint16_t> Checksum;
    std::optional<int> SystemError;  // of the read, when it failed
};

// The chip's checksum from a raw report. A report that cannot be read gives
// no checksum: the buffer would only hold what an earlier read left there.
ChecksumReport ReadChecksumReport(DeviceRun& run, std::string_view what) {
    isp::Block64 report{};
    if (const hid::TransferResult received = run.Isp().ReceiveBlock64(report); !received) {
        run.Log().Note("device " + std::to_string(run.DeviceNumber()) + ": the " +
                       std::string(what) + " report could not be read");
        return {std::nullopt, received.SystemError()};
    }
    return {static_cast<std::uint16_t>(report[kReportChecksumByte] |
                                       (report[kReportChecksumByte + 1] << 8)),
            std::nullopt};
}

bool EraseAndBlankCheck(DeviceRun& run) {
    const firmware::ChipParameters& row = run.Row();
    isp::IspCommands& isp = run.Isp();
    run.BeginStep(FailureStep::Password);
    // The password goes before the erase; a family that skips this function sends none.
    if (!run.Report(isp.CompareIspPasswordBlock64(), isp::kCompareIspPassword)) return false;
    run.BeginStep(FailureStep::Erase);
    run.Progress().BeginPhase(0);
    const isp::CommandResult erase =
        isp.EnableEraseBlock64(row.EraseStart, static_cast<std::uint8_t>(row.EraseValue));
    if (!run.Report(erase, isp::kEnableErase)) return false;
    // A fixed run of 100 progress steps rather than a poll of the chip: each step waits the row's
    // EraseWaitMultiplier erase step delays, two for row 12 and one for rows 13 and 14.
    for (int p = 1; p <= 100; ++p) {
        run.Progress().SetProgress(p);
        run.Wait(run.Timing().EraseStepDelayMs, row.EraseWaitMultiplier);
    }
    run.BeginStep(FailureStep::BlankCheck);
    // Row 13, for example, must report 0xC000 here.
    if (const ChecksumReport erased = ReadChecksumReport(run, "erase");
        erased.Checksum != row.BlankChecksum)
        return run.Fail("Blank Check Failed!!", erased.SystemError);
    run.Trace("Blank Check OK!!");
    return true;
}

bool ProgramAndVerify(DeviceRun& run) {
    const firmware::ChipParameters& row = run.Row();
    isp::IspCommands& isp = run.Isp();
    run.BeginStep(FailureStep::Program);
    run.Progress().BeginPhase(1);
    // Programming starts at address 0, the TX64 program start.
    if (!run.Report(isp.EnableProgramBlock64(0, row.BlockCount), isp::kEnableProgram)) return false;
    if (ErasesAsItPrograms(run.Family())) run.Wait(kProgramStartWaitMs);
    const std::span<std::uint8_t> image = run.Image();
    const int blocks = row.BlockCount;
    // Checked before any block goes out: row 12 needs 64 x 1024 = 0x10000 bytes, which is also its
    // image length.
    if (64u * row.BlockCount > image.size() || row.ImageLength > image.size())
        return run.FailQuietly("the parameter row's blocks reach past the image");
    for (int i = 0; i < blocks; ++i) {
        run.AtBlock(i, blocks);
        // Block i is image bytes 64i to 64i + 63.
        if (const hid::TransferResult sent = isp.SendBlock64(image.subspan(64u * i).first<64>());
            !sent)
            return run.Fail("Program Failed!!", sent.SystemError());
        run.Wait(run.Timing().BlockDelayMs);
        // With 512 blocks, block 0 shows 1 and block 511 shows 511 * 100 / 512 + 1 = 100.
        run.Progress().SetProgress(i * 100 / blocks + 1);
        run.Wait(run.Timing().ProgressDelayMs);
    }
    run.Trace("Program OK!!");
    run.Progress().SetProgress(100);
    run.BeginStep(FailureStep::Verify);
    const ChecksumReport programmed = ReadChecksumReport(run, "programming");
    // The sum covers the whole ImageLength, fill bytes past the file's data included.
    if (programmed.Checksum != firmware::WordSum16(image.first(row.ImageLength)))
        return run.Fail("Data Verify Failed!!", programmed.SystemError);
    run.Trace("Data Verify OK!!");
    return true;
}

}  // namespace

std::uint16_t SecurityLevelWord(std::int32_t level, firmware::ChipFamily family) {
    switch (level) {
        case 0:
            // Negative levels also fall to the default 0x55AA below.
            return ErasesAsItPrograms(family) ? 0x0000 : 0xFFFF;
        case 1:
            return 0x5A5A;
        case 2:
            return 0xA5A5;
        default:
            return 0x55AA;
    }
}

// Only levels 1 and 2 can match: level 1 on s2 s3 = 5A 5A gives false, while level 0 or 3 always
// gives true.
bool SecuritySendNeeded(std::int32_t level, const isp::SecurityBytes& security) {
    const bool at_level_1 = security[2] == 0x5A && security[3] == 0x5A;
    const bool at_level_2 = security[2] == 0xA5 && security[3] == 0xA5;
    return !((level == 1 && at_level_1) || (level == 2 && at_level_2));
}

// Mixed bytes such as 5A A5 give false.
bool CarriesProtectionLevel(const isp::SecurityBytes& security) {
    return security[2] == security[3] && (security[2] == 0x5A || security[2] == 0xA5);
}

bool RunSequenceG(DeviceRun& run, isp::SecurityBytes security, bool security_send_needed) {
    const firmware::ChipFamily family = run.Family();
    // `security` is a copy, so the caller's bytes stay as reported; s0 and s1 go out unchanged.
    const std::uint16_t level_word = SecurityLevelWord(run.Params().CodeSecurity, family);
    if (!ErasesAsItPrograms(family) && !EraseAndBlankCheck(run)) return false;
    if (!ProgramAndVerify(run)) return false;
    // Low byte to s2, high byte to s3.
    security[2] = static_cast<std::uint8_t>(level_word);
    security[3] = static_cast<std::uint8_t>(level_word >> 8);
    // A family that sets the level before programming took it then; one that
    // refuses other levels only when the device did not carry it already.
    using enum firmware::SecurityHandling;
    const firmware::SecurityHandling handling = run.State().Routine->Security;
    // NoLevel and SetLevelBeforeProgramming send nothing here; family 13 choosing level 2 on a
    // device already at A5 A5 sends nothing either.
    const bool send =
        handling == AfterVerification || (handling == RefuseOtherLevel && security_send_needed);
    run.BeginStep(FailureStep::Security);
    if (send && !run.Report(run.Isp().SetEncryptionAlgorithmBlock64(security),
                            isp::kSetEncryptionAlgorithm))
        return false;
    // Reached only when every earlier step succeeded.
    run.Isp().ReturnUserMode();
    return true;
}

}  // namespace txisp::engine
