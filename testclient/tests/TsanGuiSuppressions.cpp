// ThreadSanitizer suppressions built into the GUI test programs: the GTK
// stack under wxWidgets (GLib, GIO, fontconfig and friends) is not built
// with TSan and keeps its worker threads in step with atomics and futexes
// that TSan cannot see. Other builds never call this hook.
extern "C" const char* __tsan_default_suppressions();

extern "C" const char* __tsan_default_suppressions()
{
    return "race:libglib-2.0.so\n"
           "race:libgio-2.0.so\n"
           "race:libgobject-2.0.so\n"
           "race:libfontconfig.so\n"
           "race:libgtk-3.so\n"
           "race:libgdk-3.so\n"
           "race:libpango-1.0.so\n"
           "race:libpangoft2-1.0.so\n"
           "race:libcairo.so\n"
           "race:libharfbuzz.so\n"
           "race:libdbus-1.so\n";
}
