// The text the item list shows for a value and its quality. Pure; any thread.
#pragma once

#include <string>

#include "platform/com/oleaut/OleAuto.h"

namespace testclient {

// Scalars of the listed types and one-dimensional arrays of them (elements
// joined by ", "); any other type "?". Bad quality replaces the text with
// "Bad", uncertain quality appends " (uncertain)". UTF-8.
std::string FormatValueText(const VARIANT& value, WORD quality);

// What a user types for a value of the type, naming it: "a whole number
// from -32768 to 32767 (the item's type is Short)". For a type no text
// converts to, says so.
std::string TypedValueHint(VARTYPE type);

} // namespace testclient
