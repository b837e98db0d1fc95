// Handlers for remote listings into REXX stems (FtpLs, FtpDir), the working
// directory (FtpPwd), directory commands (FtpChDir, FtpMkDir, FtpRmDir) and
// the end of a log-on (FtpLogoff).
//
// A listing travels through a private temporary file: remfile writes it,
// the handler reads it back line by line into the stem and removes it. The
// file is made with mkstemp (a name no other process can take between the
// choice and the use) and removed on every path, failures included.
#include "state.h"
#include "xferlib.h"

#include "remfile.h"

#include <unistd.h>

#include <cerrno>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace xferlib {

namespace {

// A temporary file that is removed when it goes out of scope.
class TempFile {
  public:
    TempFile() {
        const char *dir = std::getenv("TMPDIR");
        std::string pattern = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
        pattern += "/xferlib-list-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = mkstemp(name.data());
        error_ = errno;
        if (fd >= 0) {
            close(fd);
            path_ = name.data();
        }
    }
    ~TempFile() {
        if (!path_.empty()) {
            unlink(path_.c_str());
        }
    }
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;

    bool made() const { return !path_.empty(); }
    const char *path() const { return path_.c_str(); }
    int error() const { return error_; }

  private:
    std::string path_;
    int error_ = 0;
};

struct FileCloser {
    void operator()(std::FILE *file) const { (void)std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

} // namespace

std::size_t for_each_listing_piece(std::FILE *file, const std::function<void(const char *)> &take) {
    std::size_t count = 0;
    while (std::fgets(GpszBuffer, kBufferSize, file) != nullptr) {
        const std::size_t length = std::strlen(GpszBuffer);
        if (length > 0 && GpszBuffer[length - 1] == '\n') {
            GpszBuffer[length - 1] = '\0';
        }
        take(GpszBuffer);
        ++count;
    }
    return count;
}

std::vector<std::string> read_listing(std::FILE *file) {
    std::vector<std::string> pieces;
    for_each_listing_piece(file, [&](const char *piece) { pieces.emplace_back(piece); });
    return pieces;
}

namespace {

APIRET list(bool long_form, ULONG argc, PRXSTRING argv, PRXSTRING result) {
    if (argc != 2 || !present(argv[0])) {
        return kBadCall;
    }
    // Asked before stripping rewrites the arguments as C strings; refused
    // only once the argument rules have passed.
    const bool nul = holds_nul(argc, argv, 2);
    char *pattern = argv[0].strptr;
    StripBlanks(pattern);
    if (*pattern == '\0') {
        // The argument held at least one blank, so "*" fits in place.
        std::memcpy(pattern, "*", 2);
    }
    if (!present(argv[1])) {
        return kBadCall;
    }
    char *stem = argv[1].strptr;
    StripBlanks(stem);
    if (*stem == '\0') {
        return kBadCall;
    }
    if (nul) {
        // Not even element 0 is set: the stem's name itself may be the cut one.
        return refuse_nul(result, "-1");
    }
    // Element 0 says "nothing listed" until the listing is complete.
    RxVarSet(stem, "0", "0");

    TempFile listing;
    if (!listing.made()) {
        ftperrno = FTPLOCALFILE;
        refused_before_remfile(std::string("cannot make a temporary file for the listing: ") +
                               std::strerror(listing.error()));
        set_result(result, "-1");
        return kCallOk;
    }
    const int rc = (long_form ? ftpdir : ftpls)(GpszHost.c_str(), GpszUserid.c_str(), GpszPassword.c_str(),
                                                GpszAccount.c_str(), listing.path(), pattern);
    trace_call(rc, long_form ? "ftpdir" : "ftpls", {listing.path(), pattern});
    if (rc != 0) {
        set_result(result, "-1");
        return kCallOk;
    }
    File file(std::fopen(listing.path(), "r"));
    if (!file) {
        ftperrno = FTPLOCALFILE;
        refused_before_remfile(std::string("cannot read the listing back: ") + std::strerror(errno));
        set_result(result, "-1");
        return kCallOk;
    }
    // Each piece goes into the stem as it is read: the listing is never
    // held a second time (a listing of millions of names would need its
    // size over again), and remfile has capped its size already.
    std::size_t count = 0;
    for_each_listing_piece(file.get(), [&](const char *piece) {
        ++count;
        RxVarSet(stem, std::to_string(count).c_str(), piece);
    });
    RxVarSet(stem, "0", std::to_string(count).c_str());
    set_result(result, "0");
    return kCallOk;
}

using DirectoryEntry = int (*)(const char *, const char *, const char *, const char *, const char *);

} // namespace

APIRET APIENTRY FtpLs(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    set_result(result, "0");
    const APIRET code = list(false, argc, argv, result);
    GetFtpErrno();
    return code;
}

APIRET APIENTRY FtpDir(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    set_result(result, "0");
    const APIRET code = list(true, argc, argv, result);
    GetFtpErrno();
    return code;
}

APIRET APIENTRY FtpPwd(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    if (holds_nul(argc, argv, 1)) {
        refuse_nul(result, "-1");
        GetFtpErrno();
        return kCallOk;
    }
    char *variable = nullptr;
    if (present_at(argc, argv, 0)) {
        variable = argv[0].strptr;
        StripBlanks(variable);
    }
    GpszBuffer[0] = '\0';
    const int rc = ftppwd(GpszHost.c_str(), GpszUserid.c_str(), GpszPassword.c_str(), GpszAccount.c_str(),
                          GpszBuffer, kBufferSize);
    trace_call(rc, "ftppwd", {GpszBuffer});
    RxVarSet(variable, nullptr, rc == 0 ? GpszBuffer : "");
    set_result(result, rc == 0 ? "0" : "-1");
    GetFtpErrno();
    return kCallOk;
}

namespace {

// What the three directory functions share: one argument, checked for NUL,
// stripped (an empty one goes on as no name at all, a blank one as ""),
// then the remfile entry, its trace line and FTPERRNO.
APIRET FtpDirectory(DirectoryEntry entry, const char *trace_name, ULONG argc, PRXSTRING argv, PRXSTRING result) {
    set_result(result, "0");
    if (argc != 1) {
        GetFtpErrno();
        return kBadCall;
    }
    if (holds_nul(argc, argv, 1)) {
        refuse_nul(result, "-1");
        GetFtpErrno();
        return kCallOk;
    }
    // An empty argument goes on as no name at all, a blank one as "".
    char *dir = nullptr;
    if (present(argv[0])) {
        dir = argv[0].strptr;
        StripBlanks(dir);
    }
    const int rc =
        entry(GpszHost.c_str(), GpszUserid.c_str(), GpszPassword.c_str(), GpszAccount.c_str(), dir);
    trace_call(rc, trace_name, {shown(dir)});
    set_result(result, rc == 0 ? "0" : "-1");
    GetFtpErrno();
    return kCallOk;
}

} // namespace

APIRET APIENTRY FtpChDir(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return FtpDirectory(ftpcd, "ftpchdir", argc, argv, result);
}

APIRET APIENTRY FtpMkDir(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return FtpDirectory(ftpmkd, "ftpmkdir", argc, argv, result);
}

APIRET APIENTRY FtpRmDir(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    return FtpDirectory(ftprmd, "ftprmdir", argc, argv, result);
}

APIRET APIENTRY FtpLogoff(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING result) {
    clear_settings();
    ftplogoff();
    remfile_called();
    GetFtpErrno();
    set_result(result, "0");
    return kCallOk;
}

} // namespace xferlib
