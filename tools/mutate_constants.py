#!/usr/bin/env python3
"""Mutation pass over the system's timing and count constants and its wire bytes.

Each mutant changes one constant of run/, link/ or protocol/, or one byte of
the modem stand-in's own wire table, by one (or one byte value to its
neighbour), rebuilds the fast tests in a copy of the tree,
runs them, and puts the source back. A mutant is caught when at least one
test fails; it survives when every test passes.

    tools/mutate_constants.py [--jobs N] [--only TEXT,TEXT...] [--shard K/N] [--work DIR] [--all-failures]

The tree is copied to DIR (default /tmp/orv-mutants-$USER), so the working
tree and its build are never touched. Prints one line per mutant and a
summary table in Markdown at the end.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time

# Tests that take real time or real components; the pass runs the rest. The
# pass's own test is left out as well: it reads the very texts a mutant changes.
SLOW_TESTS = "^tools\\.mutate_constants|^dos\\.|RealLine|RealMachine|RealTime|RemoteLine|RemotePort|HostProcess|Telnet|dosbox|fuzz|realtime|^tools\\.line_use|freestanding|Tty|Tcp|DescriptorPeer|bench"

# (label, file, text, mutated text): the text must occur exactly once.
MUTANTS = [
    # handshake
    ("HANDSHAKE_TIMEOUT_TICKS 180->181", "protocol/handshake.cpp", "HANDSHAKE_TIMEOUT_TICKS = 180", "HANDSHAKE_TIMEOUT_TICKS = 181"),
    ("HANDSHAKE_TIMEOUT_TICKS 180->179", "protocol/handshake.cpp", "HANDSHAKE_TIMEOUT_TICKS = 180", "HANDSHAKE_TIMEOUT_TICKS = 179"),
    ("DRAIN_TICKS 2->3", "protocol/handshake.cpp", "DRAIN_TICKS = 2,", "DRAIN_TICKS = 3,"),
    ("DRAIN_TICKS 2->1", "protocol/handshake.cpp", "DRAIN_TICKS = 2,", "DRAIN_TICKS = 1,"),
    ("ERASE_WAIT_TICKS 1092->1093", "protocol/handshake.cpp", "ERASE_WAIT_TICKS = 1092", "ERASE_WAIT_TICKS = 1093"),
    ("ERASE_WAIT_TICKS 1092->1091", "protocol/handshake.cpp", "ERASE_WAIT_TICKS = 1092", "ERASE_WAIT_TICKS = 1091"),
    ("SYNC_SEND_DIVISOR 6->7", "protocol/handshake.cpp", "SYNC_SEND_DIVISOR = 6,", "SYNC_SEND_DIVISOR = 7,"),
    ("SYNC_LISTEN_DIVISOR 12->11", "protocol/handshake.cpp", "SYNC_LISTEN_DIVISOR = 12,", "SYNC_LISTEN_DIVISOR = 11,"),
    ("supported_platforms 13->14", "protocol/handshake.cpp", "{13, 12, 2, 5, 9}", "{14, 12, 2, 5, 9}"),
    ("supported_platforms 12->11", "protocol/handshake.cpp", "{13, 12, 2, 5, 9}", "{13, 11, 2, 5, 9}"),
    ("supported_platforms 2->3", "protocol/handshake.cpp", "{13, 12, 2, 5, 9}", "{13, 12, 3, 5, 9}"),
    ("supported_platforms 5->6", "protocol/handshake.cpp", "{13, 12, 2, 5, 9}", "{13, 12, 2, 6, 9}"),
    ("supported_platforms 9->10", "protocol/handshake.cpp", "{13, 12, 2, 5, 9}", "{13, 12, 2, 5, 10}"),
    ("supported_countries 0->1", "protocol/handshake.cpp", "supported_countries[1] = {0}", "supported_countries[1] = {1}"),
    ("identity bytes 4->3", "protocol/handshake.cpp", "while (received < 4)", "while (received < 3)"),
    ("zero byte 0->1", "protocol/handshake.cpp", "identity_reply[ID_ZERO] == 0", "identity_reply[ID_ZERO] == 1"),
    ("CODE_PASS_INDEX 2->3", "protocol/handshake.h", "CODE_PASS_INDEX = 2", "CODE_PASS_INDEX = 3"),
    # wire bytes both ends agree on
    ("READY_ANSWER 0x3F->0x40", "protocol/modem_protocol.h", "READY_ANSWER = 0x3F", "READY_ANSWER = 0x40"),
    ("READY_ANSWER_ALT1 0xE3->0xE2", "protocol/modem_protocol.h", "READY_ANSWER_ALT1 = 0xE3", "READY_ANSWER_ALT1 = 0xE2"),
    ("READY_ANSWER_ALT2 0xE4->0xE5", "protocol/modem_protocol.h", "READY_ANSWER_ALT2 = 0xE4", "READY_ANSWER_ALT2 = 0xE5"),
    ("SYNC_BYTE 0x51->0x52", "protocol/modem_protocol.h", "SYNC_BYTE = 0x51", "SYNC_BYTE = 0x52"),
    ("LOADER_PASS_NUMBER 2->3", "protocol/modem_protocol.h", "LOADER_PASS_NUMBER = 2", "LOADER_PASS_NUMBER = 3"),
    ("CODE_PASS_NUMBER 4->5", "protocol/modem_protocol.h", "CODE_PASS_NUMBER = 4", "CODE_PASS_NUMBER = 5"),
    ("REFUSAL_BYTE 0x00->0x01", "protocol/modem_protocol.h", "REFUSAL_BYTE = 0x00", "REFUSAL_BYTE = 0x01"),
    ("COUNTRY_ANY 0xE2->0xE3", "protocol/modem_protocol.h", "COUNTRY_ANY = 0xE2", "COUNTRY_ANY = 0xE3"),
    ("entry_sequence 0x1B->0x1C", "protocol/modem_protocol.h", "{0x1B, 0x48,", "{0x1C, 0x48,"),
    ("loader_pass_code 0xA5->0xA6", "protocol/modem_protocol.h", "{0xA5, 0x5A}", "{0xA6, 0x5A}"),
    ("code_pass_code 0xC3->0xC4", "protocol/modem_protocol.h", "{0xC3, 0x3C}", "{0xC4, 0x3C}"),
    ("code_pass_code 0x3C->0x3D", "protocol/modem_protocol.h", "{0xC3, 0x3C}", "{0xC3, 0x3D}"),
    ("loader_pass_code 0x5A->0x5B", "protocol/modem_protocol.h", "{0xA5, 0x5A}", "{0xA5, 0x5B}"),
    ("entry_sequence 0x44->0x45", "protocol/modem_protocol.h", "0x41, 0x44}", "0x41, 0x45}"),
    # the stand-in's own table of the same bytes: each is pinned on its side too
    ("stand-in READY 0x3F->0x40", "modem/modem_wire.h", "READY = 0x3F;", "READY = 0x40;"),
    ("stand-in READY_ALT1 0xE3->0xE2", "modem/modem_wire.h", "READY_ALT1 = 0xE3;", "READY_ALT1 = 0xE2;"),
    ("stand-in READY_ALT2 0xE4->0xE5", "modem/modem_wire.h", "READY_ALT2 = 0xE4;", "READY_ALT2 = 0xE5;"),
    ("stand-in SYNC 0x51->0x52", "modem/modem_wire.h", "SYNC = 0x51;", "SYNC = 0x52;"),
    ("stand-in SYNC_RATE 19200->19201", "modem/modem_wire.h", "SYNC_RATE = 19200;", "SYNC_RATE = 19201;"),
    ("stand-in ECHO_RATE 9600->9601", "modem/modem_wire.h", "ECHO_RATE = 9600;", "ECHO_RATE = 9601;"),
    ("stand-in LOADER_PASS_NUMBER 2->3", "modem/modem_wire.h", "LOADER_PASS_NUMBER = 2;", "LOADER_PASS_NUMBER = 3;"),
    ("stand-in CODE_PASS_NUMBER 4->5", "modem/modem_wire.h", "CODE_PASS_NUMBER = 4;", "CODE_PASS_NUMBER = 5;"),
    ("stand-in ENTRY_SEQUENCE 0x1B->0x1C", "modem/modem_wire.h", "{0x1B, 0x48,", "{0x1C, 0x48,"),
    ("stand-in LOADER_PASS_CODE 0x5A->0x5B", "modem/modem_wire.h", "{0xA5, 0x5A}", "{0xA5, 0x5B}"),
    ("stand-in CODE_PASS_CODE 0xC3->0xC4", "modem/modem_wire.h", "{0xC3, 0x3C}", "{0xC4, 0x3C}"),
    ("stand-in IDENTITY_ZERO 0x00->0x01", "modem/modem_wire.h", "IDENTITY_ZERO = 0x00;", "IDENTITY_ZERO = 0x01;"),
    ("stand-in REFUSAL 0x00->0x01", "modem/modem_wire.h", "REFUSAL = 0x00;", "REFUSAL = 0x01;"),
    ("stand-in ERASE_STARTED 21->20", "modem/modem_wire.h", "ERASE_STARTED = 21;", "ERASE_STARTED = 20;"),
    ("stand-in ERASE_DONE 22->23", "modem/modem_wire.h", "ERASE_DONE = 22;", "ERASE_DONE = 23;"),
    ("stand-in VERDICT_OK 20->21", "modem/modem_wire.h", "VERDICT_OK = 20;", "VERDICT_OK = 21;"),
    ("stand-in ERR_LINE_CHECKSUM 24->23", "modem/modem_wire.h", "ERR_LINE_CHECKSUM = 24;", "ERR_LINE_CHECKSUM = 23;"),
    ("stand-in ERR_CRC 25->26", "modem/modem_wire.h", "ERR_CRC = 25;", "ERR_CRC = 26;"),
    ("stand-in ERR_GAP 26->27", "modem/modem_wire.h", "ERR_GAP = 26;", "ERR_GAP = 27;"),
    ("stand-in ERR_BLOCK_ERASE 27->28", "modem/modem_wire.h", "ERR_BLOCK_ERASE = 27;", "ERR_BLOCK_ERASE = 28;"),
    ("stand-in ERR_WRITE 28->29", "modem/modem_wire.h", "ERR_WRITE = 28;", "ERR_WRITE = 29;"),
    ("stand-in ERR_VOLTAGE 29->30", "modem/modem_wire.h", "ERR_VOLTAGE = 29;", "ERR_VOLTAGE = 30;"),
    ("stand-in XON 0x11->0x12", "modem/modem_wire.h", "XON = 0x11;", "XON = 0x12;"),
    ("stand-in XOFF 0x13->0x14", "modem/modem_wire.h", "XOFF = 0x13;", "XOFF = 0x14;"),
    # the trace analyser's own copies of the downloader's numbers (its
    # waits, the platforms and country it accepts, its own codes among the
    # modem's statuses), each the twin of a system mutant in COPIES
    ("diagnosis HANDSHAKE_TICKS 180->181", "diagnosis/wire.h", "HANDSHAKE_TICKS = 180;", "HANDSHAKE_TICKS = 181;"),
    ("diagnosis DRAIN_TICKS 2->3", "diagnosis/wire.h", "DRAIN_TICKS = 2;", "DRAIN_TICKS = 3;"),
    ("diagnosis ERASE_WAIT_TICKS 1092->1093", "diagnosis/wire.h", "ERASE_WAIT_TICKS = 1092;", "ERASE_WAIT_TICKS = 1093;"),
    ("diagnosis CONGESTION_TICKS 180->181", "diagnosis/wire.h", "CONGESTION_TICKS = 180;", "CONGESTION_TICKS = 181;"),
    ("diagnosis VERDICT_TICKS 108->109", "diagnosis/wire.h", "VERDICT_TICKS = 108;", "VERDICT_TICKS = 109;"),
    ("diagnosis RESET_WAIT_TICKS 23->24", "diagnosis/wire.h", "RESET_WAIT_TICKS = 23;", "RESET_WAIT_TICKS = 24;"),
    ("diagnosis SUPPORTED_PLATFORMS 13->14", "diagnosis/wire.h", "= {13, 12, 2, 5, 9};", "= {14, 12, 2, 5, 9};"),
    ("diagnosis SUPPORTED_COUNTRIES 0->1", "diagnosis/wire.h", "SUPPORTED_COUNTRIES[1] = {0};", "SUPPORTED_COUNTRIES[1] = {1};"),
    ("diagnosis LOOKING 23->24", "diagnosis/wire.h", "LOOKING = 23;", "LOOKING = 24;"),
    ("diagnosis IMAGE_CORRUPT 30->31", "diagnosis/wire.h", "IMAGE_CORRUPT = 30;", "IMAGE_CORRUPT = 31;"),
    ("diagnosis ABORTED_BY_USER 1->2", "diagnosis/wire.h", "ABORTED_BY_USER = 1;", "ABORTED_BY_USER = 2;"),
    ("diagnosis NOT_RESPONDING 13->17", "diagnosis/wire.h", "NOT_RESPONDING = 13;", "NOT_RESPONDING = 17;"),
    ("diagnosis UNKNOWN_MESSAGE 32->33", "diagnosis/wire.h", "UNKNOWN_MESSAGE = 32;", "UNKNOWN_MESSAGE = 33;"),
    ("diagnosis VERDICT_OK 20->19", "diagnosis/wire.h", "VERDICT_OK = 20;", "VERDICT_OK = 19;"),
    ("diagnosis ERASE_DONE 22->21", "diagnosis/wire.h", "ERASE_DONE = 22;", "ERASE_DONE = 21;"),
    ("diagnosis COUNTRY_ANY 0xE2->0xE3", "diagnosis/wire.h", "COUNTRY_ANY = 0xE2;", "COUNTRY_ANY = 0xE3;"),
    ("diagnosis IDENTITY_LENGTH 4->3", "diagnosis/wire.h", "IDENTITY_LENGTH = 4;", "IDENTITY_LENGTH = 3;"),
    ("diagnosis CONFIG_LINE_END 0x0D->0x0E", "diagnosis/wire.h", "CONFIG_LINE_END = 0x0D;", "CONFIG_LINE_END = 0x0E;"),
    ("diagnosis ENTRY 0x1B->0x1C", "diagnosis/wire.h", "{0x1B, 0x48,", "{0x1C, 0x48,"),
    # the link
    ("link XON 0x11->0x12", "link/link.h", "XON = 0x11, XOFF = 0x13", "XON = 0x12, XOFF = 0x13"),
    ("link XOFF 0x13->0x14", "link/link.h", "XON = 0x11, XOFF = 0x13", "XON = 0x11, XOFF = 0x14"),
    ("TX_CONGESTION_LIMIT 10->11", "link/link.h", "TX_CONGESTION_LIMIT = 10", "TX_CONGESTION_LIMIT = 11"),
    ("TX_CONGESTION_LIMIT 10->9", "link/link.h", "TX_CONGESTION_LIMIT = 10", "TX_CONGESTION_LIMIT = 9"),
    ("RX_RING_SIZE 2048->2047", "link/link.h", "RX_RING_SIZE = 2048", "RX_RING_SIZE = 2047"),
    ("TX_RING_SIZE 8192->8191", "link/link.h", "TX_RING_SIZE = 8192", "TX_RING_SIZE = 8191"),
    ("IER 0x03->0x01", "link/link.cpp", "IER_RX_AND_TX_EMPTY = UART_IER_RDA | UART_IER_THRE", "IER_RX_AND_TX_EMPTY = UART_IER_RDA"),
    ("IER 0x03->0x02", "link/link.cpp", "IER_RX_AND_TX_EMPTY = UART_IER_RDA | UART_IER_THRE", "IER_RX_AND_TX_EMPTY = UART_IER_THRE"),
    ("FCR 0x00->0x01", "link/link.cpp", "FCR_FIFOS_OFF = 0x00", "FCR_FIFOS_OFF = 0x01"),
    ("LCR_8N1 0x03->0x02", "link/link.cpp", "LCR_8N1 = UART_LCR_WLEN8,", "LCR_8N1 = 0x02,"),
    ("MCR 0x0B->0x0A", "link/link.cpp", "MCR_DTR_RTS_OUT2 = UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2", "MCR_DTR_RTS_OUT2 = UART_MCR_RTS | UART_MCR_OUT2"),
    ("MCR 0x0B->0x03", "link/link.cpp", "MCR_DTR_RTS_OUT2 = UART_MCR_DTR | UART_MCR_RTS | UART_MCR_OUT2", "MCR_DTR_RTS_OUT2 = UART_MCR_DTR | UART_MCR_RTS"),
    # The handler's reading of IIR. 0x06 only drops the no-interrupt bit,
    # and the handler's last branch leaves on an identification of 0 as it
    # does on that bit: no change.
    ("IIR_ID_MASK 0x07->0x06", "link/link.cpp", "UART_IIR)) & UART_IIR_ID_MASK)", "UART_IIR)) & 0x06)"),
    ("IIR_ID_MASK 0x07->0x03", "link/link.cpp", "UART_IIR)) & UART_IIR_ID_MASK)", "UART_IIR)) & 0x03)"),
    # The handler has left on the no-interrupt bit before it tests these,
    # so a mask that adds that bit tests the same: no change.
    ("IIR_TX_EMPTY 0x02->0x03", "link/link.cpp", "iir & UART_IIR_THRE", "iir & (UART_IIR_THRE | UART_IIR_NONE)"),
    ("IIR_RX_DATA 0x04->0x05", "link/link.cpp", "iir & UART_IIR_RDA", "iir & (UART_IIR_RDA | UART_IIR_NONE)"),
    # The register header the link and the simulated UART share: the UART
    # model's tests, with their own numbers, catch a value both sides move.
    ("UART_LCR_DLAB 0x80->0x40", "base/uart_registers.h", "UART_LCR_DLAB = 0x80", "UART_LCR_DLAB = 0x40"),
    ("UART_LCR 3->2", "base/uart_registers.h", "UART_LCR = 3,", "UART_LCR = 2,"),
    ("UART_MCR 4->5", "base/uart_registers.h", "UART_MCR = 4,", "UART_MCR = 5,"),
    ("UART_LSR_THRE 0x20->0x40", "base/uart_registers.h", "UART_LSR_THRE = 0x20", "UART_LSR_THRE = 0x40"),
    ("UART_IIR_THRE 0x02->0x03", "base/uart_registers.h", "UART_IIR_THRE = 0x02", "UART_IIR_THRE = 0x03"),
    # The 8259A header the link and the simulated controllers share: a value
    # moved on both sides is caught by the controllers' and the link's
    # tests, which write and expect their own numbers (an EOI is 0x20 there).
    ("PIC_EOI 0x20->0x21", "base/pic_registers.h", "PIC_EOI = 0x20", "PIC_EOI = 0x21"),
    ("PIC_EOI 0x20->0x60", "base/pic_registers.h", "PIC_EOI = 0x20", "PIC_EOI = 0x60"),
    ("PIC_EOI 0x20->0x63", "base/pic_registers.h", "PIC_EOI = 0x20", "PIC_EOI = 0x63"),
    ("PIC_MASK 0x21->0x22", "base/pic_registers.h", "PIC_MASK = 0x21", "PIC_MASK = 0x22"),
    ("IRQ0_VECTOR 0x08->0x09", "base/pic_registers.h", "IRQ0_VECTOR = 0x08", "IRQ0_VECTOR = 0x09"),
    ("TICK_VECTOR 0x1C->0x1D", "link/pc_ports.h", "TICK_VECTOR = 0x1C", "TICK_VECTOR = 0x1D"),
    ("FLOW_XON_XOFF 0x01->0x02", "link/link.h", "FLOW_XON_XOFF = 0x01", "FLOW_XON_XOFF = 0x02"),
    ("KEYBOARD_VECTOR 0x09->0x0A", "link/pc_ports.h", "KEYBOARD_VECTOR = 0x09", "KEYBOARD_VECTOR = 0x0A"),
    ("KBD_DATA 0x60->0x61", "link/pc_ports.h", "KBD_DATA = 0x60", "KBD_DATA = 0x61"),
    ("KBD_OUTPUT_FULL 0x01->0x02", "link/pc_ports.h", "KBD_OUTPUT_FULL = 0x01", "KBD_OUTPUT_FULL = 0x02"),
    # the transfer
    ("CONGESTION_TIMEOUT_TICKS 180->181", "protocol/transfer.cpp", "CONGESTION_TIMEOUT_TICKS = 180", "CONGESTION_TIMEOUT_TICKS = 181"),
    ("CONGESTION_TIMEOUT_TICKS 180->179", "protocol/transfer.cpp", "CONGESTION_TIMEOUT_TICKS = 180", "CONGESTION_TIMEOUT_TICKS = 179"),
    ("VERDICT_TIMEOUT_TICKS 108->109", "protocol/transfer.cpp", "VERDICT_TIMEOUT_TICKS = 108", "VERDICT_TIMEOUT_TICKS = 109"),
    ("VERDICT_TIMEOUT_TICKS 108->107", "protocol/transfer.cpp", "VERDICT_TIMEOUT_TICKS = 108", "VERDICT_TIMEOUT_TICKS = 107"),
    ("LOADER_RESTART_TICKS 23->24", "protocol/transfer.cpp", "LOADER_RESTART_TICKS = 23", "LOADER_RESTART_TICKS = 24"),
    ("LOADER_RESTART_TICKS 23->22", "protocol/transfer.cpp", "LOADER_RESTART_TICKS = 23", "LOADER_RESTART_TICKS = 22"),
    ("BAR_CELLS 50->51", "protocol/transfer.cpp", "BAR_CELLS = 50", "BAR_CELLS = 51"),
    ("BYTES_PER_MARK 6396->6395", "protocol/transfer.cpp", "BYTES_PER_MARK = 6396", "BYTES_PER_MARK = 6395"),
    ("BYTES_PER_MARK 6396->6397", "protocol/transfer.cpp", "BYTES_PER_MARK = 6396", "BYTES_PER_MARK = 6397"),
    ("EMPTY_CELL 176->177", "protocol/transfer.cpp", "EMPTY_CELL = 176", "EMPTY_CELL = 177"),
    ("PROGRESS_MARK 219->220", "protocol/transfer.cpp", "PROGRESS_MARK = 219", "PROGRESS_MARK = 220"),
    ("BACKSPACE 8->9", "protocol/transfer.cpp", "BACKSPACE = 8", "BACKSPACE = 9"),
    ("CURSOR_HIDDEN 0->1", "base/console.h", "CURSOR_HIDDEN = 0", "CURSOR_HIDDEN = 1"),
    ("stream byte range low 24->25", "protocol/transfer.cpp", "byte >= ST_BAD_LINE_CHECKSUM", "byte > ST_BAD_LINE_CHECKSUM"),
    ("stream byte range high 29->28", "protocol/transfer.cpp", "byte <= ST_BAD_VOLTAGE", "byte < ST_BAD_VOLTAGE"),
    # the configuration runner
    ("OVERALL_TICKS 252->253", "protocol/config_file.cpp", "OVERALL_TICKS = 252", "OVERALL_TICKS = 253"),
    ("OVERALL_TICKS 252->251", "protocol/config_file.cpp", "OVERALL_TICKS = 252", "OVERALL_TICKS = 251"),
    ("REFRESHED_TICKS 180->181", "protocol/config_file.cpp", "REFRESHED_TICKS = 180", "REFRESHED_TICKS = 181"),
    ("REFRESHED_TICKS 180->179", "protocol/config_file.cpp", "REFRESHED_TICKS = 180", "REFRESHED_TICKS = 179"),
    ("CODE_RESTART_TICKS 72->73", "protocol/config_file.cpp", "CODE_RESTART_TICKS = 72", "CODE_RESTART_TICKS = 73"),
    ("CODE_RESTART_TICKS 72->71", "protocol/config_file.cpp", "CODE_RESTART_TICKS = 72", "CODE_RESTART_TICKS = 71"),
    ("ANSWER_START_TICKS 9->10", "protocol/config_file.cpp", "ANSWER_START_TICKS = 9", "ANSWER_START_TICKS = 10"),
    ("ANSWER_START_TICKS 9->8", "protocol/config_file.cpp", "ANSWER_START_TICKS = 9", "ANSWER_START_TICKS = 8"),
    ("ANSWER_GAP_TICKS 18->19", "protocol/config_file.cpp", "ANSWER_GAP_TICKS = 18", "ANSWER_GAP_TICKS = 19"),
    ("ANSWER_GAP_TICKS 18->17", "protocol/config_file.cpp", "ANSWER_GAP_TICKS = 18", "ANSWER_GAP_TICKS = 17"),
    ("ANSWER_LIMIT_TICKS 180->181", "protocol/config_file.cpp", "ANSWER_LIMIT_TICKS = 180", "ANSWER_LIMIT_TICKS = 181"),
    ("ANSWER_LIMIT_TICKS 180->179", "protocol/config_file.cpp", "ANSWER_LIMIT_TICKS = 180", "ANSWER_LIMIT_TICKS = 179"),
    ("PIECE_MAX 79->78", "protocol/config_file.cpp", "PIECE_MAX = 79", "PIECE_MAX = 78"),
    ("PIECE_MAX 79->80", "protocol/config_file.cpp", "PIECE_MAX = 79", "PIECE_MAX = 80"),
    ("CARRIAGE_RETURN 0x0D->0x0E", "protocol/config_file.cpp", "CARRIAGE_RETURN = 0x0D", "CARRIAGE_RETURN = 0x0E"),
    ("LINE_FEED 0x0A->0x0B", "protocol/config_file.cpp", "LINE_FEED = 0x0A", "LINE_FEED = 0x0B"),
    ("DOS_END_OF_FILE 0x1A->0x1B", "protocol/config_file.cpp", "DOS_END_OF_FILE = 0x1A", "DOS_END_OF_FILE = 0x1B"),
    # modem status bytes
    ("programs_own below 20 -> up to 20", "protocol/modem_status.cpp", "status < ST_DOWNLOAD_OK", "status <= ST_DOWNLOAD_OK"),
    ("programs_own from 1 -> from 2", "protocol/modem_status.cpp", "status >= ST_ABORTED_BY_USER", "status > ST_ABORTED_BY_USER"),
    # the image check
    ("CRC start 0xFFFF->0xFFFE", "protocol/images.cpp", "void images_load_state(void) { crc_register = 0xFFFF; }", "void images_load_state(void) { crc_register = 0xFFFE; }"),
    ("CRC step t<<3 -> t<<2", "protocol/images.cpp", "(t << 3)", "(t << 2)"),
    # the run
    ("PORT_SETTLE_TICKS 12->13", "run/main.cpp", "PORT_SETTLE_TICKS = 12", "PORT_SETTLE_TICKS = 13"),
    ("PORT_SETTLE_TICKS 12->11", "run/main.cpp", "PORT_SETTLE_TICKS = 12", "PORT_SETTLE_TICKS = 11"),
    ("CURSOR_NORMAL 2->3", "base/console.h", "CURSOR_NORMAL = 2", "CURSOR_NORMAL = 3"),
    ("CUSTOM_PORT 5->6", "base/port_settings.h", "CUSTOM_PORT = 5", "CUSTOM_PORT = 6"),
    ("default com_port 2->3", "run/options.cpp", ".com_port = 2,", ".com_port = 3,"),
    ("default irq 3->4", "run/options.cpp", ".irq = 3,", ".irq = 4,"),
    ("default base 0x2F8->0x2F9", "run/options.cpp", ".base_address = 0x2F8,", ".base_address = 0x2F9,"),
    ("default rate 576->577", "run/options.cpp", ".rate_hundreds = 576,", ".rate_hundreds = 577,"),
    ("default divisor 2->3", "run/options.cpp", ".divisor = 2}", ".divisor = 3}"),
    ("COM1 base 0x3F8->0x3F9", "run/options.cpp", "{4, 0x3F8}", "{4, 0x3F9}"),
    ("COM4 irq 3->4", "run/options.cpp", "{3, 0x2E8}", "{4, 0x2E8}"),
    ("rate 1152->1153", "run/options.cpp", "{96, 192, 384, 576, 1152}", "{96, 192, 384, 576, 1153}"),
    ("divisor 12->13", "run/options.cpp", "{12, 6, 3, 2, 1}", "{13, 6, 3, 2, 1}"),
    ("irq_set 7->6", "run/options.cpp", "{2, 3, 4, 5, 7}", "{2, 3, 4, 5, 6}"),
    ("ST_DOWNLOAD_OK 20->19", "base/status.h", "ST_DOWNLOAD_OK = 20", "ST_DOWNLOAD_OK = 19"),
    ("ST_ERASED 22->21", "base/status.h", "ST_ERASED = 22", "ST_ERASED = 21"),
    ("ST_UNKNOWN_MESSAGE 32->33", "base/status.h", "ST_UNKNOWN_MESSAGE = 32", "ST_UNKNOWN_MESSAGE = 33"),
    ("ST_NOT_RESPONDING 13->17", "base/status.h", "ST_NOT_RESPONDING = 13", "ST_NOT_RESPONDING = 17"),
    ("ST_LOOKING 23->24", "base/status.h", "ST_LOOKING = 23", "ST_LOOKING = 24"),
    ("ST_IMAGE_CORRUPT 30->31", "base/status.h", "ST_IMAGE_CORRUPT = 30", "ST_IMAGE_CORRUPT = 31"),
    ("ST_ABORTED_BY_USER 1->2", "base/status.h", "ST_ABORTED_BY_USER = 1,", "ST_ABORTED_BY_USER = 2,"),
]

# The analyser keeps copies of these numbers of the downloader's (it includes
# nothing of the system): (the system's mutant, the copy's mutant). Both
# texts must stand, with the same numbers in them, so that one side changed
# without the other fails the pass's test (tests/tools/mutate_constants_test.py).
COPIES = [
    ("HANDSHAKE_TIMEOUT_TICKS 180->181", "diagnosis HANDSHAKE_TICKS 180->181"),
    ("DRAIN_TICKS 2->3", "diagnosis DRAIN_TICKS 2->3"),
    ("ERASE_WAIT_TICKS 1092->1093", "diagnosis ERASE_WAIT_TICKS 1092->1093"),
    ("CONGESTION_TIMEOUT_TICKS 180->181", "diagnosis CONGESTION_TICKS 180->181"),
    ("VERDICT_TIMEOUT_TICKS 108->109", "diagnosis VERDICT_TICKS 108->109"),
    ("LOADER_RESTART_TICKS 23->24", "diagnosis RESET_WAIT_TICKS 23->24"),
    ("supported_platforms 13->14", "diagnosis SUPPORTED_PLATFORMS 13->14"),
    ("supported_countries 0->1", "diagnosis SUPPORTED_COUNTRIES 0->1"),
    ("ST_LOOKING 23->24", "diagnosis LOOKING 23->24"),
    ("ST_IMAGE_CORRUPT 30->31", "diagnosis IMAGE_CORRUPT 30->31"),
    ("ST_ABORTED_BY_USER 1->2", "diagnosis ABORTED_BY_USER 1->2"),
    ("ST_NOT_RESPONDING 13->17", "diagnosis NOT_RESPONDING 13->17"),
    ("ST_UNKNOWN_MESSAGE 32->33", "diagnosis UNKNOWN_MESSAGE 32->33"),
    ("ST_DOWNLOAD_OK 20->19", "diagnosis VERDICT_OK 20->19"),
    ("ST_ERASED 22->21", "diagnosis ERASE_DONE 22->21"),
    ("COUNTRY_ANY 0xE2->0xE3", "diagnosis COUNTRY_ANY 0xE2->0xE3"),
    ("identity bytes 4->3", "diagnosis IDENTITY_LENGTH 4->3"),
    ("CARRIAGE_RETURN 0x0D->0x0E", "diagnosis CONFIG_LINE_END 0x0D->0x0E"),
    ("entry_sequence 0x1B->0x1C", "diagnosis ENTRY 0x1B->0x1C"),
]


def run(cmd, cwd, log, timeout=None):
    with open(log, "ab") as f:
        f.write(("\n$ " + " ".join(cmd) + "\n").encode())
        f.flush()
        return subprocess.run(cmd, cwd=cwd, stdout=f, stderr=subprocess.STDOUT, timeout=timeout).returncode


def failed_tests(log):
    with open(log, encoding="utf-8", errors="replace") as f:
        text = f.read()
    at = text.rfind("The following tests FAILED:")
    if at < 0:
        return []
    names = []
    for line in text[at:].splitlines()[1:]:
        m = re.match(r"\s*\d+ - (\S+)", line)
        if not m:
            break
        names.append(m.group(1))
    return names


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--only", default="", help="run only mutants whose label holds one of these comma-separated texts")
    ap.add_argument("--shard", default="1/1", help="K/N: run the K-th of N equal shares of the mutants (side by side in separate --work trees)")
    ap.add_argument("--all-failures", action="store_true",
                    help="run every fast test on each mutant, not only up to the first that fails")
    ap.add_argument("--work", default=f"/tmp/orv-mutants-{os.environ.get('USER', 'user')}")
    args = ap.parse_args()

    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    src = os.path.join(args.work, "src")
    build = os.path.join(args.work, "build")
    log = os.path.join(args.work, "mutants.log")
    os.makedirs(args.work, exist_ok=True)
    # Fresh times on every copied file: an object left from an interrupted
    # pass must not pass for up to date.
    shutil.rmtree(src, ignore_errors=True)
    shutil.copytree(top, src, symlinks=True, copy_function=shutil.copy,
                    ignore=lambda d, names: [n for n in names if d == top and (n.startswith("build") or n == ".git")])
    open(log, "w").close()
    if run(["cmake", "-S", src, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo"], src, log) != 0 or \
            run(["cmake", "--build", build, f"-j{args.jobs}"], src, log) != 0:
        sys.exit(f"the unmutated tree does not build; see {log}")
    ctest = ["ctest", "--test-dir", build, f"-j{args.jobs}", "-E", SLOW_TESTS, "--timeout", "300"]
    if run(ctest, src, log) != 0:
        sys.exit(f"the unmutated tree does not pass its fast tests; see {log}")

    # One failing test is enough to call a mutant caught.
    # A mutant that makes a test hang is caught when the test's time runs
    # out: far sooner than the unmutated tree's bound, which allows for a
    # loaded machine.
    mutant_ctest = [a if a != "300" else "60" for a in ctest]
    if not args.all_failures:
        mutant_ctest.append("--stop-on-failure")
    shard, shards = (int(x) for x in args.shard.split("/"))
    wanted = [t for t in args.only.split(",") if t]
    chosen = [m for i, m in enumerate(MUTANTS)
              if i % shards == shard - 1 and (not wanted or any(t in m[0] for t in wanted))]
    results = []
    for label, rel, text, mutated in chosen:
        path = os.path.join(src, rel)
        with open(path, encoding="utf-8") as f:
            original = f.read()
        if original.count(text) != 1:
            results.append((label, "NOT APPLIED", f"{text!r} occurs {original.count(text)} times in {rel}"))
            print(f"{label}: not applied", flush=True)
            continue
        started = time.time()
        try:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original.replace(text, mutated))
            if run(["cmake", "--build", build, f"-j{args.jobs}"], src, log) != 0:
                verdict, detail = "caught", "the build fails"
            elif run(mutant_ctest, src, log) != 0:
                names = failed_tests(log)
                verdict = "caught"
                detail = ", ".join(names[:3]) + (f" and {len(names) - 3} more" if len(names) > 3 else "")
            else:
                verdict, detail = "SURVIVED", ""
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(original)
        results.append((label, verdict, detail))
        print(f"{label}: {verdict} {detail} ({time.time() - started:.0f} s)", flush=True)
    run(["cmake", "--build", build, f"-j{args.jobs}"], src, log)

    print("\n| mutant | result | caught by |\n|---|---|---|")
    for label, verdict, detail in results:
        print(f"| {label} | {verdict} | {detail} |")
    survivors = [r[0] for r in results if r[1] != "caught"]
    print("\nsurvivors: " + (", ".join(survivors) if survivors else "none") + f"\nlog: {log}")
    sys.exit(1 if survivors else 0)


if __name__ == "__main__":
    main()
