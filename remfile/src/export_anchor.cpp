// The shared library's own object: every exported entry lives in the static
// core, which is linked in whole so nothing is dropped.
#include "remfile.h"
