// The parts of Regina's SAA interface that the handlers use: counted
// strings, variable-pool requests and function registration, as the REXX
// binding layer shared with xferlib includes them.
#pragma once

#include "rexxbind/saa.h"
