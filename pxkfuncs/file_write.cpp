// PXK_FileWrite: writes an image held in the caller's variables to a file.
//
// Every variable is read (header, palette, data) before the codec is
// initialised and before the file system is touched, so a fault in them
// changes nothing on disk. A file is created only once the type and the
// depth are accepted. The codec writes beside the target and replaces it
// only with a complete file, so a failed write leaves an existing file as
// it was; what a failed write leaves under a name that was free before is
// removed, and a file that existed before is never removed.
#include "codec_support.h"
#include "handlers.h"
#include "image_vars.h"

#include "common/filetype_rules.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

namespace pxkfuncs {

namespace {

// Whether anything (a file, a link, a device) goes by the name now.
bool name_taken(const std::string &file_name) {
    struct stat st {};
    return lstat(file_name.c_str(), &st) == 0;
}

// Removes what a failed write left under a name that was free before, but
// only a regular file: a name such as /dev/null, /dev/stdout or a named
// pipe also opens for writing, and the process may run as root, so
// removing whatever the name denotes would take a device or a pipe away
// from the whole system.
void remove_failed_output(const std::string &file_name) {
    struct stat st {};
    if (stat(file_name.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        (void)std::remove(file_name.c_str());
    }
}

APIRET file_write(Call &call) {
    std::string file_name = call.arg(1);
    std::string options = call.arg(2);

    ImageHeader header{};
    if (Step s = header_from_stem(call, call.arg(3), header); s != Step::done) {
        return finish(s);
    }
    Palette palette{};
    if (Step s = palette_from_stem(call, call.arg(4), palette); s != Step::done) {
        return finish(s);
    }
    PxkBuffer data;
    std::int32_t size = 0;
    if (Step s = data_from_variable(call, call.arg(5), header, data, size); s != Step::done) {
        return finish(s);
    }

    CodecSession session;
    int type = -1;
    if (call.count() == 6) {
        type = find_filetype_by_extension(call.arg(6));
        if (type == -1) {
            call.set_result("ERROR: Invalid file type");
            return kDone;
        }
    } else if (int rc = Pxk_guess_filetype(file_name.c_str(), &type); rc != PXK_OK) {
        call.set_result(codec_error_text(rc));
        return kDone;
    }
    FileTypeInfo info{};
    if (int rc = Pxk_query_filetype(type, &info); rc != PXK_OK) {
        call.set_result(codec_error_text(rc));
        return kDone;
    }
    unsigned bit = common::write_bit(header.bpp);
    if (bit == 0 || (info.flags & bit) == 0) {
        call.set_result("ERROR: Colour depth is not supported");
        return kDone;
    }

    const bool existed = name_taken(file_name);
    CodecFile file(Pxk_io_create(file_name.c_str(), PXK_MODE_CREATE));
    if (!file.is_open()) {
        call.set_result("ERROR: Cannot create file");
        return kDone;
    }
    // The codec gets a fresh header: only the three values, its own area
    // zero.
    ImageHeader to_write{};
    to_write.width = header.width;
    to_write.height = header.height;
    to_write.bpp = header.bpp;
    int rc =
        Pxk_write(file_name.c_str(), file.handle(), type, &to_write, &palette, data.get(), options.c_str());
    file.close();
    if (rc != PXK_OK) {
        // A half-written file must not pass for an image; an existing file
        // the codec kept is the caller's data.
        if (!existed) {
            remove_failed_output(file_name);
        }
        call.set_result(codec_error_text(rc));
        return kDone;
    }
    call.set_result("0");
    return kDone;
}

} // namespace

} // namespace pxkfuncs

PXKFUNCS_DEFINE_HANDLER(PXK_FILEWRITE, "ERROR", 5, 6, pxkfuncs::file_write)
