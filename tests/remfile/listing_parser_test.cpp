// The listing parsers against a table of real lines: LIST and MLSD as
// vsftpd 3.0.3, proftpd 1.3.8, pure-ftpd 1.0.50 and pyftpdlib 1.5.7 sent
// them for the same folder (a file from 2024, a recent private file, a
// symbolic link, a subfolder), `ls -l` device lines, and the MS-DOS form
// of IIS. Also the time conversions the facts rely on.
#include "facts.h"
#include "listing_parser.h"

#include <gtest/gtest.h>

namespace {

using remfile::FileType;

// 2026-12-21T08:00:00Z, the "now" that decides the year of recent lines.
constexpr std::time_t kNow = 1797840000;

// One row of either table: the line as sent and the facts it must give. When parses is false the
// fields after it are not compared, so such rows hold only fillers. In a row that parses, a size
// of -1 means the line told no size, and an empty modified or perm means it told no usable time or
// permissions.
struct LineCase {
    const char *source;
    const char *line;
    bool parses;
    const char *name;
    FileType type;
    long long size;
    const char *modified;
    const char *perm;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter of a failed
// test. Without it the struct would be printed as raw bytes.
void PrintTo(const LineCase &c, std::ostream *os) {
    *os << c.source << ": " << c.line;
}

// "vsftpd_3": the source and the row, in letters, digits and underscores.
std::string case_name(const ::testing::TestParamInfo<LineCase> &info) {
    std::string name;
    for (const char *p = info.param.source; *p != '\0'; ++p) {
        const char ch = *p;
        // Plain ranges do not depend on the locale and take negative char values, which isalnum()
        // does not. GoogleTest accepts only letters, digits and underscores in these names, and
        // the sources hold spaces, dots or dashes.
        const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        name += keep ? ch : '_';
    }
    // Many rows share a source, and names within a suite must be unique, so the row number is
    // added. The first "ls -l" row is number 14 and becomes "ls__l_14".
    return name + "_" + std::to_string(info.index);
}

// Shared by both suites, so LIST and MLSD facts are held to the same form. It has to return void,
// because ASSERT_EQ leaves the function with a plain return.
void expect_facts(const LineCase &c, const std::optional<remfile::RemoteFacts> &f) {
    // An ASSERT, not an EXPECT: a line that should parse but did not must stop here, before the
    // empty optional is read below.
    ASSERT_EQ(f.has_value(), c.parses) << c.source << ": " << c.line;
    // Past the assert, an empty result can only mean a row that was meant to give no facts.
    if (!f) {
        return;
    }
    EXPECT_EQ(f->name, c.name);
    EXPECT_EQ(f->type, c.type);
    EXPECT_EQ(f->size, c.size);
    // The time is compared as text, so a failure shows two readable dates, and a row without a
    // time can simply ask for an empty string.
    EXPECT_EQ(remfile::iso_utc(f->modified), c.modified);
    EXPECT_EQ(f->perm, c.perm);
}

// LIST dates have no seconds, so the expected times end in :00, and a line with a year but no
// clock gets midnight. With kNow at Dec 21 08:00 of 2026, "Dec 22 07:00" is 23 hours ahead and
// stays in 2026, while "Dec 25 10:00" is over four days ahead and falls back to 2025. In the
// MS-DOS form 26 becomes 2026 but 99 becomes 1999, and 12:05AM is 00:05 while 12:30PM stays 12:30.
// A link's name ends before " -> ", and the mark after the nine permission letters is dropped.
const LineCase kListLines[] = {
    // vsftpd: numeric owner and group, the day of old files with a zero.
    {"vsftpd", "lrwxrwxrwx    1 236931   65534          10 Dec 21 07:22 link -> recent.bin", true, "link",
     FileType::Link, 10, "2026-12-21T07:22:00Z", "rwxrwxrwx"},
    {"vsftpd", "-rw-r--r--    1 236931   65534           6 Mar 05  2024 old file.txt", true, "old file.txt",
     FileType::File, 6, "2024-03-05T00:00:00Z", "rw-r--r--"},
    {"vsftpd", "-rw-------    1 236931   65534          11 Dec 21 07:22 recent.bin", true, "recent.bin",
     FileType::File, 11, "2026-12-21T07:22:00Z", "rw-------"},
    {"vsftpd", "drwxr-xr-x    2 236931   65534        4096 Dec 21 07:22 sub", true, "sub", FileType::Dir,
     4096, "2026-12-21T07:22:00Z", "rwxr-xr-x"},
    // proftpd: named owner and group, a day without zero.
    {"proftpd", "lrwxrwxrwx   1 remftp-35c25f0d nogroup        10 Dec 21 07:22 link -> recent.bin", true,
     "link", FileType::Link, 10, "2026-12-21T07:22:00Z", "rwxrwxrwx"},
    {"proftpd", "-rw-r--r--   1 remftp-35c25f0d nogroup         6 Mar  5  2024 old file.txt", true,
     "old file.txt", FileType::File, 6, "2024-03-05T00:00:00Z", "rw-r--r--"},
    {"proftpd", "drwxr-xr-x   2 remftp-35c25f0d nogroup      4096 Dec 21 07:22 sub", true, "sub",
     FileType::Dir, 4096, "2026-12-21T07:22:00Z", "rwxr-xr-x"},
    // pure-ftpd: wider owner and group columns.
    {"pure-ftpd", "lrwxrwxrwx    1 65534      nogroup            10 Dec 21 07:21 link -> recent.bin", true,
     "link", FileType::Link, 10, "2026-12-21T07:21:00Z", "rwxrwxrwx"},
    {"pure-ftpd", "-rw-r--r--    1 65534      nogroup             6 Mar  5  2024 old file.txt", true,
     "old file.txt", FileType::File, 6, "2024-03-05T00:00:00Z", "rw-r--r--"},
    {"pure-ftpd", "-rw-------    1 65534      nogroup            11 Dec 21 07:21 recent.bin", true,
     "recent.bin", FileType::File, 11, "2026-12-21T07:21:00Z", "rw-------"},
    {"pure-ftpd", "drwxr-xr-x    2 65534      nogroup          4096 Dec 21 07:21 sub", true, "sub",
     FileType::Dir, 4096, "2026-12-21T07:21:00Z", "rwxr-xr-x"},
    // pyftpdlib
    {"pyftpdlib", "lrwxrwxrwx   1 root     root           10 Dec 21 07:22 link -> recent.bin", true, "link",
     FileType::Link, 10, "2026-12-21T07:22:00Z", "rwxrwxrwx"},
    {"pyftpdlib", "-rw-r--r--   1 root     root            6 Mar 05  2024 old file.txt", true, "old file.txt",
     FileType::File, 6, "2024-03-05T00:00:00Z", "rw-r--r--"},
    {"pyftpdlib", "drwxr-xr-x   2 root     root         4096 Dec 21 07:22 sub", true, "sub", FileType::Dir,
     4096, "2026-12-21T07:22:00Z", "rwxr-xr-x"},
    // ls -l devices: "major, minor" where the size stands.
    {"ls -l", "crw-rw-rw- 1 root root 1, 3 Dec 21 07:05 null", true, "null", FileType::Other, -1,
     "2026-12-21T07:05:00Z", "rw-rw-rw-"},
    {"ls -ln", "crw-rw-rw- 1 0 0 5, 0 Dec 21 07:05 tty", true, "tty", FileType::Other, -1,
     "2026-12-21T07:05:00Z", "rw-rw-rw-"},
    {"ls -l", "prw-r--r-- 1 root root 0 Dec 21 07:05 fifo", true, "fifo", FileType::Other, -1,
     "2026-12-21T07:05:00Z", "rw-r--r--"},
    // Names keep their spaces, leading ones after the one separator too.
    {"vsftpd", "-rw-r--r--    1 1000     1000           42 Jan 03  2025   two leading", true, "  two leading",
     FileType::File, 42, "2025-01-03T00:00:00Z", "rw-r--r--"},
    {"vsftpd", "-rw-r--r--    1 1000     1000           42 Jan 03  2025 Dec 21 07:22 x", true,
     "Dec 21 07:22 x", FileType::File, 42, "2025-01-03T00:00:00Z", "rw-r--r--"},
    // No group column (some servers), and a sticky folder with ACL mark.
    {"no group", "-rw-r--r--   1 ftp 1234 Dec 21 07:10 file", true, "file", FileType::File, 1234,
     "2026-12-21T07:10:00Z", "rw-r--r--"},
    {"acl", "drwxrwxrwt+  9 root root 4096 Dec 21 07:10 tmp", true, "tmp", FileType::Dir, 4096,
     "2026-12-21T07:10:00Z", "rwxrwxrwt"},
    // The year of a time-only date: in the past, with a day's grace.
    {"year", "-rw-r--r-- 1 a b 1 Dec 25 10:00 future", true, "future", FileType::File, 1,
     "2025-12-25T10:00:00Z", "rw-r--r--"},
    {"year", "-rw-r--r-- 1 a b 1 Dec 22 07:00 tomorrow", true, "tomorrow", FileType::File, 1,
     "2026-12-22T07:00:00Z", "rw-r--r--"},
    {"year", "-rw-r--r-- 1 a b 1 Jan  3 10:00 january", true, "january", FileType::File, 1,
     "2026-01-03T10:00:00Z", "rw-r--r--"},
    // IIS, MS-DOS form: two- and four-digit years, AM/PM and 24 hours.
    {"IIS", "12-21-26  07:10AM       <DIR>          photos", true, "photos", FileType::Dir, -1,
     "2026-12-21T07:10:00Z", ""},
    {"IIS", "03-05-24  06:07PM                    6 old file.txt", true, "old file.txt", FileType::File, 6,
     "2024-03-05T18:07:00Z", ""},
    {"IIS", "12-21-2026  12:05AM           1073741824 midnight.iso", true, "midnight.iso", FileType::File,
     1073741824, "2026-12-21T00:05:00Z", ""},
    {"IIS", "01-02-99  12:30PM                    0 noon", true, "noon", FileType::File, 0,
     "1999-01-02T12:30:00Z", ""},
    {"DOS 24h", "12-21-26  19:10                      5 evening.txt", true, "evening.txt", FileType::File, 5,
     "2026-12-21T19:10:00Z", ""},
    // What gives no facts.
    {"ls", "total 12", false, "", FileType::Unknown, -1, "", ""},
    {"vsftpd", "drwxr-xr-x    2 0        0            4096 Dec 21 07:22 .", false, "", FileType::Unknown, -1,
     "", ""},
    {"vsftpd", "drwxr-xr-x    2 0        0            4096 Dec 21 07:22 ..", false, "", FileType::Unknown, -1,
     "", ""},
    {"no name", "-rw-r--r--    1 0        0            4096 Dec 21 07:22", false, "", FileType::Unknown, -1,
     "", ""},
    {"bad month", "-rw-r--r--    1 0        0            4096 Foo 21 07:22 x", false, "", FileType::Unknown,
     -1, "", ""},
    {"bad date", "-rw-r--r--    1 0        0            4096 Feb 30 07:22 x", false, "", FileType::Unknown,
     -1, "", ""},
    {"bad IIS", "13-21-26  07:10AM       <DIR>          photos", false, "", FileType::Unknown, -1, "", ""},
    {"bad IIS", "12-21-26  13:10PM       <DIR>          photos", false, "", FileType::Unknown, -1, "", ""},
    {"text", "550 No such file or directory", false, "", FileType::Unknown, -1, "", ""},
    {"empty", "", false, "", FileType::Unknown, -1, "", ""},
};

// Adds nothing to the base. It exists because each parser needs its own suite name to be paired
// with its own table, though both tables use the same row type.
class ListLines : public ::testing::TestWithParam<LineCase> {};

// kNow is passed in instead of the clock being read, so the years expected in the table stay right
// on whatever day the test runs.
TEST_P(ListLines, Facts) {
    expect_facts(GetParam(), remfile::parse_list_line(GetParam().line, kNow));
}

// Each row becomes a test of its own, so one bad line does not hide the others and can be run
// alone by its name.
INSTANTIATE_TEST_SUITE_P(remfile, ListLines, ::testing::ValuesIn(kListLines), case_name);

// The name starts after the first space, not after the last semicolon, which is how "hatch;
// egg.txt" stays whole. Fact names match in any case, and a UNIX mode wins over the perm letters:
// mode 0644 beside perm=adfrw gives "rw-r--r--". Only a size fact sets the size, so a folder with
// sizd=4096 keeps -1 while one with size=4096 gets 4096. Entries of type cdir and pdir, the folder
// itself and its parent, give no facts. A damaged time of 13 digits costs only the time; the entry
// itself is kept.
const LineCase kMlsdLines[] = {
    // proftpd 1.3.8: every fact on, UNIX.mode in capitals, links by type.
    {"proftpd",
     "modify=20240305060708;perm=adfrw;size=6;type=file;unique=FE00UA72E72;UNIX.group=65534;UNIX.groupname="
     "nogroup;"
     "UNIX.mode=0644;UNIX.owner=999;UNIX.ownername=remftp-35c25f0d; old file.txt",
     true, "old file.txt", FileType::File, 6, "2024-03-05T06:07:08Z", "rw-r--r--"},
    {"proftpd",
     "modify=20261221072227;perm=adfrw;size=10;type=OS.unix=symlink;unique=FE00UA72E83;UNIX.group=65534;"
     "UNIX.groupname=nogroup;UNIX.mode=0777;UNIX.owner=999;UNIX.ownername=remftp-35c25f0d; link",
     true, "link", FileType::Link, 10, "2026-12-21T07:22:27Z", "rwxrwxrwx"},
    {"proftpd",
     "modify=20261221072226;perm=flcdmpe;type=dir;unique=FE00UA72E61;UNIX.group=65534;UNIX.groupname=nogroup;"
     "UNIX.mode=0755;UNIX.owner=999;UNIX.ownername=remftp-35c25f0d; sub",
     true, "sub", FileType::Dir, -1, "2026-12-21T07:22:26Z", "rwxr-xr-x"},
    {"proftpd",
     "modify=20261221072227;perm=flcdmpe;type=cdir;unique=FE00UA727B5;UNIX.group=65534;UNIX.groupname="
     "nogroup;"
     "UNIX.mode=0755;UNIX.owner=999;UNIX.ownername=remftp-35c25f0d; .",
     false, "", FileType::Unknown, -1, "", ""},
    {"proftpd",
     "modify=20261221072227;perm=flcdmpe;type=pdir;unique=FE00UA727B5;UNIX.group=65534;UNIX.groupname="
     "nogroup;"
     "UNIX.mode=0755;UNIX.owner=999;UNIX.ownername=remftp-35c25f0d; ..",
     false, "", FileType::Unknown, -1, "", ""},
    // pure-ftpd 1.0.50: sizd for folders, RFC 3659's slink form.
    {"pure-ftpd",
     "type=file;size=11;modify=20261221072156;UNIX.mode=0600;UNIX.uid=65534;UNIX.gid=65534;unique="
     "fe00ga73a21; "
     "recent.bin",
     true, "recent.bin", FileType::File, 11, "2026-12-21T07:21:56Z", "rw-------"},
    {"pure-ftpd",
     "type=OS.unix=slink:;size=10;modify=20261221072156;UNIX.mode=0777;UNIX.uid=65534;UNIX.gid=65534;"
     "unique=fe00ga73af1; link",
     true, "link", FileType::Link, 10, "2026-12-21T07:21:56Z", "rwxrwxrwx"},
    {"pure-ftpd",
     "type=dir;sizd=4096;modify=20261221072156;UNIX.mode=0755;UNIX.uid=65534;UNIX.gid=65534;unique="
     "fe00ga73933; sub",
     true, "sub", FileType::Dir, -1, "2026-12-21T07:21:56Z", "rwxr-xr-x"},
    // pyftpdlib 1.5.7 by default: no unix.mode, so RFC 3659's letters.
    {"pyftpdlib", "modify=20240305060708;perm=radfwMT;size=6;type=file;unique=fe00ga72795; old file.txt",
     true, "old file.txt", FileType::File, 6, "2024-03-05T06:07:08Z", "radfwMT"},
    {"pyftpdlib", "modify=20261221072231;perm=eldfmMTcp;size=4096;type=dir;unique=fe00ga72734; sub", true,
     "sub", FileType::Dir, 4096, "2026-12-21T07:22:31Z", "eldfmMTcp"},
    // pyftpdlib after OPTS MLST with unix.mode.
    {"pyftpdlib", "type=file;size=11;modify=20261221072231;perm=radfwMT;unix.mode=0600; recent.bin", true,
     "recent.bin", FileType::File, 11, "2026-12-21T07:22:31Z", "rw-------"},
    // RFC 3659's own examples: fractions of seconds, facts in any case,
    // names with spaces and semicolons kept whole.
    {"RFC 3659", "Type=file;Size=1830;Modify=19940916055648.123;Perm=r; hatch; egg.txt", true,
     "hatch; egg.txt", FileType::File, 1830, "1994-09-16T05:56:48Z", "r"},
    {"RFC 3659", "type=OS.unix=chr-13/29;modify=19990307234236; tty", true, "tty", FileType::Other, -1,
     "1999-03-07T23:42:36Z", ""},
    {"RFC 3659", "size=5; no type", true, "no type", FileType::Unknown, 5, "", ""},
    {"bad time", "type=file;modify=2024030506070; x", true, "x", FileType::File, -1, "", ""},
    {"no name", "type=file;size=1;", false, "", FileType::Unknown, -1, "", ""},
    {"no name", "type=file;size=1; ", false, "", FileType::Unknown, -1, "", ""},
};

// A second name for the same empty fixture, so that the MLSD rows never reach the LIST parser.
class MlsdLines : public ::testing::TestWithParam<LineCase> {};

// No "now" is needed here, since an MLSD time carries its full year.
TEST_P(MlsdLines, Facts) {
    expect_facts(GetParam(), remfile::parse_mlsd_line(GetParam().line));
}

// case_name counts rows from 0 in each table, and the differing suite names keep the two sets of
// tests apart.
INSTANTIATE_TEST_SUITE_P(remfile, MlsdLines, ::testing::ValuesIn(kMlsdLines), case_name);

// A name of 5000 characters is longer than the usual Linux limits of 255 for a name and 4096 for a
// path, so a fixed buffer sized by either would show up as a shortened name.
TEST(remfile_Facts, LongNamesAreNeverCut) {
    const std::string name(5000, 'x');
    const auto list = remfile::parse_list_line("-rw-r--r-- 1 a b 7 Dec 21 07:10 " + name, kNow);
    // The optional must hold a value before the next line reads through it.
    ASSERT_TRUE(list);
    EXPECT_EQ(list->name, name);
    // The space after the last semicolon ends the facts; all that follows it, to the end of the
    // line, is the name.
    const auto mlsd = remfile::parse_mlsd_line("type=file;size=7; " + name);
    ASSERT_TRUE(mlsd);
    EXPECT_EQ(mlsd->name, name);
}

// Each text goes through parse_timeval() and back through iso_utc(), so a time that was refused
// must come out as an empty string and not as some other date.
TEST(remfile_Facts, TimesConvertBothWays) {
    struct TimeCase {
        const char *timeval;
        const char *iso;
    };
    // 2000 is a leap year because 400 divides it, but 2100 is not, so 20000229 passes, 21000229 is
    // refused and 21000301 is a good day. The last second of 1969 is -1 as a time_t, so -1 cannot
    // also serve as the mark for "no time". Second 60, a leap second, is taken as 59. Month 13,
    // hour 25, a missing digit, a letter, and a dot with no digits after it are each refused.
    const TimeCase cases[] = {
        {"19700101000000", "1970-01-01T00:00:00Z"},
        {"20000229235959", "2000-02-29T23:59:59Z"},
        {"21000301000000", "2100-03-01T00:00:00Z"},
        {"20261221080000", "2026-12-21T08:00:00Z"},
        {"19691231235959", "1969-12-31T23:59:59Z"},
        {"20161231235960", "2016-12-31T23:59:59Z"},
        {"21000229000000", ""},
        {"20261321000000", ""},
        {"2026122108000", ""},
        {"2026122108000x", ""},
        {"20261221080000.", ""},
        {"20261221250000", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(remfile::iso_utc(remfile::parse_timeval(c.timeval)), c.iso) << c.timeval;
    }
    // Ties the bare number in kNow to its date. If the two drifted apart, the expected years in
    // the LIST table would rest on the wrong day.
    EXPECT_EQ(remfile::parse_timeval("20261221080000"), kNow);
}

// Each octal digit is the sum of r = 4, w = 2 and x = 1, for owner, group and others in turn: 644
// is 4+2, 4, 4 and gives "rw-r--r--".
TEST(remfile_Facts, UnixModes) {
    EXPECT_EQ(remfile::mode_text("0644"), "rw-r--r--");
    // The leading zero is optional, and a short mode counts as if filled with zeros on the left,
    // so "0" gives nine dashes.
    EXPECT_EQ(remfile::mode_text("755"), "rwxr-xr-x");
    EXPECT_EQ(remfile::mode_text("0"), "---------");
    // 8 is no octal digit. The whole text is refused instead of the good digits before it being
    // used.
    EXPECT_EQ(remfile::mode_text("0648"), "");
    EXPECT_EQ(remfile::mode_text(""), "");
}

// to_c() copies the facts into a C struct whose text fields have a fixed size. One value that is
// too long must not spoil the others.
TEST(remfile_Facts, CFormLeavesWhatDoesNotFitEmpty) {
    remfile::RemoteFacts f;
    f.type = FileType::File;
    f.size = 12;
    f.modified = kNow;
    // Forty letters are more than the perm field of the C struct can take.
    f.perm = std::string(40, 'p');
    // Not initialised here, so the values checked below have to be written by to_c(), the empty
    // perm included.
    ftp_file_info info;
    remfile::to_c(f, info);
    EXPECT_EQ(info.type, FTP_FILE_FILE);
    EXPECT_EQ(info.size, 12);
    EXPECT_STREQ(info.modified, "2026-12-21T08:00:00Z");
    // Empty, not the first few letters: a cut permission text could be taken for a real one.
    EXPECT_STREQ(info.perm, "");
}

} // namespace
