/*
 * Turns each command's outcome into the ordered message boxes the window shows. Every NoticesOf
 * overload chooses its boxes by the outcome's result case. Those that involve a device search pass
 * on to the DeviceSearch overload, with or without the not-found box. Texts are the file layer's
 * fixed messages under the error caption, or the outcome's own cause under the caller's title.
 */
#include "app/outcomes.h"

#include "engine/run_params.h"
#include "firmware/tx5_file.h"

namespace txisp::app {

namespace {

// Moves the added notices onto the end, keeping their order after the ones already there.
void Append(std::vector<Notice>& to, std::vector<Notice> more) {
    to.insert(to.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

Notice ErrorNotice(std::string_view text) {
    return {std::string(firmware::kErrorCaption), std::string(text)};
}

}  // namespace

std::vector<Notice> NoticesOf(const DeviceSearch& search, std::string_view title,
                              NotFoundNotice not_found) {
    std::vector<Notice> notices;
    // The special-firmware box needs both the result and the entry; a failure of None adds
    // nothing.
    if (search.Result == SearchResult::SpecialFirmwareRefused && search.SpecialEntry) {
        switch (search.SpecialFailure) {
            case firmware::SpecialFirmwareFailure::Tx5Unreadable:
                notices.push_back(ErrorNotice(firmware::kLoadTx5FileFailed));
                break;
            case firmware::SpecialFirmwareFailure::HexMalformed:
                notices.push_back(
                    {std::string(title), firmware::MalformedHexMessage(*search.SpecialEntry)});
                break;
            case firmware::SpecialFirmwareFailure::None:
                break;
        }
    }
    // With Show, any result but Found adds the not-found box after any special-firmware box. For
    // example, SpecialFirmwareRefused with Tx5Unreadable gives the load-failed box, then "Can't
    // Find USB HID Device!!".
    if (not_found == NotFoundNotice::Show && search.Result != SearchResult::Found) {
        notices.push_back(ErrorNotice(kDeviceNotFound));
    }
    return notices;
}

std::vector<Notice> NoticesOf(const StartUp& outcome, std::string_view title) {
    std::vector<Notice> notices;
    // One box for each special entry dropped for its code-security level, shown before any search
    // boxes.
    for (const firmware::SpecialPidEntry& entry : outcome.Settings.WrongCodeSecurity)
        notices.push_back({std::string(title), firmware::WrongCodeSecurityMessage(entry)});
    // This overload takes the DeviceChangeOutcome, which omits the not-found box, so start-up
    // never reports a missing device as a box.
    Append(notices, NoticesOf(outcome.FirstSearch, title));
    return notices;
}

std::vector<Notice> NoticesOf(const LoadFileOutcome& outcome, std::string_view title) {
    switch (outcome.Result) {
        case LoadFileResult::Tx5CannotOpen:
            return {{std::string(title), outcome.Cause}};
        case LoadFileResult::Tx5NotValid:
            return {{std::string(title), std::string(firmware::kNotValidTx5File)}};
        case LoadFileResult::Sha256Mismatch:
            // Mismatch is dereferenced without a check, so an outcome with this result must carry
            // it.
            return {{std::string(title), Sha256MismatchText(*outcome.Mismatch)}};
        // Load File of a HEX or binary file goes on without a word, whatever
        // it found.
        case LoadFileResult::HexBinNeither:
        case LoadFileResult::HexBinNotLoaded:
        case LoadFileResult::Loaded:
        case LoadFileResult::Busy:
        case LoadFileResult::Cancelled:
            return {};
    }
    return {};
}

std::vector<Notice> NoticesOf(const StartOutcome& outcome, std::string_view title) {
    switch (outcome.Result) {
        case StartResult::PasswordRefused:
            // Two boxes: the failed check under the title, then the expected password format under
            // the error caption.
            return {{std::string(title), std::string(outcome.PasswordProblem)},
                    ErrorNotice(engine::kWrongPasswordFormat)};
        case StartResult::NoDevice:
            return NoticesOf(outcome.Search, title, NotFoundNotice::Show);
        case StartResult::FirmwareUnreadable:
            return {ErrorNotice(firmware::kLoadTx5FileFailed)};
        case StartResult::StoreUnavailable:
        case StartResult::RollingUnavailable:
        case StartResult::RollingRefused:
            return {ErrorNotice(outcome.Cause)};
        case StartResult::FirmwareSha256Mismatch:
            return {ErrorNotice(Sha256MismatchText(*outcome.Mismatch))};
        case StartResult::RunStarted:
            // A special entry may have failed before another was found.
            return NoticesOf(outcome.Search, title, NotFoundNotice::Omit);
        case StartResult::UpgradeDeclined:
        case StartResult::Busy:
        case StartResult::DevicesNotChosen:
        case StartResult::RunNotStarted:
            return {};
    }
    return {};
}

std::vector<Notice> NoticesOf(const DeviceChangeOutcome& outcome, std::string_view title) {
    // Ignored and Deferred changes carry no search and show nothing.
    if (!outcome.Search) return {};
    return NoticesOf(*outcome.Search, title, NotFoundNotice::Omit);
}

std::vector<Notice> NoticesOf(const RunEndOutcome& outcome) {
    // A write failure has a fixed text; a refusal or a lost store shows the store's own reason
    // from RollingCause.
    switch (outcome.Rolling) {
        case RollingAdvance::WriteFailed:
            return {ErrorNotice(kSaveRollingCodeFailed)};
        case RollingAdvance::Refused:
        case RollingAdvance::StoreAway:
            return {ErrorNotice(outcome.RollingCause)};
        case RollingAdvance::NotUsed:
        case RollingAdvance::Advanced:
            break;
    }
    return {};
}

std::string Sha256MismatchText(const Sha256Mismatch& mismatch) {
    return mismatch.File + ": its SHA-256 is " + mismatch.Actual + ", not the expected " +
           mismatch.Expected;
}

}  // namespace txisp::app
