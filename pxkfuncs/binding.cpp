// PXK_LoadFuncs and PXK_DropFuncs: register and withdraw every row of the
// function table; dropping also lets go of the blocks pxkmem keeps for
// reuse. The interpreter's answers are not examined: loading twice,
// or over names already registered, is harmless and reports nothing.
#include "function_table.h"
#include "handlers.h"
#include "pxkmem.h"

namespace pxkfuncs {

namespace {

APIRET load_funcs(Call &) {
    for (const FunctionRow &row : function_table()) {
        RexxRegisterFunctionDll(row.name, kModuleName, row.name);
    }
    return kDone;
}

APIRET drop_funcs(Call &) {
    for (const FunctionRow &row : function_table()) {
        RexxDeregisterFunction(row.name);
    }
    // The picture-sized blocks kept for reuse go back to the system with
    // the functions.
    pxkmem_release_cache();
    return kDone;
}

} // namespace

} // namespace pxkfuncs

PXKFUNCS_DEFINE_HANDLER(PXK_LOADFUNCS, "", 0, 0, pxkfuncs::load_funcs)
PXKFUNCS_DEFINE_HANDLER(PXK_DROPFUNCS, "", 0, 0, pxkfuncs::drop_funcs)
