// Handlers for resumed transfers (FtpReget, FtpReput), facts about remote
// files (FtpListInfo, FtpFileInfo), the progress line (FtpProgress) and the
// figures of the last transfer (FtpLastTransfer): one handler per function.
//
// They keep the rules of the other functions: arguments are checked before
// anything is sent (a broken rule is error 40, a NUL byte FTPCOMMAND with
// nothing sent), every remfile call writes its trace line, and FTPERRNO,
// FtpReply and FtpErrorText tell of the call as they do after any other.
// The transfer type of a resumed transfer holds for that call only: these
// two take binary and nothing else, so they leave the type of the other
// transfers as it was.
#include "state.h"
#include "xferlib.h"

#include "remfile.h"
#include "rexxbind/variables.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace xferlib {

namespace {

// The stripped text of argument i is not empty.
bool filled(PRXSTRING argv, ULONG i) {
    return argv[i].strptr[0] != '\0';
}

// Strips the first `count` arguments that are present.
void strip_arguments(ULONG argc, PRXSTRING argv, ULONG count) {
    for (ULONG i = 0; i < argc && i < count; ++i) {
        if (present(argv[i])) {
            StripBlanks(argv[i].strptr);
        }
    }
}

using ResumeEntry = int (*)(const char *, const char *, const char *, const char *, const char *,
                            const char *, int);

APIRET resume(ResumeEntry entry, const char *trace_name, ULONG argc, PRXSTRING argv, PRXSTRING result) {
    set_result(result, "0");
    const bool nul = holds_nul(argc, argv, 3);
    strip_arguments(argc, argv, 3);
    if ((argc != 2 && argc != 3) || !present(argv[0]) || !present(argv[1]) || !filled(argv, 0) ||
        !filled(argv, 1)) {
        return kBadCall;
    }
    if (nul) {
        return refuse_nul(result, "-1");
    }
    int32_t type = GiBinary;
    if (argc == 3) {
        bool error = false;
        type = rxs2bin(&argv[2], error);
        if (error) {
            return kBadCall;
        }
    }
    const int rc = entry(GpszHost.c_str(), GpszUserid.c_str(), GpszPassword.c_str(), GpszAccount.c_str(),
                         argv[0].strptr, argv[1].strptr, type);
    trace_call(rc, trace_name, {argv[0].strptr, argv[1].strptr, std::to_string(type)});
    set_result(result, rc == 0 ? "0" : "-1");
    return kCallOk;
}

const char *type_word(int type) {
    switch (type) {
    case FTP_FILE_FILE:
        return "file";
    case FTP_FILE_DIR:
        return "dir";
    case FTP_FILE_LINK:
        return "link";
    case FTP_FILE_OTHER:
        return "other";
    default:
        return "";
    }
}

// Sets stem + prefix + "name", "type", "size", "modified" and "perm".
void set_facts(char *stem, const std::string &prefix, const char *name, const ftp_file_info &info) {
    RxVarSet(stem, (prefix + "name").c_str(), name);
    RxVarSet(stem, (prefix + "type").c_str(), type_word(info.type));
    RxVarSet(stem, (prefix + "size").c_str(), info.size >= 0 ? std::to_string(info.size).c_str() : "");
    RxVarSet(stem, (prefix + "modified").c_str(), info.modified);
    RxVarSet(stem, (prefix + "perm").c_str(), info.perm);
}

// The variables of a listing, gathered and then set in one request on the
// pool once the listing is complete.
struct Listing {
    std::string stem;
    long count = 0;
    std::vector<std::pair<std::string, std::string>> variables;

    void add(const std::string &tail, std::string value) {
        variables.emplace_back(stem + tail, std::move(value));
    }
};

int add_entry(void *context, const char *name, const ftp_file_info *info) noexcept {
    auto &listing = *static_cast<Listing *>(context);
    try {
        ++listing.count;
        const std::string at = std::to_string(listing.count) + ".";
        listing.add(at + "name", name);
        listing.add(at + "type", type_word(info->type));
        listing.add(at + "size", info->size >= 0 ? std::to_string(info->size) : std::string());
        listing.add(at + "modified", info->modified);
        listing.add(at + "perm", info->perm);
        return 0;
    } catch (...) {
        return 1; // out of memory: the listing stops and the call fails
    }
}

// A stem argument: present and not blank after stripping.
char *stem_argument(ULONG argc, PRXSTRING argv, ULONG index) {
    if (index >= argc || !present(argv[index])) {
        return nullptr;
    }
    StripBlanks(argv[index].strptr);
    return argv[index].strptr[0] != '\0' ? argv[index].strptr : nullptr;
}

} // namespace

// FtpReget(local, remote [, type]): a download that goes on from the local
// file's length.
APIRET APIENTRY FtpReget(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    const APIRET code = resume(ftpreget, "ftpreget", argc, argv, result);
    GetFtpErrno();
    return code;
}

// FtpReput(local, remote [, type]): an upload that goes on from the remote
// file's size.
APIRET APIENTRY FtpReput(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    const APIRET code = resume(ftpreput, "ftpreput", argc, argv, result);
    GetFtpErrno();
    return code;
}

// FtpListInfo(folder, stem): stem.0 entries, each stem.i.name, .type,
// .size, .modified and .perm. An empty folder lists the current one.
APIRET APIENTRY FtpListInfo(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    set_result(result, "0");
    if (argc != 2) {
        GetFtpErrno();
        return kBadCall;
    }
    const bool nul = holds_nul(argc, argv, 2);
    char *folder = present(argv[0]) ? argv[0].strptr : nullptr;
    StripBlanks(folder);
    char *stem = stem_argument(argc, argv, 1);
    if (stem == nullptr) {
        GetFtpErrno();
        return kBadCall;
    }
    if (nul) {
        const APIRET code = refuse_nul(result, "-1");
        GetFtpErrno();
        return code;
    }
    // Element 0 says "nothing listed" until the listing is complete.
    RxVarSet(stem, "0", "0");
    Listing listing;
    listing.stem = stem;
    const int rc = ftplistinfo(GpszHost.c_str(), GpszUserid.c_str(), GpszPassword.c_str(),
                               GpszAccount.c_str(), folder, add_entry, &listing);
    trace_call(rc, "ftplistinfo", {shown(folder)});
    if (rc == 0) {
        listing.add("0", std::to_string(listing.count));
        (void)rexxbind::set_variables(listing.variables);
    }
    set_result(result, rc == 0 ? "0" : "-1");
    GetFtpErrno();
    return kCallOk;
}

// FtpFileInfo(remote, stem): stem.name, .type, .size, .modified and .perm
// of one path; on failure every fact but the name is empty.
APIRET APIENTRY FtpFileInfo(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    set_result(result, "0");
    const bool nul = holds_nul(argc, argv, 2);
    strip_arguments(argc, argv, 1);
    char *stem = stem_argument(argc, argv, 1);
    if (argc != 2 || !present(argv[0]) || !filled(argv, 0) || stem == nullptr) {
        GetFtpErrno();
        return kBadCall;
    }
    if (nul) {
        const APIRET code = refuse_nul(result, "-1");
        GetFtpErrno();
        return code;
    }
    ftp_file_info info{};
    const int rc = ftpfileinfo(GpszHost.c_str(), GpszUserid.c_str(), GpszPassword.c_str(),
                               GpszAccount.c_str(), argv[0].strptr, &info);
    trace_call(rc, "ftpfileinfo", {argv[0].strptr});
    if (rc != 0) {
        info = ftp_file_info{FTP_FILE_UNKNOWN, -1, {}, {}};
    }
    set_facts(stem, "", argv[0].strptr, info);
    set_result(result, rc == 0 ? "0" : "-1");
    GetFtpErrno();
    return kCallOk;
}

// FtpProgress('on' | 'off'): "1" once set. Any other word is error 40.
APIRET APIENTRY FtpProgress(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    set_result(result, "0");
    if (argc != 1 || !present(argv[0])) {
        GetFtpErrno();
        return kBadCall;
    }
    if (holds_nul(argc, argv, 1)) {
        const APIRET code = refuse_nul(result, "0");
        GetFtpErrno();
        return code;
    }
    StripBlanks(argv[0].strptr);
    int on = -1;
    if (same_name(argv[0].strptr, "on")) {
        on = 1;
    } else if (same_name(argv[0].strptr, "off")) {
        on = 0;
    } else {
        GetFtpErrno();
        return kBadCall;
    }
    const int rc = ftpsetprogress(on);
    remfile_called();
    set_result(result, rc == 0 ? "1" : "0");
    GetFtpErrno();
    return kCallOk;
}

// FtpLastTransfer(stem): stem.bytes and stem.seconds of this thread's last
// file transfer. Like FtpReply it asks remfile nothing over the network
// and leaves what explains the last call (FtpReply, FtpErrorText) alone.
APIRET APIENTRY FtpLastTransfer(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) {
    set_result(result, "0");
    if (argc != 1) {
        GetFtpErrno();
        return kBadCall;
    }
    if (holds_nul(argc, argv, 1)) {
        const APIRET code = refuse_nul(result, "-1");
        GetFtpErrno();
        return code;
    }
    char *stem = stem_argument(argc, argv, 0);
    if (stem == nullptr) {
        GetFtpErrno();
        return kBadCall;
    }
    long long bytes = 0;
    double seconds = 0;
    (void)ftplasttransfer(&bytes, &seconds);
    // Milliseconds written by hand: printf's "%f" would take the locale's
    // decimal comma where a host has set one.
    const long long ms = static_cast<long long>(seconds * 1000 + 0.5);
    char text[48];
    (void)std::snprintf(text, sizeof text, "%lld.%03lld", ms / 1000, ms % 1000);
    RxVarSet(stem, "bytes", std::to_string(bytes).c_str());
    RxVarSet(stem, "seconds", text);
    GetFtpErrno();
    return kCallOk;
}

} // namespace xferlib
