// Wildcard comparison of MLF utterance patterns against label file names.
#pragma once

namespace vantrel {

// True when the whole text matches the whole pattern: '*' matches any run of
// characters (the empty run and '/' included), '?' exactly one character,
// every other character (brackets and backslash included) only itself, byte
// by byte and case-sensitive. Runs in two phases without recursion: the
// literal prefix up to the first '*', then a scan that on a mismatch goes
// back to the character after the last '*' and lets that '*' absorb one more
// text character.
bool wildcardMatch(const char* pattern, const char* text);

}  // namespace vantrel
