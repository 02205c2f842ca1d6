// Which locales the C library of this system has installed, asked by their
// POSIX names ("de_DE"): the stand-in for the system's list of installed
// locales. Any thread.
#pragma once

#include <string>

// TRUE when the C library can make the locale, in UTF-8 or in its own
// default code set.
bool IsSystemLocaleInstalled(const std::string& posixName);
