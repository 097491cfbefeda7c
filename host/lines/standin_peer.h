// The modem stand-in on a simulated PC line: characters from the PC's UART
// reach the stand-in as the stand-in's receiver samples them, and what the
// stand-in sends goes back into the UART one character time apart.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "modem/standin.h"
#include "platform/sim/serial_peer.h"

namespace host {

class StandinPeer : public sim::SerialPeer {
public:
    explicit StandinPeer(const modem::Options& options);
    ~StandinPeer() override;
    StandinPeer(const StandinPeer&) = delete;
    StandinPeer& operator=(const StandinPeer&) = delete;

    void from_pc(uint8_t byte, uint32_t bit_rate, const line::Framing& framing, sim::MachineTime start) override;
    void advance(sim::MachineTime now) override;
    void close() override;

    // Outlives the line, so that what happened can be read once it is down.
    std::shared_ptr<const modem::Standin> standin() const { return core_; }

private:
    void pump(uint64_t now_ns);

    std::shared_ptr<modem::Standin> core_;
    uint64_t wake_id_ = 0;
    uint64_t wake_at_ = UINT64_MAX;
    bool closed_ = false;
};

// options: the stand-in's option text (see modem/options.h); empty for a
// modem that does everything right. On a malformed text gives nullptr and
// a message in error.
std::unique_ptr<sim::SerialPeer> make_standin_peer(const std::string& options, std::string& error);

} // namespace host
