// Judging a download against its orders. A pass that ordered a failure must
// show that failure and no later pass; a pass that ordered none must have
// been accepted and have ended with verdict 20.
#include "modem/program/judgement.h"

#include "modem/modem_wire.h"

namespace modem {

namespace {

// What a downloader accepts of the modem's side of the handshake, as the
// modem's maker states it (the bytes themselves are in modem_wire.h; none is
// taken from the downloader).
constexpr uint32_t IDENTITY_BYTES = wire::IDENTITY_LENGTH;
constexpr int SUPPORTED_PLATFORMS[] = {13, 12, 2, 5, 9};
constexpr int SUPPORTED_COUNTRIES[] = {0x00, 0xE2};

// Longest XOFF hold the downloader rides out (its congestion wait is 180
// ticks of about 54.9 ms).
constexpr uint32_t LONGEST_RIDDEN_HOLD_MS = 9800;

template <size_t N>
bool listed(const int (&table)[N], int v) {
    for (int t : table)
        if (t == v) return true;
    return false;
}

bool accepted(const Journal& j, int p) {
    for (const PassSeen& s : j.passes)
        if (s.pass_index == p && s.accepted) return true;
    return false;
}

uint64_t accepted_at(const Journal& j, int p) {
    for (const PassSeen& s : j.passes)
        if (s.pass_index == p && s.accepted) return s.t_ns;
    return 0;
}

bool sent_byte_after(const Journal& j, uint8_t byte, uint64_t t_ns) {
    for (const SentChar& c : j.sent)
        if (c.byte == byte && c.start_ns >= t_ns) return true;
    return false;
}

bool pass_after(const Journal& j, int p) {
    for (const PassSeen& s : j.passes)
        if (s.pass_index > p) return true;
    return false;
}

std::string byte_or_none(int v) { return v == NO_BYTE ? std::string("none") : std::to_string(v); }

// A handshake the downloader goes through on pass p; on the first pass it
// also checks the platform and the country.
bool handshake_goes_through(const Options& o, int p, bool first) {
    if (o.silent || o.ready.at(p) == NO_BYTE || o.echo.at(p) != wire::SYNC_ECHO) return false;
    if (o.identity_count.at(p) != IDENTITY_BYTES || o.zero.at(p) != wire::IDENTITY_ZERO) return false;
    return !first || (listed(SUPPORTED_PLATFORMS, o.platform.at(p)) && listed(SUPPORTED_COUNTRIES, o.country.at(p)));
}

Judgement with(Order order, int p, bool met, std::string ordered, std::string seen) {
    Judgement v;
    v.order = order;
    v.pass = p;
    v.met = met;
    v.ordered = std::move(ordered);
    v.seen = std::move(seen);
    return v;
}

} // namespace

Judgement judge_download(const Options& o, const Journal& j) {
    const int first = o.starts_in_loader ? 1 : 0;
    for (int p = first; p < 2; ++p) {
        const std::string pn = pass_name(p);
        const bool later_pass = pass_after(j, p);
        if (!handshake_goes_through(o, p, p == first)) {
            bool acc = accepted(j, p);
            return with(Order::HandshakeFails, p, !acc && !later_pass && j.records[p] == 0,
                        "the " + pn + "-pass handshake to fail",
                        acc ? "it was accepted" : "no accepted " + pn + " pass");
        }
        if (!accepted(j, p))
            return with(Order::WholeDownload, p, false, "a whole download", "the " + pn + " pass was never accepted");
        if (o.erase_start.at(p) == NO_BYTE || o.erase_end.at(p) != wire::ERASE_DONE)
            return with(Order::EraseFails, p, j.records[p] == 0 && !later_pass, "the " + pn + "-pass erase to fail",
                        j.records[p] ? "a stream followed it" : "no stream followed it");
        const StreamFault& fail = o.fail.at(p);
        if (fail.on) {
            bool sent = sent_byte_after(j, fail.byte, accepted_at(j, p));
            std::string seen = sent ? "it was sent" : "it was never sent";
            if (later_pass) seen += ", and the downloader went on to another pass";
            return with(Order::StreamEndsWithByte, p, sent && !later_pass,
                        "the " + pn + " stream to end with byte " + std::to_string(fail.byte), seen);
        }
        const XoffHold& hold = o.xoff.at(p);
        if (hold.on && (hold.forever || hold.ms > LONGEST_RIDDEN_HOLD_MS))
            return with(Order::StreamStalls, p, j.verdicts[p] == NO_BYTE && !later_pass,
                        "the " + pn + " stream to stall under XOFF",
                        j.verdicts[p] == NO_BYTE ? "no verdict" : "verdict " + std::to_string(j.verdicts[p]));
        if (o.verdict.at(p) != wire::VERDICT_OK)
            return with(Order::Verdict, p, j.verdicts[p] == o.verdict.at(p) && j.records[p] > 0 && !later_pass,
                        "verdict " + byte_or_none(o.verdict.at(p)) + " after the " + pn + " stream",
                        "verdict " + byte_or_none(j.verdicts[p]));
        if (j.verdicts[p] != wire::VERDICT_OK)
            return with(Order::WholeDownload, p, false, "a whole download",
                        "the " + pn + " stream ended with " +
                            (j.verdicts[p] == NO_BYTE ? std::string("no verdict")
                                                      : "verdict " + std::to_string(j.verdicts[p])));
    }
    return with(Order::WholeDownload, 1, true, "a whole download",
                "verdict " + std::to_string(wire::VERDICT_OK) + " after the code stream");
}

} // namespace modem
