// Declarations of all exported handlers, one per REXX function; the table
// in function_table.cpp lists them in registration order. Each is defined
// with PXKFUNCS_DEFINE_HANDLER (handler.h) in the file of its concern.
#pragma once

#include "codec_api.h" // before any use of the name PXK_VERSION
#include "handler.h"

// Registration (binding.cpp).
PXKFUNCS_DECLARE_HANDLER(PXK_LOADFUNCS);
PXKFUNCS_DECLARE_HANDLER(PXK_DROPFUNCS);

// Version and format queries (queries.cpp).
PXKFUNCS_DECLARE_HANDLER(PXK_VERSION);
PXKFUNCS_DECLARE_HANDLER(PXK_VERSIONREXX);
PXKFUNCS_DECLARE_HANDLER(PXK_TYPES);
PXKFUNCS_DECLARE_HANDLER(PXK_ISBPPSUPPORTED);
PXKFUNCS_DECLARE_HANDLER(PXK_FILEPAGES);
PXKFUNCS_DECLARE_HANDLER(PXK_FILETYPE);

// Reading and writing image files (file_read.cpp, file_write.cpp).
PXKFUNCS_DECLARE_HANDLER(PXK_FILEHEADER);
PXKFUNCS_DECLARE_HANDLER(PXK_FILEPALETTE);
PXKFUNCS_DECLARE_HANDLER(PXK_FILEDATA);
PXKFUNCS_DECLARE_HANDLER(PXK_FILEWRITE);

// Scaling: PXK_SCALEALGORITHMS, PXK_SCALEISSUPPORTED, PXK_SCALE go here.

// Transforms (transform_handlers.cpp).
PXKFUNCS_DECLARE_HANDLER(PXK_REFLECT);
PXKFUNCS_DECLARE_HANDLER(PXK_ROTATE);
PXKFUNCS_DECLARE_HANDLER(PXK_PALETTEDATATO24BPP);
