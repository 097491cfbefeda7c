// Following one run's line trace (ORV_TRACE, in the gang's scratch
// directory) as it grows, through the trace analysis: the modem's identity
// as the handshake saw it, and how the modem took the configuration lines.
// What has been read is freed from the file at once, so a trace of a whole
// download never holds more than the last look's lines on the disk.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "diagnosis/analysis.h"

namespace gang {

// The identity bytes of the first handshake that gave them; -1 where none came.
struct ModemIdentity {
    int country = -1;
    int platform = -1;
};

struct TraceFollower {
    std::string path;

    // Reads what was added since the last call. A file not there yet is no
    // error (the run has not opened it).
    void follow();
    // At the run's end: the rest, a last line without its line end included.
    void finish();
    diagnosis::Analysis analysis() const;

    TraceFollower();

private:
    struct State;
    std::shared_ptr<State> state_;
};

ModemIdentity identity_of(const diagnosis::Analysis& analysis);

// The download went through, but the modem did not take a configuration
// line, or left one unanswered.
bool config_unanswered(const diagnosis::Analysis& analysis);

} // namespace gang
