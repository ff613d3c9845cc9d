// Internal: the trimming shared by VLIBCStrTrimSpace and VLIBCStrTrim.
#pragma once

// Trims the characters of `chars` from both ends of `input`; with `fUnquote`
// set, one pair of enclosing double quotes goes too. Output as the public
// trims describe it. Returns the result's length, -1 with 0x0D00.
int VLIBIStrTrimChars(char *input, char *output, const char *chars, int fUnquote);
