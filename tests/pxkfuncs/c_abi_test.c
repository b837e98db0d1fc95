/* The library as a C program meets it: loaded by name with dlopen, each
 * handler looked up by its upper-case export name and called with the
 * interpreter's signature from <rexxsaa.h>. No REXX program runs, so
 * functions that set variables answer that they could not. */
#define INCL_RXFUNC
#define INCL_RXSHV
#include <rexxsaa.h>

#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

static int failures;

static void expect(const char *what, APIRET rc, const char *result, APIRET want_rc, const char *want) {
    if (rc != want_rc || strcmp(result, want) != 0) {
        printf("FAIL: %s: rc %lu result \"%s\", expected rc %lu \"%s\"\n", what, (unsigned long)rc, result,
               (unsigned long)want_rc, want);
        failures++;
    }
}

/* Calls `entry` with a result buffer of `room` bytes (at most `size`) and
 * copies the whole result into `out`. A result that did not fit that buffer
 * comes back in a block of the interpreter's allocator, which the caller
 * frees, as the interpreter does. */
static APIRET call_with_room(void *library, const char *entry, ULONG argc, const char **args, char *out,
                             size_t size, size_t room) {
    RexxFunctionHandler *handler = (RexxFunctionHandler *)dlsym(library, entry);
    if (handler == NULL) {
        snprintf(out, size, "missing");
        return 999;
    }
    RXSTRING argv[8];
    char copies[8][64];
    for (ULONG i = 0; i < argc && i < 8; i++) {
        snprintf(copies[i], sizeof copies[i], "%s", args[i]);
        argv[i].strptr = copies[i];
        argv[i].strlength = (ULONG)strlen(copies[i]);
    }
    RXSTRING result;
    result.strptr = out;
    result.strlength = (ULONG)room;
    APIRET rc = handler(entry, argc, argv, NULL, &result);
    size_t length = result.strlength < size ? result.strlength : size - 1;
    if (result.strptr != out) {
        memcpy(out, result.strptr, length);
        RexxFreeMemory(result.strptr);
    }
    out[length] = '\0';
    return rc;
}

static APIRET call(void *library, const char *entry, ULONG argc, const char **args, char *out, size_t size) {
    return call_with_room(library, entry, argc, args, out, size, size);
}

int main(void) {
    void *library = dlopen("libpxkfuncs.so", RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        printf("FAIL: dlopen: %s\n", dlerror());
        return 1;
    }
    char out[256];
    const char *none[1] = {""};
    const char *bmp8w[3] = {"bmp", "8", "w"};
    const char *bmpxw[3] = {"bmp", "x", "w"};
    const char *stem[1] = {"t"};

    expect("PXK_VERSIONREXX", call(library, "PXK_VERSIONREXX", 0, none, out, sizeof out), out, 0, "1.11");
    expect("PXK_VERSIONREXX(1)", call(library, "PXK_VERSIONREXX", 1, none, out, sizeof out), out, 40, "");
    expect("PXK_ISBPPSUPPORTED", call(library, "PXK_ISBPPSUPPORTED", 3, bmp8w, out, sizeof out), out, 0, "1");
    expect("PXK_ISBPPSUPPORTED bad depth", call(library, "PXK_ISBPPSUPPORTED", 3, bmpxw, out, sizeof out),
           out, 40, "0");
    expect("PXK_TYPES", call(library, "PXK_TYPES", 1, stem, out, sizeof out), out, 0,
           "ERROR: Cannot set REXX variable");
    /* A result buffer shorter than the text: the whole text comes back, in
     * a block of the interpreter's allocator (never a cut one). */
    expect("short buffer", call_with_room(library, "PXK_TYPES", 1, stem, out, sizeof out, 6), out, 0,
           "ERROR: Cannot set REXX variable");
    /* Internals stay inside (the allocator is a global symbol of the
     * core archive, which the tests link). */
    if (dlsym(library, "_ZN8pxkfuncs12pxkmem_allocEl") != NULL) {
        printf("FAIL: internal symbols are exported\n");
        failures++;
    }
    dlclose(library);
    if (failures == 0) {
        printf("c_abi: all checks passed\n");
    }
    return failures != 0;
}
