// The extern "C" entries. Not written yet: each fails with FTPFAILURE.
#include "remfile.h"

int ftperrno = 0;

namespace {
int not_done() {
    ftperrno = FTPFAILURE;
    return -1;
}
} // namespace

extern "C" {
int ftpsetactivemode(const char *, const char *, const char *, const char *, int) {
    return not_done();
}
int ftpappend(const char *, const char *, const char *, const char *, const char *, const char *, int) {
    return not_done();
}
int ftpdelete(const char *, const char *, const char *, const char *, const char *) {
    return not_done();
}
int ftpget(const char *, const char *, const char *, const char *, const char *, const char *, const char *,
           int) {
    return not_done();
}
int ftpput(const char *, const char *, const char *, const char *, const char *, const char *, int) {
    return not_done();
}
int ftpputunique(const char *, const char *, const char *, const char *, const char *, const char *, int) {
    return not_done();
}
int ftprename(const char *, const char *, const char *, const char *, const char *, const char *) {
    return not_done();
}
int ftpls(const char *, const char *, const char *, const char *, const char *, const char *) {
    return not_done();
}
int ftpdir(const char *, const char *, const char *, const char *, const char *, const char *) {
    return not_done();
}
int ftppwd(const char *, const char *, const char *, const char *, char *, int) {
    return not_done();
}
int ftpcd(const char *, const char *, const char *, const char *, const char *) {
    return not_done();
}
int ftpmkd(const char *, const char *, const char *, const char *, const char *) {
    return not_done();
}
int ftprmd(const char *, const char *, const char *, const char *, const char *) {
    return not_done();
}
void ftplogoff(void) {}
int ftpquote(const char *, const char *, const char *, const char *, const char *) {
    return not_done();
}
int ftpquotereply(const char *, const char *, const char *, const char *, const char *, char *, int) {
    return not_done();
}
int ftpsite(const char *, const char *, const char *, const char *, const char *) {
    return not_done();
}
int ftpsys(const char *, const char *, const char *, const char *, char *, int) {
    return not_done();
}
int ftpproxy(const char *, const char *, const char *, const char *, const char *, const char *, const char *,
             const char *, const char *, const char *, int) {
    return not_done();
}
int ftpping(const char *, int, uint32_t *) {
    return PINGSOCKET;
}
}
