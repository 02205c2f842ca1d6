#include "platform/testsupport/GtkDiagnostics.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace test {

namespace {

// The domains whose warnings come from how our windows use them.
bool IsOurWarning(const char* domain)
{
    for (const char* ours : {"Gtk", "Gdk", "GLib-GObject"})
        if (std::strcmp(domain, ours) == 0) return true;
    return false;
}

// GTK's file chooser, made and destroyed without being shown (as the tests
// answer it), can run a queued callback on its own disposed list later:
// those two complaints are the toolkit's, not our windows'.
bool IsFileChooserTeardown(const char* message)
{
    for (const char* known :
         {"assertion 'GTK_IS_TREE_VIEW (tree_view)' failed", "assertion 'GTK_IS_TREE_SELECTION (selection)' failed"})
        if (std::strstr(message, known) != nullptr) return true;
    return false;
}

GLogWriterOutput CheckAndWrite(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data)
{
    const char* domain = "";
    const char* message = "";
    for (gsize i = 0; i < count; ++i) {
        if (fields[i].length >= 0) continue; // binary fields: not ours to read
        if (std::strcmp(fields[i].key, "GLIB_DOMAIN") == 0) domain = static_cast<const char*>(fields[i].value);
        if (std::strcmp(fields[i].key, "MESSAGE") == 0) message = static_cast<const char*>(fields[i].value);
    }
    const GLogWriterOutput written = g_log_writer_default(level, fields, count, data);
    const bool critical = (level & G_LOG_LEVEL_CRITICAL) != 0;
    if (!critical && !((level & G_LOG_LEVEL_WARNING) != 0 && IsOurWarning(domain))) return written;
    if (critical && std::strcmp(domain, "Gtk") == 0 && IsFileChooserTeardown(message)) return written;
    const std::string text = std::string(domain) + (critical ? "-CRITICAL: " : "-WARNING: ") + message;
    if (::testing::UnitTest::GetInstance()->current_test_info() == nullptr) {
        std::fprintf(stderr, "toolkit diagnostic outside a test: %s\n", text.c_str());
        std::abort();
    }
    ADD_FAILURE() << text;
    return written;
}

} // namespace

void FailOnGtkDiagnostics()
{
    static std::once_flag installed;
    std::call_once(installed, [] { g_log_set_writer_func(CheckAndWrite, nullptr, nullptr); });
}

} // namespace test
