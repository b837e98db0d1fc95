/* The shared library is the core archive taken whole (see CMakeLists.txt);
 * this unit only gives the target a source of its own. Loading and
 * unloading the library run nothing: every handler works from its
 * arguments and the caller's variables alone. */
typedef int pxkfuncs_shared_library_has_no_init;
