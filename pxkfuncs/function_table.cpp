// The rows of the REXX function table, in registration order.
#include "function_table.h"

#include "handlers.h"

namespace pxkfuncs {

namespace {

// Pairs each REXX name with the handler that serves it, in a constant array whose order is the
// registration order. Code outside reaches the rows only through the span handed out below, so
// adding or moving a row here changes what every walk over the table sees.
constexpr FunctionRow kFunctions[] = {
    {"PXK_LoadFuncs", PXK_LOADFUNCS},
    {"PXK_DropFuncs", PXK_DROPFUNCS},
    {"PXK_Version", PXK_VERSION},
    {"PXK_VersionRexx", PXK_VERSIONREXX},
    {"PXK_Types", PXK_TYPES},
    {"PXK_IsBppSupported", PXK_ISBPPSUPPORTED},
    {"PXK_FilePages", PXK_FILEPAGES},
    {"PXK_FileType", PXK_FILETYPE},
    {"PXK_FileHeader", PXK_FILEHEADER},
    {"PXK_FilePalette", PXK_FILEPALETTE},
    {"PXK_FileData", PXK_FILEDATA},
    {"PXK_FileWrite", PXK_FILEWRITE},
    {"PXK_ScaleAlgorithms", PXK_SCALEALGORITHMS},
    {"PXK_ScaleIsSupported", PXK_SCALEISSUPPORTED},
    {"PXK_Scale", PXK_SCALE},
    {"PXK_Reflect", PXK_REFLECT},
    {"PXK_Rotate", PXK_ROTATE},
    {"PXK_PaletteDataTo24bpp", PXK_PALETTEDATATO24BPP},
};

} // namespace

// The array has static storage, so the span stays valid after the return and callers need no copy.
std::span<const FunctionRow> function_table() {
    return kFunctions;
}

} // namespace pxkfuncs
