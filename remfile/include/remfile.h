/*
 * remfile: an FTP client library with a plain C interface.
 *
 * Every transfer or command entry takes the four log-on strings first
 * (host, user id, password, account). The library keeps one control
 * connection open and reuses it for as long as all four strings stay the
 * same; a change of any of them, or ftplogoff(), ends it. The host text may
 * be "name", "name:port", "[v6-literal]:port", or an IPv4 or IPv6 literal;
 * the port is 21 unless given.
 *
 * Results: 0 for success, -1 for failure, and then the exported ftperrno
 * holds one of the values of enum ftp_errno_value below and ftperrortext()
 * the reason as one line of text. ftpping answers differently (see
 * there). ftperrno is left unchanged by a call that succeeds.
 *
 * Transfer types: 1 ASCII (CR LF on the wire, the local line end on disk),
 * 3 binary (image, bytes unchanged). Any other value fails with
 * FTPNOXLATETBL.
 *
 * Local and remote file names: for ftpget, ftpput, ftpputunique and
 * ftpappend the first name is the local file, the second the remote one.
 *
 * Names and commands holding CR or LF are refused before anything is sent
 * (FTPCOMMAND). The password is never written anywhere but to the server.
 *
 * Timeouts (environment variables, read at each call, in seconds):
 * REMFILE_CONNECT_TIMEOUT (default 30) for connect and for accepting an
 * active-mode data connection, REMFILE_REPLY_TIMEOUT (default 60) for every
 * wait on a reply or on data, REMFILE_PING_TIMEOUT (default 10) for ftpping.
 * REMFILE_TRACE=1 writes the protocol exchange to stderr (password and
 * account masked) and the reason of every failure.
 * See docs/remfile.md.
 *
 * Threads: every piece of state is per thread: the cached connection and
 * its log-on, the active/passive setting, ftperrno, the last reply and the
 * last failure's reason. Two
 * threads may call at the same time and never share a connection; calls of
 * one thread come one at a time.
 */
#ifndef REMFILE_H
#define REMFILE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define REMFILE_API __attribute__((visibility("default")))
/* __thread rather than thread_local: the same plain TLS variable for C and
 * C++ callers, with no C++ initialisation wrapper. */
#define REMFILE_THREAD_LOCAL __thread
#else
#define REMFILE_API
#define REMFILE_THREAD_LOCAL _Thread_local
#endif

/* Values of ftperrno after a failed call. The numbers are stable. */
enum ftp_errno_value {
    FTPSERVICE = 1,     /* service unknown */
    FTPHOST = 2,        /* host unknown (name not resolved, bad host text) */
    FTPSOCKET = 3,      /* no socket could be created */
    FTPCONNECT = 4,     /* connect failed (refused, unreachable, no greeting) */
    FTPLOGIN = 5,       /* login refused */
    FTPABORT = 6,       /* transfer aborted (data lost mid-transfer, 4xx/5xx after start) */
    FTPLOCALFILE = 7,   /* local file problem (cannot open, read or write) */
    FTPDATACONN = 8,    /* data connection failed */
    FTPCOMMAND = 9,     /* command refused by the server, or refused before sending */
    FTPPROXYTHIRD = 10, /* a server refused a third-party transfer */
    FTPNOPRIMARY = 11,  /* no primary connection for a third-party transfer */
    FTPNOXLATETBL = 12, /* no ASCII translation possible (unknown transfer type) */
    FTPFAILURE = 13     /* any other failure: timeouts, broken replies, not done */
};

/* Results of ftpping other than a round trip time. */
enum ftp_ping_result {
    PINGREPLY = -1,  /* no reply in time */
    PINGSOCKET = -3, /* no ICMP socket could be created */
    PINGPROTO = -4,  /* no ICMP protocol */
    PINGSEND = -5,   /* send failed */
    PINGRECV = -6,   /* receive failed */
    PINGHOST = -7    /* host unknown */
};

/* Transfer types. */
enum ftp_transfer_type { FTP_TYPE_ASCII = 1, FTP_TYPE_BINARY = 3 };

/* Error number of this thread's last failed call. */
REMFILE_API extern REMFILE_THREAD_LOCAL int ftperrno;

/* mode 1: active (EPRT, then PORT), 0: passive (EPSV, then PASV, the
 * default). Any other value fails with FTPCOMMAND. The setting belongs to
 * the calling thread and applies to its every later transfer; it needs no
 * connection. */
REMFILE_API int ftpsetactivemode(const char *host, const char *userid, const char *passwd, const char *acct,
                                 int mode);

/* APPE: appends the local file to the remote one. */
REMFILE_API int ftpappend(const char *host, const char *userid, const char *passwd, const char *acct,
                          const char *local, const char *remote, int transfertype);
/* DELE */
REMFILE_API int ftpdelete(const char *host, const char *userid, const char *passwd, const char *acct,
                          const char *name);
/* RETR into the local file; mode "w" replaces it, "a" appends to it. */
REMFILE_API int ftpget(const char *host, const char *userid, const char *passwd, const char *acct,
                       const char *local, const char *remote, const char *mode, int transfertype);
/* STOR */
REMFILE_API int ftpput(const char *host, const char *userid, const char *passwd, const char *acct,
                       const char *local, const char *remote, int transfertype);
/* STOU: the server picks the remote name (remote is a hint some servers
 * ignore). */
REMFILE_API int ftpputunique(const char *host, const char *userid, const char *passwd, const char *acct,
                             const char *local, const char *remote, int transfertype);
/* RNFR + RNTO */
REMFILE_API int ftprename(const char *host, const char *userid, const char *passwd, const char *acct,
                          const char *oldname, const char *newname);

/* NLST / LIST written to the local file (one entry per line, local line
 * ends). pattern may be null for the current directory. */
REMFILE_API int ftpls(const char *host, const char *userid, const char *passwd, const char *acct,
                      const char *local, const char *pattern);
REMFILE_API int ftpdir(const char *host, const char *userid, const char *passwd, const char *acct,
                       const char *local, const char *pattern);

/* PWD: the directory, NUL-terminated. A directory longer than size - 1
 * bytes fails with FTPFAILURE rather than being cut (a cut path names
 * another place). */
REMFILE_API int ftppwd(const char *host, const char *userid, const char *passwd, const char *acct, char *dir,
                       int size);
/* CWD, MKD, RMD. A null name fails with FTPCOMMAND without sending. */
REMFILE_API int ftpcd(const char *host, const char *userid, const char *passwd, const char *acct,
                      const char *dir);
REMFILE_API int ftpmkd(const char *host, const char *userid, const char *passwd, const char *acct,
                       const char *dir);
REMFILE_API int ftprmd(const char *host, const char *userid, const char *passwd, const char *acct,
                       const char *dir);

/* QUIT and close the cached connection, if any. */
REMFILE_API void ftplogoff(void);

/* A raw command; success when the server answers 1xx, 2xx or 3xx. */
REMFILE_API int ftpquote(const char *host, const char *userid, const char *passwd, const char *acct,
                         const char *command);
/* As ftpquote, and the reply text (all its lines joined by LF, without the
 * last line end) is stored in reply, NUL-terminated, cut to size - 1 bytes;
 * also when the server refused the command. */
REMFILE_API int ftpquotereply(const char *host, const char *userid, const char *passwd, const char *acct,
                              const char *command, char *reply, int size);
/* SITE command */
REMFILE_API int ftpsite(const char *host, const char *userid, const char *passwd, const char *acct,
                        const char *command);
/* SYST: the system type text after the reply code. */
REMFILE_API int ftpsys(const char *host, const char *userid, const char *passwd, const char *acct, char *buf,
                       int size);

/* Server-to-server copy of file2 on host2 to file1 on host1, over two
 * connections of its own (the cached one is not touched). acct1 and acct2
 * may be null. */
REMFILE_API int ftpproxy(const char *host1, const char *userid1, const char *passwd1, const char *acct1,
                         const char *host2, const char *userid2, const char *passwd2, const char *acct2,
                         const char *file1, const char *file2, int transfertype);

/* The last reply the server sent during this thread's most recent call of
 * any entry above (ftpping aside): all its lines joined by LF, without the
 * last line end; empty when that call got no reply (refused before
 * sending, no connection). After a failure it is the reply that caused
 * it, the one ftperrortext() quotes ("530 Login incorrect."), and empty
 * when no reply did (a lost connection, a timeout, a local file error);
 * never the QUIT the library sends on its own to tidy up. Copied into
 * reply, NUL-terminated, cut to size - 1 bytes; reply may be null when
 * size is 0. Returns the length of the whole text, so a caller can ask
 * again with room enough. */
REMFILE_API int ftplastreply(char *reply, int size);

/* Why this thread's most recent call of any entry above (ftpping aside)
 * failed, as one line of text without a line end; empty after a call that
 * succeeded. For instance
 *   cannot open local file 'a.txt': No such file or directory
 *   cannot connect to 127.0.0.1 port 2121: Connection refused
 *   log-on refused: 530 Login incorrect.
 * The texts are for people and may change between versions; programs
 * decide by ftperrno. Copied as ftplastreply() copies, with the same
 * result. */
REMFILE_API int ftperrortext(char *text, int size);
/* ---- Resumed transfers ---------------------------------------------------
 * Binary only: transfertype 1 (ASCII) fails with FTPCOMMAND, as offsets
 * differ once line ends are converted.
 *
 * ftpreget continues a download from the local file's length: SIZE, then
 * REST + RETR appending to the local file (created when missing). A local
 * file as long as the remote one is complete: nothing is transferred. One
 * longer than the remote file is no part of it: FTPFAILURE, nothing
 * changed.
 *
 * ftpreput continues an upload from the remote file's size (SIZE; a
 * missing remote file has size 0): REST + STOR, or APPE where the server
 * refuses REST before STOR. A remote file as long as the local one is
 * complete; one longer fails with FTPFAILURE and is left as it is. After
 * the upload the remote size is checked against the local length
 * (FTPABORT when they differ). */
REMFILE_API int ftpreget(const char *host, const char *userid, const char *passwd, const char *acct,
                         const char *local, const char *remote, int transfertype);
REMFILE_API int ftpreput(const char *host, const char *userid, const char *passwd, const char *acct,
                         const char *local, const char *remote, int transfertype);

/* ---- Facts about remote files -------------------------------------------- */

enum ftp_file_type { FTP_FILE_UNKNOWN = 0, FTP_FILE_FILE = 1, FTP_FILE_DIR = 2, FTP_FILE_LINK = 3,
                     FTP_FILE_OTHER = 4 };

/* What the server tells about one file. A fact it does not give is -1
 * (size) or empty (the texts). */
struct ftp_file_info {
    int type;          /* enum ftp_file_type */
    long long size;    /* bytes, or -1 */
    char modified[24]; /* last change, UTC: "YYYY-MM-DDTHH:MM:SSZ", or "" */
    char perm[32];     /* "rw-r--r--" (Unix bits), or RFC 3659 letters ("adfrw"), or "" */
};

/* Called once per entry of a listing; name is the whole name, never cut.
 * A non-zero return stops the listing, and the call fails with
 * FTPFAILURE. */
typedef int (*ftp_listinfo_callback)(void *context, const char *name, const struct ftp_file_info *info);

/* The entries of a remote folder (null or "" for the current one) with
 * their facts: MLSD where the server offers it (FEAT), else LIST parsed in
 * its Unix and MS-DOS forms (LIST times are taken as UTC). The folder
 * itself and its parent are not among the entries. The callback runs after
 * the listing is complete, in the calling thread. */
REMFILE_API int ftplistinfo(const char *host, const char *userid, const char *passwd, const char *acct,
                            const char *folder, ftp_listinfo_callback callback, void *context);

/* The facts of one remote path: MLST where offered, else SIZE and MDTM (a
 * folder is told by changing into it and back). A path the server does not
 * know fails with FTPCOMMAND. */
REMFILE_API int ftpfileinfo(const char *host, const char *userid, const char *passwd, const char *acct,
                            const char *remote, struct ftp_file_info *info);

/* ---- Progress and transfer figures ---------------------------------------
 * A progress line on stderr for each file transfer of this thread that
 * lasts over a second: name, bytes done, total where known, percent, rate
 * and time left, redrawn at most four times a second when stderr is a
 * terminal. on: 1 shows it when stderr is a terminal, 0 never, -1 leaves it
 * to the environment: REMFILE_PROGRESS=1 shows it whatever stderr is, one
 * line per update when stderr is no terminal. Any other value fails with
 * FTPCOMMAND. */
REMFILE_API int ftpsetprogress(int on);

/* The bytes moved over the data connection by this thread's last file
 * transfer (ftpget, ftpput, ftpputunique, ftpappend, ftpreget, ftpreput),
 * and the seconds it took; 0 and 0 before any. Either pointer may be
 * null. Returns 0. */
REMFILE_API int ftplasttransfer(long long *bytes, double *seconds);

/* One ICMP echo with len payload bytes (0 to 65499; outside that PINGSEND).
 * Returns the round trip in milliseconds, at least 1, or one of the PING
 * values. *addr (may be null) receives the IPv4 address pinged, in network
 * byte order. */
REMFILE_API int ftpping(const char *host, int len, uint32_t *addr);

#ifdef __cplusplus
}
#endif

#endif /* REMFILE_H */
