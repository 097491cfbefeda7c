/*
 * Turns finished runs into result rows and writes these as a terminal table, as JUnit XML or as
 * JSON, which can be read back to gather several gangs. result_rows joins each run with its USB
 * device and the facts on the images; the writers work from the rows alone. The JSON reader fills
 * the same rows, so a gathered table goes through summary_table like a fresh one. A negative
 * number or an empty text stands for a fact not known, and the writers leave it out, write null or
 * write an empty text.
 */
#include "gang/results.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "base/image_area.h"
#include "gang/text.h"
#include "json/reader.h"
#include "json/utf8.h"
#include "json/writer.h"
#include "protocol/images.h"
#include "version/version.h"

namespace gang {

namespace {

// Padding goes by the columns the text takes on screen, not its bytes, so names with characters of
// several bytes still line up. Longer text is returned whole; cutting it is the caller's work.
std::string cell(const std::string& text, size_t width) {
    size_t have = columns(text);
    return have >= width ? text : text + std::string(width - have, ' ');
}

// ok is asked first; a stopped run is told apart from one that failed by itself.
std::string result_word(const ResultRow& r) { return r.ok ? "ok" : r.stopped ? "stopped" : "FAILED"; }

std::string seconds_text(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", s);
    return buf;
}

// Four digits at least, so 255 gives "0x00FF"; a negative value, a CRC not known, gives an empty
// text.
std::string hex16(int v) {
    if (v < 0) return "";
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%04X", v);
    return buf;
}

// The CRC-16 of one table of chunks, as the downloader computes the code's.
int crc_of(const ImageChunk* chunks, uint16_t count, long& bytes) {
    // crc16_update works on the shared crc_register, so its value is put aside and restored at the
    // end; otherwise a CRC in progress elsewhere would be spoilt. The register is set once before
    // the loop, not for each chunk, so the chunks count as one run of bytes.
    uint16_t kept = crc_register;
    crc_register = 0xFFFF;
    bytes = 0;
    for (uint16_t c = 0; c < count; ++c) {
        for (uint16_t i = 0; i < chunks[c].length; ++i) crc16_update(image_byte(chunks[c], i));
        bytes += chunks[c].length;
    }
    int crc = crc_register;
    crc_register = kept;
    return crc;
}

// A path that cannot be resolved, such as one of a device since unplugged, is returned as it was
// given, so that it can still be compared.
std::string real_path(const std::string& path) {
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

} // namespace

RunFacts built_in_facts() {
    RunFacts f;
    f.version = version::text();
    // The loader is a single chunk, passed as a table of one.
    f.loader_crc = crc_of(&image_store.loader, 1, f.loader_bytes);
    f.code_crc = crc_of(image_store.modem_code, image_store.modem_code_chunks, f.code_bytes);
    return f;
}

// The fraction is cut, not rounded: 999999999 ns gives .999, so it cannot reach 1000 and call for
// a carry into the seconds.
std::string utc_text(long long seconds, long nanoseconds) {
    time_t t = (time_t)seconds;
    tm u{};
    gmtime_r(&t, &u);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", u.tm_year + 1900, u.tm_mon + 1, u.tm_mday,
                  u.tm_hour, u.tm_min, u.tm_sec, (int)(nanoseconds / 1000000 % 1000));
    return buf;
}

std::vector<ResultRow> result_rows(const std::vector<PortRun>& runs, const std::string& station,
                                   const RunFacts& facts, const tty::SystemRoots& roots) {
    // The devices are listed once for all rows, as they are at the time of this call and not when
    // the runs started.
    std::vector<tty::SerialDeviceFound> present = tty::serial_devices_present(roots);
    std::vector<ResultRow> rows;
    for (const PortRun& r : runs) {
        ResultRow row;
        row.station = station;
        row.place = r.place;
        row.label = r.name.label;
        row.port = r.name.port;
        row.device = r.name.setting;
        // Only a setting that is an absolute path can be a device; other kinds of line keep their
        // USB fields empty.
        if (!row.device.empty() && row.device[0] == '/') {
            std::string real = real_path(row.device);
            for (const tty::SerialDeviceFound& d : present) {
                // Both sides are resolved, so a link under /dev/serial/by-id matches the
                // /dev/ttyUSB0 it leads to.
                if (real_path(d.path) != real) continue;
                row.usb_maker = d.maker;
                row.usb_product = d.product;
                row.usb_serial = d.serial;
            }
        }
        row.ok = r.finished && r.ok;
        // A run that never finished counts as stopped, so the table does not call it FAILED.
        row.stopped = r.stopped || !r.finished;
        row.noted = row.ok && r.noted;
        row.exit_code = r.exit_code;
        // Passing end_ms makes the sum the same for a finished run and one that never started: the
        // latter has 0 for both times and gives 0 s.
        row.wall_seconds = r.elapsed_ms(r.end_ms) / 1000.0;
        // In virtual time a run's own clock is the machine's, not the wall's.
        row.seconds = r.report.ended ? r.report.t_ms / 1000.0 : row.wall_seconds;
        row.started = r.started_utc;
        row.ended = r.ended_utc;
        row.status = r.status;
        // Without this a run that was never settled would show an empty reason.
        row.sentence = r.finished ? r.sentence : "not started";
        row.last_phase = r.report.phase;
        row.country = r.identity.country;
        row.platform = r.identity.platform;
        // The facts start as this program's own; the version alone is then replaced by what the
        // run reported.
        row.facts = facts;
        // The version of the orv that ran, where its report says it.
        if (!r.report.orv_version.empty()) row.facts.version = r.report.orv_version;
        row.cpu_ms = r.cpu_ms;
        row.max_rss_kb = r.max_rss_kb;
        rows.push_back(row);
    }
    return rows;
}

// A width of 0 means no limit: names are not shortened and reasons are not wrapped. Otherwise the
// port column gets at most a third of the width, but not less than 12: at 80 columns 80 / 3 = 26,
// at 30 columns 12.
std::string summary_table(const std::vector<ResultRow>& rows, bool with_station, size_t width) {
    // The widths begin at the lengths of the headings "station" and "port", so the heading line
    // fits its columns even when the names are shorter.
    size_t station_w = 7, port_w = 4;
    for (const ResultRow& r : rows) {
        // Measured after terminal_text, because that is the form printed below; measuring the raw
        // name could give another width.
        station_w = std::max(station_w, columns(terminal_text(r.station)));
        port_w = std::max(port_w, columns(terminal_text(r.shown())));
    }
    // The other columns take 34; a name longer than its share gives way in the middle.
    if (width > 0) port_w = std::min(port_w, std::max<size_t>(12, width / 3));
    std::string out;
    // The heading and the rows all go through this one function, which keeps their columns
    // aligned.
    auto line = [&](const std::string& station, const std::string& port, const std::string& result,
                    const std::string& code, const std::string& time, const std::string& reason) {
        std::string l;
        if (with_station) l += cell(elide_middle(station, width ? station_w : SIZE_MAX), station_w) + "  ";
        char code_cell[16];
        std::snprintf(code_cell, sizeof code_cell, "%4s", code.c_str());
        char time_cell[16];
        std::snprintf(time_cell, sizeof time_cell, "%8s", time.c_str());
        l += cell(elide_middle(port, port_w), port_w) + "  " + cell(result, 7) + "  " + code_cell + "  " + time_cell +
             "  ";
        size_t at = columns(l);
        if (width == 0 || reason.empty()) {
            l += reason;
        } else {
            // Too little room beside the row: the reason goes under it.
            size_t indent = width >= at + 24 ? at : 4;
            // At width 80, a row that takes 50 columns leaves room (80 >= 74), so the reason wraps
            // to 30 columns beside it. A row that takes 60 does not (80 < 84), so the reason goes
            // below at indent 4, wrapped to 76.
            std::vector<std::string> parts = wrap_words(reason, width - indent);
            for (size_t i = 0; i < parts.size(); ++i) {
                // The first part stays on the row when the reason stands beside it; each later
                // part, and the first when the reason goes underneath, begins a new line. The
                // blanks that padded the row are dropped before the break.
                if (i > 0 || indent != at) {
                    while (!l.empty() && l.back() == ' ') l.pop_back();
                    l += "\n" + std::string(indent, ' ');
                }
                l += parts[i];
            }
        }
        while (!l.empty() && l.back() == ' ') l.pop_back();
        out += l + "\n";
    };
    line("station", "port", "result", "exit", "time", "reason");
    size_t good = 0;
    for (const ResultRow& r : rows) {
        if (r.ok) ++good;
        // A plain good run gets no reason; a noted one shows its sentence though it counts as ok.
        line(terminal_text(r.station), terminal_text(r.shown()), result_word(r), std::to_string(r.exit_code),
             seconds_text(r.seconds), r.ok && !r.noted ? "" : terminal_text(r.sentence));
    }
    out += std::to_string(good) + " of " + std::to_string(rows.size()) + (rows.size() == 1 ? " port" : " ports") +
           " succeeded\n";
    return out;
}

// Serves both element text and attribute values, which is why both kinds of quote are escaped too.
std::string xml_text(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = (unsigned char)text[i];
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // XML 1.0 carries no control characters but tab, line feed and
            // carriage return (a console's backspaces and escapes are
            // dropped), and the file is UTF-8: a byte that starts no whole
            // UTF-8 character (a code page's block character) becomes '?'.
            if (c < 0x20) {
                // These three are kept as they are, not written as character references.
                if (c == '\t' || c == '\n' || c == '\r') out += (char)c;
            } else if (c < 0x80) {
                out += (char)c;
            } else {
                size_t n = json::utf8_length(text, i);
                if (n == 0) {
                    out += '?';
                } else {
                    out += text.substr(i, n);
                    // The loop's own ++i takes the last step: for a character of three bytes i
                    // moves 2 here and 1 there.
                    i += n - 1;
                }
            }
        }
    }
    return out;
}

// Works in two passes. The first replays the output as a console would, roughly: a carriage return
// empties the line, a backspace takes a character off, escape sequences vanish. The second removes
// the bar's cells and the lines that held nothing else. It takes the whole output at once, because
// a line's fate is known only when it is complete.
std::string output_without_bar(const std::string& text) {
    // The bar's cells: the code page's shaded and full blocks, or the same
    // in UTF-8 where orv wrote them so.
    static const char* const CELLS[] = {"\xE2\x96\x91", "\xE2\x96\x92", "\xE2\x96\x93", "\xE2\x96\x88"};
    std::vector<std::string> lines(1);
    std::vector<bool> wrote(1, false); // the line had something on it before it was cleaned
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = (unsigned char)text[i];
        std::string& l = lines.back();
        // Any byte counts, even one that is erased later; the second pass uses this to tell a line
        // emptied by cleaning from one that was empty in the output.
        if (c != '\n') wrote.back() = true;
        if (c == '\n') {
            lines.emplace_back();
            wrote.push_back(false);
        } else if (c == '\r') l.clear();
        else if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
            // An escape sequence sets colours or moves the cursor: nothing a log keeps.
            i += 2;
            while (i < text.size() && !((unsigned char)text[i] >= 0x40 && (unsigned char)text[i] <= 0x7E)) ++i;
        }
        else if (c == '\b') {
            // One character back: a whole UTF-8 one where the line ends in one, else a byte.
            size_t back = 1;
            // The last 2, 3 and 4 bytes are tried as one whole character. With none fitting, back
            // stays 1, which suits plain letters and code page bytes.
            for (size_t k = 2; k <= 4 && k <= l.size(); ++k)
                if (json::utf8_length(l, l.size() - k) == k) back = k;
            // A backspace on an empty line leaves it empty and does not reach into the line
            // before.
            l.resize(l.size() >= back ? l.size() - back : 0);
        } else l += (char)c;
    }
    std::string out;
    for (size_t n = 0; n < lines.size(); ++n) {
        std::string kept;
        const std::string& l = lines[n];
        for (size_t i = 0; i < l.size();) {
            unsigned char c = (unsigned char)l[i];
            bool cell_here = false;
            for (const char* g : CELLS)
                if (l.compare(i, 3, g) == 0) cell_here = true;
            if (cell_here) i += 3;
            else if (c == 0xB0 || c == 0xB1 || c == 0xB2 || c == 0xDB) ++i;
            else kept += l[i++];
        }
        bool now_blank = kept.find_first_not_of(' ') == std::string::npos;
        // A line that only held the bar goes, while a line left empty on purpose stays: "a\n\nb"
        // keeps its gap.
        if (now_blank && wrote[n]) continue;
        // Text that ends in a newline leaves one empty piece after it; writing that out would add
        // a blank line at the end.
        if (n + 1 == lines.size() && kept.empty()) break;
        out += kept + "\n";
    }
    return out;
}

namespace {

// An empty value writes no property at all, so a fact that is not known is absent from the file
// instead of blank.
void property(std::string& out, const char* name, const std::string& value) {
    if (value.empty()) return;
    out += "        <property name=\"" + std::string(name) + "\" value=\"" + xml_text(value) + "\"/>\n";
}

// Zero is a real value and is written; a negative one becomes empty, which makes property() skip
// it.
std::string number_or_empty(long v) { return v < 0 ? "" : std::to_string(v); }

} // namespace

// One test case a port, in one suite that carries the same counts as the outer element. Each row
// that is not ok counts as a failure, stopped ones included, so the errors and skipped counts stay
// at 0.
std::string junit_xml(const std::vector<ResultRow>& rows, const std::string& suite, double seconds) {
    size_t failures = 0;
    for (const ResultRow& r : rows)
        if (!r.ok) ++failures;
    char time[32];
    // The one text serves both elements, so their times cannot differ.
    std::snprintf(time, sizeof time, "%.3f", seconds);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites tests=\"" + std::to_string(rows.size()) + "\" failures=\"" + std::to_string(failures) +
           "\" errors=\"0\" time=\"" + time + "\">\n";
    out += "  <testsuite name=\"" + xml_text(suite) + "\" tests=\"" + std::to_string(rows.size()) + "\" failures=\"" +
           std::to_string(failures) + "\" errors=\"0\" skipped=\"0\" time=\"" + time + "\"";
    // JUnit's timestamp takes no zone and no fraction: the first start's UTC, to the second.
    if (!rows.empty() && rows[0].started.size() >= 19)
        out += " timestamp=\"" + xml_text(rows[0].started.substr(0, 19)) + "\"";
    out += ">\n";
    for (const ResultRow& r : rows) {
        char t[32];
        // This is the row's chosen time, the run's own clock where the report ended, while the
        // suite's time is the one handed in by the caller.
        std::snprintf(t, sizeof t, "%.3f", r.seconds);
        // The place in the list makes each name unique: CI tools merge cases of one name.
        out += "    <testcase classname=\"" + xml_text(suite) + "\" name=\"" + std::to_string(r.place) + ": " +
               xml_text(r.shown()) + "\" time=\"" + t + "\">\n";
        out += "      <properties>\n";
        property(out, "port", r.port);
        property(out, "label", r.label);
        property(out, "device", r.device);
        property(out, "usb_maker", r.usb_maker);
        property(out, "usb_product", r.usb_product);
        property(out, "usb_serial", r.usb_serial);
        property(out, "started", r.started);
        property(out, "ended", r.ended);
        property(out, "version", r.facts.version);
        property(out, "loader_bytes", number_or_empty(r.facts.loader_bytes));
        property(out, "loader_crc", hex16(r.facts.loader_crc));
        property(out, "code_bytes", number_or_empty(r.facts.code_bytes));
        property(out, "code_crc", hex16(r.facts.code_crc));
        property(out, "modem_country", number_or_empty(r.country));
        property(out, "modem_platform", number_or_empty(r.platform));
        property(out, "exit", std::to_string(r.exit_code));
        property(out, "sentence", r.sentence);
        out += "      </properties>\n";
        if (!r.ok)
            out += "      <failure message=\"" + xml_text(r.sentence) + "\" type=\"exit " +
                   std::to_string(r.exit_code) + "\">" + xml_text(r.status) + "</failure>\n";
        // A noted run passes and so has no failure element; its sentence would be easy to miss
        // among the properties, so it also leads the output.
        std::string said = r.noted ? r.sentence + "\n" : "";
        said += output_without_bar(r.output);
        if (!said.empty()) out += "      <system-out>" + xml_text(said) + "</system-out>\n";
        out += "    </testcase>\n";
    }
    out += "  </testsuite>\n</testsuites>\n";
    return out;
}

namespace {

void byte_or_null(json::Writer& w, const char* name, int v) {
    if (v < 0) w.null_field(name);
    else w.field(name, v);
}

// A negative CRC is written as an empty text here, not as null, because it passes through hex16.
void image_json(json::Writer& w, const char* name, long bytes, int crc) {
    w.key(name).begin_object().field("bytes", bytes).field("crc", hex16(crc)).end_object();
}

// Times and CPU: whole numbers as they are, others to the millisecond.
json::Number seconds_or_ms(double v) { return json::whole_or_fixed(v, 3); }

// Writes one port's record. The calls must stay balanced: each inner object is closed before the
// next field, as a field written too early would land inside it. A name changed here has to be
// changed in read_results_json too where that reads it.
void port_json(json::Writer& w, const ResultRow& r) {
    w.begin_object().field("place", r.place).field("port", r.port).field("label", r.label).field("device", r.device);
    // null tells that nothing is known of a USB device; if any one of the three texts is known the
    // object is written, with the others empty.
    if (r.usb_maker.empty() && r.usb_product.empty() && r.usb_serial.empty()) w.null_field("usb");
    else
        w.key("usb")
            .begin_object()
            .field("maker", r.usb_maker)
            .field("product", r.usb_product)
            .field("serial", r.usb_serial)
            .end_object();
    w.field("ok", r.ok)
        .field("stopped", r.stopped)
        .field("noted", r.noted)
        .field("exit", r.exit_code)
        .field("started", r.started)
        .field("ended", r.ended)
        .field("seconds", seconds_or_ms(r.seconds))
        .field("wall_seconds", seconds_or_ms(r.wall_seconds))
        .field("status", r.status)
        .field("sentence", r.sentence)
        .field("last_phase", r.last_phase);
    w.key("modem").begin_object();
    byte_or_null(w, "country", r.country);
    byte_or_null(w, "platform", r.platform);
    // This closes "modem", so that the version belongs to the port and not to the modem.
    w.end_object().field("version", r.facts.version);
    w.key("images").begin_object();
    image_json(w, "loader", r.facts.loader_bytes, r.facts.loader_crc);
    image_json(w, "code", r.facts.code_bytes, r.facts.code_crc);
    // The first end_object closes "images", the last one the port's record.
    w.end_object().field("cpu_ms", seconds_or_ms(r.cpu_ms)).field("max_rss_kb", r.max_rss_kb).end_object();
}

} // namespace

// The totals are counted from the rows and not taken from the caller, and read_results_json checks
// them against the ports again. With no rows the file says ok, as 0 of 0 succeeded.
std::string results_json(const std::vector<ResultRow>& rows, const std::string& station, double seconds,
                         double gang_cpu_ms, long gang_max_rss_kb) {
    size_t good = 0;
    for (const ResultRow& r : rows)
        if (r.ok) ++good;
    json::Writer w(json::Escape::Utf8);
    w.begin_object()
        .field("station", station)
        .field("version", version::text())
        .field("ok", good == rows.size())
        .field("succeeded", good)
        .field("failed", rows.size() - good)
        .field("seconds", seconds_or_ms(seconds))
        .field("gang_cpu_ms", seconds_or_ms(gang_cpu_ms))
        .field("gang_max_rss_kb", gang_max_rss_kb)
        .key("ports")
        .begin_array();
    // One port a line.
    for (const ResultRow& r : rows) {
        // The break goes before each record and nowhere inside it, so line tools can pick out one
        // port.
        w.break_before_item("\n  ");
        port_json(w, r);
    }
    w.white("\n").end_array().end_object().white("\n");
    return w.text();
}

// Appends one file's ports to rows, so that several files can be read into one list. On false, the
// rows read before the fault was found are still in it. The version and the image facts are not
// read back: those rows keep the defaults of their facts.
bool read_results_json(const std::string& text, std::vector<ResultRow>& rows, std::string& error) {
    json::Value v;
    if (!json::read(text, v, error)) return false;
    const json::Value& ports = json::field(v, "ports");
    if (!ports.is_array()) {
        error = "no \"ports\" list: not a file that orv-gang --json wrote";
        return false;
    }
    // The station stands once in the file and is copied to each row, which is what tells the
    // machines apart in a gathered table.
    std::string station = json::string_or(v, "station", "");
    size_t good = 0;
    for (size_t i = 0; i < ports.size(); ++i) {
        const json::Value& p = ports[i];
        // Counted from 1 for the messages; the port's name is added once it is known to be there.
        std::string which = "port " + std::to_string(i + 1);
        if (!json::field(p, "port").is_string()) {
            error = which + ": a port without its name";
            return false;
        }
        std::string port = json::string_or(p, "port", "");
        which += " (" + terminal_text(port) + ")";
        // ok and exit have to be present, since a default would invent a result. An exit of 1.5 is
        // refused, because the cast below would quietly make it 1.
        const json::Value& exit = json::field(p, "exit");
        if (!json::field(p, "ok").is_boolean() || !exit.is_number() ||
            exit.get<double>() != std::floor(exit.get<double>())) {
            error = which + ": no \"ok\" and \"exit\" of its own: not a record that orv-gang --json wrote";
            return false;
        }
        ResultRow r;
        r.station = station;
        // A record without a place takes its position in the list, so the first gets 1.
        r.place = (size_t)json::number_or(p, "place", (double)(i + 1));
        r.port = port;
        r.label = json::string_or(p, "label", "");
        // Without a device the port's own name serves, as for a port whose setting is what the
        // operator wrote.
        r.device = json::string_or(p, "device", r.port);
        r.ok = json::is_true(p, "ok");
        r.stopped = json::is_true(p, "stopped");
        r.noted = json::is_true(p, "noted");
        r.exit_code = (int)exit.get<double>();
        // A record whose fields disagree is no record of a run.
        if (r.ok && (r.exit_code != 0 || r.stopped)) {
            error = which + ": the record disagrees with itself: \"ok\":true with " +
                    (r.stopped ? std::string("\"stopped\":true") : "\"exit\":" + std::to_string(r.exit_code));
            return false;
        }
        // Counts this file's ports alone; rows may already hold those of other files and cannot be
        // used for the check at the end.
        if (r.ok) ++good;
        r.seconds = json::number_or(p, "seconds", 0);
        r.wall_seconds = json::number_or(p, "wall_seconds", r.seconds);
        r.started = json::string_or(p, "started", "");
        r.ended = json::string_or(p, "ended", "");
        r.status = json::string_or(p, "status", "");
        r.sentence = json::string_or(p, "sentence", "");
        r.last_phase = json::string_or(p, "last_phase", "");
        // -1 is the value for not known, which the writers turn into null or leave out.
        r.country = (int)json::number_or(json::field(p, "modem"), "country", -1);
        r.platform = (int)json::number_or(json::field(p, "modem"), "platform", -1);
        r.cpu_ms = json::number_or(p, "cpu_ms", 0);
        r.max_rss_kb = (long)json::number_or(p, "max_rss_kb", 0);
        rows.push_back(r);
    }
    // Each total is compared only when it is there with the right type, so a file without totals
    // still passes. With 3 ports of which 2 are ok, succeeded must be 2, failed 1 and ok false;
    // this finds a file that was cut down or edited by hand.
    const json::Value& succeeded = json::field(v, "succeeded");
    const json::Value& failed = json::field(v, "failed");
    const json::Value& all_ok = json::field(v, "ok");
    if ((succeeded.is_number() && succeeded.get<double>() != (double)good) ||
        (failed.is_number() && failed.get<double>() != (double)(ports.size() - good)) ||
        (all_ok.is_boolean() && all_ok.get<bool>() != (good == ports.size()))) {
        error = "the file disagrees with itself: its counts are not those of its ports (" + std::to_string(good) +
                " of " + std::to_string(ports.size()) + " ok)";
        return false;
    }
    return true;
}

} // namespace gang
