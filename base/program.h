// The program's entry, which each platform's start-up calls: the arguments
// are the switches only (no program name); the result is the exit code.
#pragma once

int orv_main(int argc, char** argv);
