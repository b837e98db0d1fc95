// Version and format queries: PXK_Version, PXK_VersionRexx, PXK_Types,
// PXK_IsBppSupported, PXK_FilePages and PXK_FileType. None reads pixel
// data; PXK_FilePages opens the file only to count its images.
#include "codec_support.h"
#include "handlers.h"
#include "rexx_vars.h"

#include "common/filetype_rules.h"

#include <dlfcn.h>

#include <cstdio>
#include <optional>
#include <string>

namespace pxkfuncs {

namespace {

constexpr std::string_view kCannotSet = "ERROR: Cannot set REXX variable";

// The library's own version, which scripts test for features.
constexpr std::string_view kBindingVersion = "1.11";

// The counting entry point came with codec version 1.35.
constexpr int kFirstVersionWithPageCount = 135;

// How the codec is found again at run time: its SONAME (libpxk.so.1), on
// the usual library path; the build defines it from the codec's version.
constexpr const char *kCodecModuleFile = PXK_CODEC_FILE;

APIRET version(Call &call) {
    int v = 0;
    {
        CodecSession session;
        v = Pxk_version();
    }
    char text[32];
    (void)std::snprintf(text, sizeof text, "%.2f", v * 0.01);
    call.set_result(text);
    return kDone;
}

APIRET version_rexx(Call &call) {
    call.set_result(kBindingVersion);
    return kDone;
}

APIRET types(Call &call) {
    std::string stem = call.arg(1);
    CodecSession session;
    int count = 0;
    if (int rc = Pxk_query_n_filetypes(&count); rc != PXK_OK) {
        call.set_result(codec_error_text(rc));
        return kDone;
    }
    if (count > 999) {
        call.set_result("ERROR: Too many filetypes found");
        return kDone;
    }
    for (int i = 0; i < count; ++i) {
        FileTypeInfo info{};
        if (int rc = Pxk_query_filetype(i, &info); rc != PXK_OK) {
            call.set_result(codec_error_text(rc));
            return kDone;
        }
        std::string entry = format_number(i + 1) + ".";
        bool ok =
            set_rexx_text(stem_name(stem, entry + "extensions"), info.extensions ? info.extensions : "") &&
            set_rexx_text(stem_name(stem, entry + "shortname"), info.shortname ? info.shortname : "") &&
            set_rexx_text(stem_name(stem, entry + "longname"), info.longname ? info.longname : "");
        if (!ok) {
            call.set_result(kCannotSet);
            return kDone;
        }
    }
    if (!set_rexx_text(stem_name(stem, "0"), format_number(count))) {
        call.set_result(kCannotSet);
        return kDone;
    }
    call.set_result("0");
    return kDone;
}

APIRET is_bpp_supported(Call &call) {
    std::optional<int> bpp = parse_number(call.arg(2));
    if (!bpp) {
        return kIncorrectCall;
    }
    FileTypeInfo info{};
    {
        CodecSession session;
        int type = find_filetype_by_extension(call.arg(1));
        if (type == -1 || Pxk_query_filetype(type, &info) != PXK_OK) {
            return kDone;
        }
    }
    std::string mode = call.arg(3);
    unsigned bit = 0;
    const char first = mode.empty() ? '\0' : common::ascii_lower(mode[0]);
    if (first == 'r') {
        bit = common::read_bit(*bpp);
    } else if (first == 'w') {
        bit = common::write_bit(*bpp);
    }
    if (bit != 0 && (info.flags & bit) != 0) {
        call.set_result("1");
    }
    return kDone;
}

// Asks the codec for the number of images in an open file through the
// entry point it exports for look-up by name. The library is loaded and
// released on every call, so a codec without the entry still serves the
// other functions.
bool query_page_count(const char *file_name, int handle, int type, int &count) {
    if (Pxk_version() < kFirstVersionWithPageCount) {
        return false;
    }
    void *library = dlopen(kCodecModuleFile, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return false;
    }
    auto entry = reinterpret_cast<pxk_read_imgcount_fn>(dlsym(library, "pxk_read_imgcount"));
    bool ok = entry != nullptr && entry(file_name, handle, type, &count) == PXK_OK;
    dlclose(library);
    return ok;
}

APIRET file_pages(Call &call) {
    std::string file_name = call.arg(1);
    CodecSession session;
    const std::string type_name = call.count() == 2 ? call.arg(2) : std::string();
    int type = -1;
    CodecFile file = open_for_reading(call, file_name, call.count() == 2 ? &type_name : nullptr, type);
    if (!file.is_open()) {
        return kDone;
    }
    int count = 0;
    if (!query_page_count(file_name.c_str(), file.handle(), type, count)) {
        call.set_result("ERROR: Query requires PXK.DLL >=1.35");
        return kDone;
    }
    call.set_result(format_number(count));
    return kDone;
}

APIRET file_type(Call &call) {
    std::string file_name = call.arg(1);
    std::string stem = call.arg(2);
    std::string extensions, shortname, longname;
    {
        CodecSession session;
        int type = -1;
        if (int rc = Pxk_guess_filetype(file_name.c_str(), &type); rc != PXK_OK) {
            call.set_result(codec_error_text(rc));
            return kDone;
        }
        FileTypeInfo info{};
        if (int rc = Pxk_query_filetype(type, &info); rc != PXK_OK) {
            call.set_result(codec_error_text(rc));
            return kDone;
        }
        // Copied while the codec is initialised: its texts need not outlive
        // the session.
        extensions = info.extensions ? info.extensions : "";
        shortname = info.shortname ? info.shortname : "";
        longname = info.longname ? info.longname : "";
    }
    bool ok = set_rexx_text(stem_name(stem, "extensions"), extensions) &&
              set_rexx_text(stem_name(stem, "shortname"), shortname) &&
              set_rexx_text(stem_name(stem, "longname"), longname);
    call.set_result(ok ? "0" : kCannotSet);
    return kDone;
}

} // namespace

} // namespace pxkfuncs

PXKFUNCS_DEFINE_HANDLER(PXK_VERSION, "", 0, 0, pxkfuncs::version)
PXKFUNCS_DEFINE_HANDLER(PXK_VERSIONREXX, "", 0, 0, pxkfuncs::version_rexx)
PXKFUNCS_DEFINE_HANDLER(PXK_TYPES, "ERROR", 1, 1, pxkfuncs::types)
PXKFUNCS_DEFINE_HANDLER(PXK_ISBPPSUPPORTED, "0", 3, 3, pxkfuncs::is_bpp_supported)
PXKFUNCS_DEFINE_HANDLER(PXK_FILEPAGES, "ERROR", 1, 2, pxkfuncs::file_pages)
PXKFUNCS_DEFINE_HANDLER(PXK_FILETYPE, "ERROR", 2, 2, pxkfuncs::file_type)
