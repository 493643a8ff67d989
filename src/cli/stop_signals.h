#pragma once

// Ctrl-C and SIGTERM as a request to stop, for a command that runs until it
// is told to: the handler only counts the signal and makes a descriptor
// readable, so a wait can include it and the command ends at a point of its
// own choosing (never in the middle of programming a device). The previous
// handlers come back when the object goes.

#include <csignal>

namespace txisp::cli {

class StopSignals {
public:
    // Installs the handlers; one object at a time.
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    bool Requested() const { return Count() > 0; }
    // How many stop signals arrived.
    int Count() const;
    // The first one: SIGINT or SIGTERM; 0 before any.
    int FirstSignal() const;
    // Readable once a stop signal has arrived.
    int Fd() const;

    // What the handler writes to standard error at each signal, so the
    // person at the terminal knows the press was seen.
    static constexpr const char* kStopNote =
        "\ntxisp: stopping; a unit being programmed is finished first\n";

private:
    struct sigaction previous_int_ {};
    struct sigaction previous_term_ {};
};

}  // namespace txisp::cli
