// The leak check's settings for a program that runs libgit2. The sanitizer
// runtime reads them from the program itself: in a build whose libraries
// are shared ones, its own defaults come before a library's, so every
// program and library that links gitplane compiles this file in (an
// interface source of gitplane) and the program's copy is the one read.
#if defined(__SANITIZE_ADDRESS__)
// libgit2 1.5 does not free the pcre2 match data of the patterns it matches
// configuration names with, nor, on a refused redirect, the URL parts it
// copied; those allocations are its own, not this program's, and pcre2 has
// no frame pointers to show libgit2 above its own.
// The list of used suppressions would otherwise be added to the program's
// error stream, which its callers read.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpcre2-8.so\nleak:libgit2.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
