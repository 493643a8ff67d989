#include "engine/device_routine.h"

#include <cstdio>

#include "engine/device_follow.h"
#include "engine/tx5_sequences.h"
#include "engine/tx64_sequence.h"
#include "isp/command_names.h"
#include "isp/mode_switch.h"

namespace txisp::engine {
namespace {

// The version checks report a refusal as a failed response.
constexpr isp::CommandResult kVersionRefused{isp::ReturnCode::AckFailed};

using firmware::ProgramSequence;
using firmware::VersionRule;

ProgramSequence SequenceForVariant(const firmware::FamilyRoutine& routine, int variant) {
    if (variant == 0) return routine.Variant0;
    if (variant == 1) return routine.Variant1;
    return ProgramSequence::None;
}

bool NotForThisChip(DeviceRun& run) {
    return run.Report(kVersionRefused, isp::kVersionNotForThisChip);
}
bool NotSupported(DeviceRun& run) {
    return run.Report(kVersionRefused, isp::kVersionNotSupported);
}
bool DiffersFromImage(DeviceRun& run) {
    return run.Report(kVersionRefused, isp::kVersionDiffersFromImage);
}

// R1 and R2.
bool CheckTx5Version(DeviceRun& run, const firmware::FamilyRoutine& routine,
                     const isp::VersionBytes& d) {
    run.BeginStep(FailureStep::VersionCheck);
    firmware::FamilyRunState& state = run.State();
    const firmware::FamilyDescriptor& family = *state.Descriptor;
    if (d[0] != family.VersionByte0 || d[1] != family.VersionByte1) return NotForThisChip(run);
    state.VersionByte2 = d[2];
    state.VersionByte3 = d[3];
    const int variant = d[3];
    // A variant past the parameter table has no row to read the image's
    // version address from; no family supports one.
    if (!firmware::SelectParameterRow(state, variant)) return NotSupported(run);

    const std::size_t at = 2 * static_cast<std::size_t>(run.Row().VersionAddress);
    if (at + 4 > run.Image().size()) return NotSupported(run);
    const auto i = run.Image().subspan(at, 4);
    const bool equal = routine.Rule == VersionRule::R1 ? std::equal(d.begin(), d.end(), i.begin())
                                                       : i[0] == d[0] && i[1] == d[1];
    if (equal) {
        const ProgramSequence sequence = SequenceForVariant(routine, variant);
        if (sequence == ProgramSequence::None) return NotSupported(run);
        return RunTx5Sequence(run, sequence);
    }
    // A version-free image (bytes 0 .. 2 zero; byte 3 is not looked at) is
    // taken by the families that have a sequence for it, on variant 0.
    const bool version_free = i[0] == 0 && i[1] == 0 && i[2] == 0;
    if (routine.Rule == VersionRule::R1 && routine.VersionFree != ProgramSequence::None &&
        variant == 0 && version_free)
        return RunTx5Sequence(run, routine.VersionFree);
    return DiffersFromImage(run);
}

// R3.
bool CheckTx64Version(DeviceRun& run, const isp::VersionBytes& d, isp::SecurityBytes s) {
    run.BeginStep(FailureStep::VersionCheck);
    firmware::FamilyRunState& state = run.State();
    const firmware::FamilyDescriptor& family = *state.Descriptor;
    if (d[0] != family.VersionByte0 || d[1] != family.VersionByte1) return NotForThisChip(run);
    if (d[2] != family.VersionByte2 || d[3] != family.VersionByte3) return NotForThisChip(run);
    if (s[2] == 0x55 && s[3] == 0xAA) return NotForThisChip(run);

    const std::int32_t level = run.Params().CodeSecurity;
    const firmware::SecurityHandling handling = state.Routine->Security;
    bool security_send_needed = true;
    if (handling == firmware::SecurityHandling::RefuseOtherLevel) {
        security_send_needed = SecuritySendNeeded(level, s);
        if (security_send_needed && CarriesProtectionLevel(s)) {
            // The device carries another protection level than the chosen
            // one: it goes back to user mode untouched, with no trace line
            // of the system's own; the run's log file says why.
            run.Isp().ReturnUserMode();
            return run.FailQuietly("protected at another code security level than the chosen one");
        }
    }
    if (handling == firmware::SecurityHandling::SetLevelBeforeProgramming) {
        const std::uint16_t word = SecurityLevelWord(level, run.Family());
        s[2] = static_cast<std::uint8_t>(word);
        s[3] = static_cast<std::uint8_t>(word >> 8);
        run.BeginStep(FailureStep::Security);
        if (!run.Report(run.Isp().SetEncryptionAlgorithmBlock64(s), isp::kSetEncryptionAlgorithm))
            return false;
        run.BeginStep(FailureStep::VersionCheck);
    }
    state.VersionByte2 = d[2];
    state.VersionByte3 = d[3];
    if (!firmware::SelectParameterRow(state, d[2]) || d[2] != 0) return NotSupported(run);
    return RunSequenceG(run, s, security_send_needed);
}

std::string HeaderLine(const RunParams& params, int device_number) {
    char line[80];
    std::snprintf(line, sizeof line, "----VID: %.4X  PID: %.4X-----  No. %.3d",
                  static_cast<unsigned>(params.Vid), static_cast<unsigned>(params.Pid),
                  device_number);
    return line;
}

// The version request's first command with the family's command set (for
// the status-polled set, entering ISP mode), and the name its failure is
// traced under.
struct FirstCommand {
    isp::CommandResult Result;
    int Command = isp::kGetFirmwareVersion;
};

FirstCommand SendFirstCommand(DeviceRun& run, isp::VersionBytes& version,
                              isp::SecurityBytes& security) {
    isp::IspCommands& isp = run.Isp();
    switch (run.State().Traits->Commands) {
        case firmware::CommandSet::StatusPolled:
            return {isp.EnterIspMode20(), isp::kEnterIspMode20};
        case firmware::CommandSet::Block64:
            return {isp.GetFirmwareVersionBlock64(version, security)};
        case firmware::CommandSet::Byte8:
            break;
    }
    return {isp.GetFirmwareVersion(version)};
}

// Reads d0 .. d3 (and s0 .. s3 from a TX64 boot loader) with the family's
// command set. A first command that fails may mean the device went away to
// come back as its boot loader on another node: the request starts over
// there. One that does not come back fails as the first command did.
bool ReadVersion(DeviceRun& run, isp::VersionBytes& version, isp::SecurityBytes& security) {
    run.BeginStep(FailureStep::VersionRead);
    FirstCommand first = SendFirstCommand(run, version, security);
    if (!first.Result.ok() && FollowIntoBootLoader(run))
        first = SendFirstCommand(run, version, security);
    if (!run.Report(first.Result, first.Command)) return false;
    // One name for the version request of every command set.
    if (run.State().Traits->Commands == firmware::CommandSet::StatusPolled &&
        !run.Report(run.Isp().GetFirmwareVersion21(version), isp::kGetFirmwareVersion))
        return false;
    run.DeviceVersion = version;
    return true;
}

}  // namespace

bool RunDeviceRoutine(DeviceRun& run) {
    const RunParams& params = run.Params();
    // Only family 6 has such a PID, so the message names its chip.
    const std::uint16_t maker_only_pid = run.State().Traits->MakerOnlyPid;
    if (maker_only_pid != 0 && params.Vid != firmware::kMakerVid && params.Pid == maker_only_pid)
        return run.Fail("No ISP device is found for TX5K33E28!!");
    run.Trace(HeaderLine(params, run.DeviceNumber()));
    run.BeginStep(FailureStep::BootModeSwitch);
    const hid::TransferResult switched =
        isp::ReturnBootMode(run.Link(), run.Clock(), params.Family, params.CheckDeviceCmd);
    if (!switched) {
        run.Fail(isp::kReturnKernelModeFailedTrace, switched.SystemError());
        // The operator acknowledges it before the run goes on to the next
        // device.
        run.Prompts().ShowMessage(isp::kErrorCaption, isp::kReturnBootModeFailed);
        return false;
    }
    isp::VersionBytes version{};
    isp::SecurityBytes security{};
    if (!ReadVersion(run, version, security)) return false;
    const firmware::FamilyRoutine& routine = *run.State().Routine;
    if (routine.Rule == VersionRule::R3) return CheckTx64Version(run, version, security);
    return CheckTx5Version(run, routine, version);
}

}  // namespace txisp::engine
