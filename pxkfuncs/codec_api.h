// The codec library's interface as this library includes it. The handlers
// ask Pxk_version() at run time rather than using the header's compile-time
// version, as they must for a codec library replaced after the build.
#pragma once

#include <pxk.h>
