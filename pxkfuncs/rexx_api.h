// The parts of Regina's SAA interface that the handlers use: counted
// strings, variable-pool requests and function registration. Include this
// instead of <rexxsaa.h> so every file asks for the same sections.
#pragma once

#define INCL_RXSHV
#define INCL_RXFUNC
#include <rexxsaa.h>
