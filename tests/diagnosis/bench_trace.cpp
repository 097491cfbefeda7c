// orv-trace over a long trace: how long it takes and how much memory it
// needs. Writes a trace of the given size (1 GiB by default): a download's
// handshakes, then a modem code stream of data records paced by the modem's
// XOFF and XON, for as long as the size asks, its end-of-file record and
// the verdict; then runs orv-trace over it and prints its time and peak
// resident memory. A figure, not a test: ctest does not run it.
//
//   build/tests/diagnosis/bench_trace [--size BYTES] [--dir DIR]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/test_process.h"

namespace {

constexpr uint32_t RATE = 57600;

struct Writer {
    std::FILE* f;
    double t = 0;
    uint64_t written = 0;
    void line(const char* text) { written += (uint64_t)std::fprintf(f, "%12.3f COM2 %s\n", t, text); }
    void byte(char direction, uint8_t b, uint32_t rate = RATE) {
        char text[32];
        std::snprintf(text, sizeof text, "%c 0x%02X %u", direction, b, rate);
        line(text);
        t += 10000.0 / rate;
    }
};

void handshake(Writer& w, uint8_t pass_number, const uint8_t code[2]) {
    const uint8_t entry[10] = {0x1B, 0x48, 0x56, 0x4E, 0x2D, 0x44, 0x4C, 0x4F, 0x41, 0x44};
    for (uint8_t b : entry) w.byte('T', b);
    w.byte('R', 0x3F);
    w.line("divisor 6 (19200 bit/s)");
    w.byte('T', 0x51, 19200);
    w.t += 105;
    w.line("divisor 12 (9600 bit/s)");
    w.t += 45;
    w.byte('R', 0x51, 9600);
    w.line("divisor 2 (57600 bit/s)");
    for (int b : {0x00, 0x0D, 0x00, 0x01}) w.byte('R', (uint8_t)b);
    w.byte('T', pass_number);
    w.byte('T', code[0]);
    w.byte('T', code[1]);
    w.byte('R', 0x15);
    w.t += 1500;
    w.byte('R', 0x16);
}

// Records of 16 data bytes, back to back, with an XOFF span every 1,428 bytes.
void stream(Writer& w, uint64_t until_bytes, bool last) {
    uint64_t sent = 0;
    uint16_t address = 0;
    while (w.written < until_bytes || !last) {
        uint8_t record[21] = {16, (uint8_t)(address >> 8), (uint8_t)address, 0};
        uint8_t sum = (uint8_t)(16 + record[1] + record[2]);
        for (int i = 0; i < 16; ++i) {
            record[4 + i] = (uint8_t)(i * 37 + address);
            sum = (uint8_t)(sum + record[4 + i]);
        }
        record[20] = (uint8_t)-sum;
        address = (uint16_t)(address + 16);
        for (uint8_t b : record) {
            w.byte('T', b);
            if (++sent % 1428 == 0) {
                w.byte('R', 0x13);
                w.line("XOFF seen");
                w.t += 24;
                w.byte('R', 0x11);
                w.line("XON seen");
            }
        }
        if (!last && sent > 6000) break;
    }
    for (int b : {0x00, 0x00, 0x00, 0x01, 0xFF}) w.byte('T', (uint8_t)b);
    w.t += 400;
    w.byte('R', 0x14);
}

} // namespace

int main(int argc, char** argv) {
    uint64_t size = 1ull << 30;
    std::string dir = "/tmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--size") == 0) size = std::strtoull(argv[i + 1], nullptr, 10);
        else if (std::strcmp(argv[i], "--dir") == 0) dir = argv[i + 1];
    }
    std::string path = dir + "/orv-trace-bench-XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0) {
        std::perror("mkstemp");
        return 2;
    }
    Writer w{fdopen(fd, "w")};
    static char buffer[1 << 20];
    std::setvbuf(w.f, buffer, _IOFBF, sizeof buffer);
    w.written += (uint64_t)std::fprintf(w.f, "# line trace: time_ms line (T|R 0xHH rate [garbled] | event)\n");
    w.line("divisor 2 (57600 bit/s)");
    w.line("DTR on RTS on");
    w.t = 659;
    const uint8_t loader_code[2] = {0xA5, 0x5A}, code_code[2] = {0xC3, 0x3C};
    handshake(w, 2, loader_code);
    stream(w, 0, false);
    w.t += 1250;
    handshake(w, 4, code_code);
    stream(w, size, true);
    std::fclose(w.f);
    std::printf("trace: %s, %.2f GiB\n", path.c_str(), (double)w.written / (1u << 30));

    std::string out = path + ".out";
    auto start = std::chrono::steady_clock::now();
    testproc::Process trace;
    testproc::StartOptions o;
    o.out_path = out;
    if (!testproc::start(trace, {ORV_TRACE_PROGRAM, path}, {}, o)) {
        std::printf("orv-trace could not be started\n");
        return 1;
    }
    trace.wait(UINT64_MAX / 2); // however long it takes: the time is the figure
    const int status = trace.status;
    const rusage usage = trace.usage;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("orv-trace: exit %d, %.2f s (%.0f MB/s), peak resident memory %.1f MB\n",
                WIFEXITED(status) ? WEXITSTATUS(status) : -1, seconds, (double)w.written / 1e6 / seconds,
                (double)usage.ru_maxrss / 1024.0);
    std::string tail = "tail -n 1 '" + out + "'";
    std::fflush(stdout);
    if (std::system(tail.c_str()) != 0) std::printf("(no answer)\n");
    unlink(out.c_str());
    unlink(path.c_str());
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 1;
}
