// The codec library's interface as this library includes it. Include this
// instead of <pxk.h>: the codec's header defines PXK_VERSION as a macro
// (its compile-time version), which would swallow the exported handler of
// the same name. The handlers ask Pxk_version() at run time instead, as
// they must for a codec library replaced after the build.
#pragma once

#include <pxk.h>

#undef PXK_VERSION
