// PXK_LoadFuncs and PXK_DropFuncs: register and withdraw every row of the
// function table. The interpreter's answers are not examined: loading twice,
// or over names already registered, is harmless and reports nothing.
#include "function_table.h"
#include "handlers.h"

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
    return kDone;
}

} // namespace

} // namespace pxkfuncs

PXKFUNCS_DEFINE_HANDLER(PXK_LOADFUNCS, "", 0, 0, pxkfuncs::load_funcs)
PXKFUNCS_DEFINE_HANDLER(PXK_DROPFUNCS, "", 0, 0, pxkfuncs::drop_funcs)
