// Matching of names against OPC filter patterns: "?" one character, "*" any
// run (also none), "#" one decimal digit, "[...]" one character of a set with
// ranges ("a-z"), "[!...]" one character outside it, anything else itself.
//
// Patterns come from clients, so matching works in place, allocates nothing
// and takes time bounded by the product of the two lengths whatever the
// pattern; a set without its closing "]" matches nothing. Reentrant.
#pragma once

#include "platform/win/WinTypes.h"

// 1 when the whole string matches the whole pattern, else 0. Without
// caseSensitive the letters a to z are folded to upper case on both sides.
// Null texts are taken as empty.
BOOL WildcardMatch(LPCWSTR string, LPCWSTR pattern, BOOL caseSensitive);
