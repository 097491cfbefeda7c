// Standard output and text-file reading of the DOS runtime, through DOS
// (INT 21h) so that a redirection of standard output takes the text.
#pragma once
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct DosFile FILE;

#define EOF (-1)

// Formats: %d %u %x %X %c %s %ld %lu %lx %% with the flags '-' and '0' and
// a field width. A '\n' goes out as CR LF, as DOS text output has it.
int printf(const char* format, ...);
int putchar(int c);

// Read-only opens ("r" or "rb"); a few files at a time.
FILE* fopen(const char* name, const char* mode);
int fgetc(FILE* file);
int fclose(FILE* file);

#ifdef __cplusplus
}
#endif
