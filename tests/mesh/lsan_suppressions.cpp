// Linked into every test program that draws text through cairo.

/// LeakSanitizer reads this: fontconfig, which cairo's text calls load, keeps its caches for the
/// life of the process on purpose, and they are not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
