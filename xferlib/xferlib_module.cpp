// The shared library's own object: the two exported entries live in the
// static core, which is linked in whole.
#include "xferlib.h"
