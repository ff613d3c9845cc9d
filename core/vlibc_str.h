// Text routines of the core support library: trimming, splitting, lower-casing,
// substring replacement, an interrupt-safe fgets, appending a line to a log
// file, and the build banner.
//
// All take NUL-terminated byte strings. Failures set the error state
// (core/vlibc_err.h) and return -1 or NULL.
#pragma once

#include <stdio.h>

// Removes blanks (space, tab, line feed, carriage return) from both ends, then
// one pair of enclosing double quotes. The result goes to `output`, or back
// into `input` (moved to its start) when `output` is NULL or equal to `input`;
// `output` must hold strlen(input) + 1 bytes. Returns the result's length.
int VLIBCStrTrimSpace(char *input, char *output);

// As VLIBCStrTrimSpace without the quote rule, trimming any character of
// `chars` (" \t\n\r" when NULL).
int VLIBCStrTrim(char *input, char *output, const char *chars);

// strsep that passes over empty tokens: the next non-empty token, or NULL at
// the end or for NULL arguments (no error code).
char *VLIBCStrSepNonEmpty(char **cursor, const char *delimiters);

// Lower-cases every byte (per-byte C library mapping); in place when `output`
// is NULL, else into `output` of `outputSize` bytes. `reserved` is unused
// (callers pass 0). Returns the result buffer.
char *VLIBCStrCaseLower(char *input, long reserved, char *output, int outputSize);

// Replaces the first occurrence of `szOld` by `szNew`: in `text` itself (whose
// buffer holds `size` bytes) when `output` is NULL, else into `output` of
// `size` bytes. Returns 1 when replaced, 0 when `szOld` does not occur.
int VLIBCStrReplace(char *text, const char *szOld, const char *szNew, char *output, int size);

// fgets retried while it fails with EINTR, at most three calls in all; errno
// is left as it was at entry.
char *VLIBCProcFgets(char *buffer, int size, FILE *stream);

// Appends `text` and a newline to the file at `path` (created when missing),
// flushes, syncs and closes it. 0 or -1.
int VLIBCErrorLogSet(const char *path, const char *text);

// VLIBCErrorLogSet of one line "%Y/%m/%d %H:%M:%S<TAB>text", the time stamp
// in local time (empty when the time cannot be converted). 0 or -1.
int VLIBCErrorLogStampedSet(const char *path, const char *text);

// Prints the build banner line to standard output.
void VLIBCBuildBannerPrint();

// The banner for a given build date text ("Mar 21 2023"): nothing at all when
// the date holds no blank. VLIBCBuildBannerPrint passes the compiler's date.
void VLIBIBuildBannerPrint(const char *szBuildDate);
