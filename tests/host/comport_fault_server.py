#!/usr/bin/env python3
"""A remote serial port server that misbehaves on order, for the faults a
real terminal server will not produce when asked. It speaks just enough
Telnet and COM-PORT option to get a client going, with every wire byte
written out here on its own.

    comport_fault_server.py MODE

MODE: refuse        refuses the COM-PORT option
      other-rate    confirms 9600 bit/s when asked for 19200
      no-confirm    never confirms a request for 19200
      close         closes the connection after the first 4 data bytes
      slow          confirms every change 300 ms late, echoes the sync byte
                    once 9600 is confirmed after 19200, and closes after the
                    fifth rate it confirmed
      silent        accepts the connection and never says anything
      idle          serves the connection and does nothing wrong
      flood         once it has confirmed the first rate, sends requests
                    (signature queries, IAC DO STATUS) as fast as the client
                    takes them, and reads nothing from then on

Except when silent or flooding, it gives the modem's ready answer (0x3F) after the
first 10 data bytes (the downloader's entry sequence), so that the
downloader goes on to the sync byte's rate change at once.

The first line on standard output is the port it listens on (127.0.0.1);
then one line per thing seen. It serves one connection and ends when the
client closes it, or after 60 s.
"""
import socket
import sys
import time

IAC, SE, SB, WILL, WONT, DO, DONT = 255, 240, 250, 251, 252, 253, 254
COM_PORT, BINARY = 44, 0


def main():
    mode = sys.argv[1]
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    listener.settimeout(60)
    conn, _ = listener.accept()
    conn.settimeout(0.05)
    end = time.monotonic() + 60

    def say(text):
        print(text, flush=True)

    gone = False            # the client went away while we were sending

    def send(data):
        nonlocal gone
        try:
            conn.sendall(bytes(data))
        except OSError:
            gone = True

    data_bytes = 0          # data bytes received so far
    unconfirmed = None      # (rate asked, when the answer is due)
    data_while_unconfirmed = 0
    rates_confirmed = 0
    confirmed = []          # the rates confirmed, in order
    ready_sent = False
    state, verb, sb = "data", 0, []
    closing = None
    flood_at = None         # when the flood starts

    def flood():
        # Requests that each want an answer, and never a read of one.
        block = bytes([IAC, SB, COM_PORT, 100, IAC, SE, IAC, DO, 5]) * 100000
        conn.settimeout(None)
        sent = 0
        while time.monotonic() < end:
            try:
                conn.sendall(block)
            except OSError:
                say("flooded %d bytes" % sent)
                say("closed by the client")
                return
            sent += len(block)
        say("flooded %d bytes" % sent)
        say("gave up after 60 s")

    def subnegotiation(body):
        nonlocal unconfirmed, rates_confirmed
        if len(body) < 2 or body[0] != COM_PORT:
            return
        code, value = body[1], body[2:]
        if code == 1 and len(value) == 4:
            rate = int.from_bytes(bytes(value), "big")
            say("rate asked %d after %d data bytes" % (rate, data_bytes))
            if mode == "no-confirm" and rate == 19200:
                return
            answer = 9600 if (mode == "other-rate" and rate == 19200) else rate
            due = time.monotonic() + (0.3 if mode == "slow" else 0)
            unconfirmed = (answer, due)
            return
        # Data size, parity, stop size, control: confirmed as asked.
        out = [IAC, SB, COM_PORT, code + 100]
        for b in value:
            out += [b, b] if b == IAC else [b]
        send(out + [IAC, SE])

    def confirm_due():
        nonlocal unconfirmed, rates_confirmed
        if unconfirmed is None or time.monotonic() < unconfirmed[1]:
            return False
        rate = unconfirmed[0]
        out = [IAC, SB, COM_PORT, 101]
        for b in rate.to_bytes(4, "big"):
            out += [b, b] if b == IAC else [b]
        send(out + [IAC, SE])
        unconfirmed = None
        rates_confirmed += 1
        confirmed.append(rate)
        say("rate confirmed %d" % rate)
        if mode == "slow" and confirmed[-2:] == [19200, 9600]:
            send([0x51])
        return True

    while time.monotonic() < end:
        if mode == "flood" and flood_at is not None and time.monotonic() >= flood_at:
            flood()
            return
        if confirm_due() and mode == "slow" and rates_confirmed == 5:
            closing = time.monotonic() + 0.2
        if mode == "slow" and rates_confirmed == 5 and time.monotonic() >= closing:
            say("data while unconfirmed %d" % data_while_unconfirmed)
            say("closed by the server")
            conn.close()
            return
        if mode == "flood" and flood_at is None and rates_confirmed > 0:
            flood_at = time.monotonic() + 0.5
        if not ready_sent and data_bytes >= 10 and mode not in ("silent", "flood"):
            send([0x3F])
            ready_sent = True
        try:
            chunk = conn.recv(4096)
        except socket.timeout:
            continue
        except OSError:
            chunk = b""
        if not chunk or gone:
            say("data while unconfirmed %d" % data_while_unconfirmed)
            say("closed by the client")
            return
        if mode == "silent":
            continue
        for b in chunk:
            if state == "data":
                if b == IAC:
                    state = "iac"
                else:
                    data_bytes += 1
                    if unconfirmed is not None:
                        data_while_unconfirmed += 1
            elif state == "iac":
                if b == IAC:
                    data_bytes += 1
                    if unconfirmed is not None:
                        data_while_unconfirmed += 1
                    state = "data"
                elif b in (WILL, WONT, DO, DONT):
                    verb, state = b, "option"
                elif b == SB:
                    sb, state = [], "sb"
                else:
                    state = "data"
            elif state == "option":
                state = "data"
                if verb == WILL:
                    if b == COM_PORT and mode == "refuse":
                        send([IAC, DONT, b])
                        say("refused the COM-PORT option")
                    else:
                        send([IAC, DO if b in (COM_PORT, BINARY) else DONT, b])
                elif verb == DO:
                    send([IAC, WILL if b == BINARY else WONT, b])
            elif state == "sb":
                if b == IAC:
                    state = "sb-iac"
                else:
                    sb.append(b)
            elif state == "sb-iac":
                if b == SE:
                    subnegotiation(sb)
                    state = "data"
                else:
                    sb.append(b)
                    state = "sb"
        if mode == "close" and data_bytes >= 4:
            say("closed by the server")
            conn.close()
            return
    say("gave up after 60 s")


if __name__ == "__main__":
    main()
