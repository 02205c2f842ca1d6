// Fails the running GUI test on a diagnostic of the toolkit: any critical
// (a failed argument check: a widget used before it exists, a negative
// size) and any warning of GTK, GDK or GObject. Other warnings (a settings
// store that can't be reached) are printed only. A diagnostic outside a
// test (at exit, in a benchmark) ends the process. Installed once, before
// the toolkit starts; XvfbDisplay() does it for every GUI test program.
#pragma once

namespace test {

void FailOnGtkDiagnostics();

} // namespace test
