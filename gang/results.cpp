/*
 * Flattens finished runs into ResultRow values and writes them as a text table, JUnit XML or JSON.
 * read_results_json turns that JSON back into rows, so the tables of several gangs can be printed
 * by the same summary_table as a single one. Rows carry all that the writers need; none of them
 * looks at a PortRun. The JSON keys in results_json and read_results_json have to stay in step.
 */
#include "gang/results.h"

#include <algorithm>
#include <cstdio>

#include "gang/json.h"
#include "gang/view.h"

namespace gang {

namespace {

// Pads to width and never cuts: a longer text stays whole and pushes the rest of its line to the
// right.
std::string cell(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

// The length of the whole UTF-8 character that starts at text[i], or 0.
size_t utf8_length(const std::string& text, size_t i) {
    unsigned char c = (unsigned char)text[i];
    // The lead byte gives the length: 0xC3 starts 2 bytes, 0xE2 3 and 0xF0 4. Continuation bytes
    // (0x80 to 0xBF), 0xC0, 0xC1 and those from 0xF5 up start nothing and give 0.
    size_t n = c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c < 0xF5 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return 0;
    for (size_t k = 1; k < n; ++k)
        if (((unsigned char)text[i + k] & 0xC0) != 0x80) return 0;
    return n;
}

// ok is tested first, because a run can be both: one told to stop that had no end line in its
// report but still exited with 0.
std::string result_word(const ResultRow& r) { return r.ok ? "ok" : r.stopped ? "stopped" : "FAILED"; }

std::string seconds_text(double s) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f s", s);
    return buf;
}

} // namespace

std::vector<ResultRow> result_rows(const std::vector<PortRun>& runs, const std::string& station) {
    std::vector<ResultRow> rows;
    for (const PortRun& r : runs) {
        ResultRow row;
        row.station = station;
        row.port = r.port;
        row.ok = r.finished && r.ok;
        // A run that never finished is shown as stopped and not as FAILED, with the exit code it
        // was created with, -1.
        row.stopped = r.stopped || !r.finished;
        row.exit_code = r.exit_code;
        // With end_ms passed as the current time, both branches of elapsed_ms give end_ms -
        // start_ms, which is 0 for a run that never started.
        row.wall_seconds = r.elapsed_ms(r.end_ms) / 1000.0;
        // In virtual time a run's own clock is the machine's, not the wall's.
        row.seconds = r.report.ended ? r.report.t_ms / 1000.0 : row.wall_seconds;
        row.status = r.status;
        row.sentence = r.finished ? r.sentence : "not started";
        row.last_phase = r.report.phase;
        row.cpu_ms = r.cpu_ms;
        row.max_rss_kb = r.max_rss_kb;
        rows.push_back(row);
    }
    return rows;
}

std::string summary_table(const std::vector<ResultRow>& rows, bool with_station) {
    // The widths start at the lengths of the headings "station" and "port", and grow to the
    // longest entry.
    size_t station_w = 7, port_w = 4;
    for (const ResultRow& r : rows) {
        station_w = std::max(station_w, r.station.size());
        port_w = std::max(port_w, r.port.size());
    }
    std::string out;
    // Headings and rows go through the same function, so their columns line up. Trailing blanks
    // are taken off, as a successful row has no reason to show.
    auto line = [&](const std::string& station, const std::string& port, const std::string& result,
                    const std::string& code, const std::string& time, const std::string& reason) {
        std::string l;
        if (with_station) l += cell(station, station_w) + "  ";
        char code_cell[16];
        // Right-aligned, so the digits of 0 and 143 end in the same column.
        std::snprintf(code_cell, sizeof code_cell, "%4s", code.c_str());
        char time_cell[16];
        std::snprintf(time_cell, sizeof time_cell, "%8s", time.c_str());
        l += cell(port, port_w) + "  " + cell(result, 7) + "  " + code_cell + "  " + time_cell + "  " + reason;
        while (!l.empty() && l.back() == ' ') l.pop_back();
        out += l + "\n";
    };
    line("station", "port", "result", "exit", "time", "reason");
    size_t good = 0;
    for (const ResultRow& r : rows) {
        if (r.ok) ++good;
        line(r.station, r.port, result_word(r), std::to_string(r.exit_code), seconds_text(r.seconds),
             r.ok ? "" : r.sentence);
    }
    out += std::to_string(good) + " of " + std::to_string(rows.size()) + " ports succeeded\n";
    return out;
}

// Makes text fit for both element content and quoted attributes, which is why both kinds of quote
// are escaped. The result is meant for XML only and must not be passed through twice: & would
// become &amp;amp;.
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
                if (c == '\t' || c == '\n' || c == '\r') out += (char)c;
            } else if (c < 0x80) {
                out += (char)c;
            } else {
                // Only the one bad byte is replaced, and the scan goes on with the next: 0xE2
                // followed by "ab" gives "?ab".
                size_t n = utf8_length(text, i);
                if (n == 0) {
                    out += '?';
                } else {
                    out += text.substr(i, n);
                    // The loop's own ++i takes the last step, so a 3-byte character moves i by 2
                    // here.
                    i += n - 1;
                }
            }
        }
    }
    return out;
}

// The seconds given are the whole gang's time and go on the suite; each test case has its own. As
// the ports run side by side, the cases can add up to more than the suite.
std::string junit_xml(const std::vector<ResultRow>& rows, const std::string& suite, double seconds) {
    size_t failures = 0;
    for (const ResultRow& r : rows)
        if (!r.ok) ++failures;
    char time[32];
    std::snprintf(time, sizeof time, "%.3f", seconds);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites tests=\"" + std::to_string(rows.size()) + "\" failures=\"" + std::to_string(failures) +
           "\" errors=\"0\" time=\"" + time + "\">\n";
    out += "  <testsuite name=\"" + xml_text(suite) + "\" tests=\"" + std::to_string(rows.size()) + "\" failures=\"" +
           std::to_string(failures) + "\" errors=\"0\" skipped=\"0\" time=\"" + time + "\">\n";
    for (const ResultRow& r : rows) {
        char t[32];
        std::snprintf(t, sizeof t, "%.3f", r.seconds);
        out +=
            "    <testcase classname=\"" + xml_text(suite) + "\" name=\"" + xml_text(r.port) + "\" time=\"" + t + "\"";
        // A good run without captured output needs no children, so its element closes itself.
        if (r.ok && r.output.empty()) {
            out += "/>\n";
            continue;
        }
        out += ">\n";
        // A stopped run is not ok either, so it is written as a failure and is in the failures
        // count above; errors and skipped stay 0.
        if (!r.ok)
            out += "      <failure message=\"" + xml_text(r.sentence) + "\" type=\"exit " +
                   std::to_string(r.exit_code) + "\">" + xml_text(r.status) + "</failure>\n";
        if (!r.output.empty()) out += "      <system-out>" + xml_text(r.output) + "</system-out>\n";
        out += "    </testcase>\n";
    }
    out += "  </testsuite>\n</testsuites>\n";
    return out;
}

// Writes one object with the gang's totals first and then one line per port. The station stands
// once at the top and not in each port, and a row's output is left out, so neither can differ or
// be found per port when the file is read back.
std::string results_json(const std::vector<ResultRow>& rows, const std::string& station, double seconds,
                         double gang_cpu_ms, long gang_max_rss_kb) {
    size_t good = 0;
    for (const ResultRow& r : rows)
        if (r.ok) ++good;
    // ok means that no row failed, so an empty list gives true with 0 succeeded and 0 failed.
    std::string out = "{\"station\":" + json_quote(station) + ",\"ok\":" + (good == rows.size() ? "true" : "false") +
                      ",\"succeeded\":" + std::to_string(good) + ",\"failed\":" + std::to_string(rows.size() - good) +
                      ",\"seconds\":" + json_number(seconds) + ",\"gang_cpu_ms\":" + json_number(gang_cpu_ms) +
                      ",\"gang_max_rss_kb\":" + std::to_string(gang_max_rss_kb) + ",\"ports\":[";
    for (size_t i = 0; i < rows.size(); ++i) {
        const ResultRow& r = rows[i];
        // The comma goes before every port but the first, as JSON allows none after the last.
        out += i ? ",\n  " : "\n  ";
        out += "{\"port\":" + json_quote(r.port) + ",\"ok\":" + (r.ok ? "true" : "false") +
               ",\"stopped\":" + (r.stopped ? "true" : "false") + ",\"exit\":" + std::to_string(r.exit_code) +
               ",\"seconds\":" + json_number(r.seconds) + ",\"wall_seconds\":" + json_number(r.wall_seconds) +
               ",\"status\":" + json_quote(r.status) + ",\"sentence\":" + json_quote(r.sentence) +
               ",\"last_phase\":" + json_quote(r.last_phase) + ",\"cpu_ms\":" + json_number(r.cpu_ms) +
               ",\"max_rss_kb\":" + std::to_string(r.max_rss_kb) + "}";
    }
    out += "\n]}\n";
    return out;
}

// Appends to rows without clearing them, so one list can collect several files. When a port has no
// name the call fails, but the ports before it are already in rows.
bool read_results_json(const std::string& text, std::vector<ResultRow>& rows, std::string& error) {
    Json v;
    if (!json_parse(text, v, error)) return false;
    const Json& ports = v["ports"];
    // Valid JSON of another kind ends here; an empty list passes and adds nothing.
    if (ports.kind != Json::Kind::Array) {
        error = "no \"ports\" list: not a file that orv-gang --json wrote";
        return false;
    }
    std::string station = v["station"].string_or("");
    for (const Json& p : ports.items) {
        if (!p["port"].is_string()) {
            error = "a port without its name";
            return false;
        }
        ResultRow r;
        r.station = station;
        r.port = p["port"].text;
        // A missing or non-boolean ok reads as false, so a damaged entry is not counted as a
        // success.
        r.ok = p["ok"].is_bool() && p["ok"].boolean;
        r.stopped = p["stopped"].is_bool() && p["stopped"].boolean;
        r.exit_code = (int)p["exit"].number_or(-1);
        r.seconds = p["seconds"].number_or(0);
        // Without a wall time of its own, a port takes the value just read into seconds, so this
        // line has to follow that one.
        r.wall_seconds = p["wall_seconds"].number_or(r.seconds);
        r.status = p["status"].string_or("");
        r.sentence = p["sentence"].string_or("");
        r.last_phase = p["last_phase"].string_or("");
        r.cpu_ms = p["cpu_ms"].number_or(0);
        r.max_rss_kb = (long)p["max_rss_kb"].number_or(0);
        rows.push_back(r);
    }
    return true;
}

} // namespace gang
