/* The shared library through its header from plain C: the header compiles
 * as C, the entries and ftperrno link from libremfile.so, and failures
 * that need no server come back with their documented numbers. */
#include "remfile.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* Calls the library's entries one after another from main and compares return codes, ftperrno and
   output arguments with fixed numbers. closed_port supplies an address that refuses connections,
   so a call that gets as far as connecting fails with FTPCONNECT, while one that rejects its
   arguments first shows a different code. expect_int adds each mismatch to the shared counter,
   which alone decides the exit status. */
static int failures = 0;

/* A listing callback as a C caller writes one. */
static int count_entries(void *context, const char *name, const struct ftp_file_info *info) {
    (void)name;
    (void)info;
    ++*(int *)context;
    return 0;
}

/* Reports and counts a mismatch without stopping, so one run shows all of them. */
static void expect_int(const char *what, int got, int want) {
    if (got != want) {
        fprintf(stderr, "FAIL %s: got %d, want %d\n", what, got, want);
        ++failures;
    }
}

/* A loopback port with nobody listening. */
static int closed_port(void) {
    struct sockaddr_in sa;
    socklen_t len = sizeof sa;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    /* sin_port stays 0 from the memset, so bind has the kernel pick a free port; getsockname then
       reads back which one. */
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (struct sockaddr *)&sa, sizeof sa);
    getsockname(fd, (struct sockaddr *)&sa, &len);
    close(fd);
    return ntohs(sa.sin_port);
}

int main(void) {
    char host[64];
    char buf[200];
    uint32_t addr = 0;
    int ms;

    expect_int("FTPSERVICE", FTPSERVICE, 1);
    expect_int("FTPFAILURE", FTPFAILURE, 13);
    expect_int("PINGHOST", PINGHOST, -7);

    ftperrno = 0;
    expect_int("bad active mode", ftpsetactivemode("", "", "", NULL, 7), -1);
    expect_int("bad active mode errno", ftperrno, FTPCOMMAND);
    expect_int("passive", ftpsetactivemode("", "", "", NULL, 0), 0);

    snprintf(host, sizeof host, "127.0.0.1:%d", closed_port());
    expect_int("refused", ftppwd(host, "u", "p", NULL, buf, (int)sizeof buf), -1);
    expect_int("refused errno", ftperrno, FTPCONNECT);
    /* The host would refuse the connection, so FTPNOXLATETBL instead of FTPCONNECT shows that type
       2 is rejected before connecting. */
    expect_int("bad type", ftpput(host, "u", "p", NULL, "/etc/hostname", "x", 2), -1);
    expect_int("bad type errno", ftperrno, FTPNOXLATETBL);
    ftplogoff();

    {
        struct ftp_file_info info;
        long long bytes = -1;
        double seconds = -1;
        int entries = 0;
        expect_int("reget ascii", ftpreget(host, "u", "p", NULL, "/tmp/x", "x", FTP_TYPE_ASCII), -1);
        expect_int("reget ascii errno", ftperrno, FTPCOMMAND);
        expect_int("reput bad type", ftpreput(host, "u", "p", NULL, "/etc/hostname", "x", 2), -1);
        expect_int("reput bad type errno", ftperrno, FTPNOXLATETBL);
        expect_int("listinfo refused", ftplistinfo(host, "u", "p", NULL, "", count_entries, &entries), -1);
        expect_int("listinfo refused errno", ftperrno, FTPCONNECT);
        expect_int("listinfo entries", entries, 0);
        expect_int("fileinfo no place", ftpfileinfo(host, "u", "p", NULL, "x", NULL), -1);
        expect_int("fileinfo no place errno", ftperrno, FTPCOMMAND);
        expect_int("fileinfo refused", ftpfileinfo(host, "u", "p", NULL, "x", &info), -1);
        /* info was never initialised here, so these values must have been written by the failed
           call itself. */
        expect_int("fileinfo cleared", info.type == FTP_FILE_UNKNOWN && info.size == -1 && !info.modified[0], 1);
        expect_int("progress bad", ftpsetprogress(2), -1);
        expect_int("progress on", ftpsetprogress(1), 0);
        expect_int("progress env", ftpsetprogress(-1), 0);
        expect_int("last transfer", ftplasttransfer(&bytes, &seconds), 0);
        /* bytes started at -1, so 0 shows that the call stored a value although nothing was
           transferred. */
        expect_int("no transfer bytes", (int)bytes, 0);
        expect_int("last transfer nulls", ftplasttransfer(NULL, NULL), 0);
        ftplogoff();
    }

    ms = ftpping("127.0.0.1", 32, &addr);
    /* PINGSOCKET means no ICMP socket could be had, which depends on the user's rights, so it is
       not counted as a failure. Other negative codes fail the check below. */
    if (ms != PINGSOCKET) {
        expect_int("ping positive", ms >= 1, 1);
        expect_int("ping address", (int)(addr == htonl(INADDR_LOOPBACK)), 1);
    }
    if (failures == 0) {
        puts("c abi ok");
    }
    return failures == 0 ? 0 : 1;
}
