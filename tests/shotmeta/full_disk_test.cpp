// The built program on a small file system that runs full.
//
// Each case mounts a 300 KiB tmpfs in a mount namespace of its own
// (unshare -m), so the mount vanishes with the namespace even if the test
// dies; it then fills the file system so that a given amount is left, runs
// the program on a destination there whose result is 60 KB larger, and
// copies whatever is left in the file system out before the namespace
// ends. Without root (or without mount namespaces) the cases are skipped.
#include "jpeg_builder.h"
#include "program_runner.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#ifndef SHOTMETA_PROGRAM_PATH
#error "SHOTMETA_PROGRAM_PATH must name the built program"
#endif

namespace {

namespace fs = std::filesystem;
using shotmeta_test::read_file;
using shotmeta_test::run_command;
using shotmeta_test::run_shotmeta;
using shotmeta_test::scratch_dir;
using shotmeta_test::write_file;
using test_jpeg::bytes;

constexpr int CANNOT_MOUNT = 77;

// $1 mount point, $2 program, $3 folder for what is left, $4 bytes to leave
// free once the destination is in place. Runs in the scratch folder, which
// holds src.jpg and dest.jpg.
const char *const SCRIPT = R"(
mount -t tmpfs -o size=300k shotmeta-full "$1" 2>/dev/null || exit 77
trap 'umount "$1"' EXIT
cp dest.jpg "$1/dest.jpg" || exit 1
free=$(( $(stat -f -c '%a * %S' "$1") ))
fill=$(( free - $4 ))
if [ "$fill" -gt 0 ]; then
    head -c "$fill" /dev/zero > "$1/filler" || exit 1
fi
"$2" src.jpg "$1/dest.jpg" 2> err.txt
echo $? > status.txt
rm -f "$1/filler"
cp "$1"/* "$3"/
)";

struct full_outcome {
    int status = -1;
    std::string err;
    std::map<std::string, bytes> left; // the files left in the file system
    std::string skip;
};

full_outcome run_on_full_disk(const fs::path &dir, long leave_free) {
    full_outcome o;
    if (geteuid() != 0) {
        o.skip = "mounting a small file system needs root";
        return o;
    }
    fs::create_directory(dir / "mnt");
    fs::create_directory(dir / "left");
    const auto r =
        run_command({"/usr/bin/unshare", "-m", "/bin/sh", "-c", SCRIPT, "sh", (dir / "mnt").string(),
                     SHOTMETA_PROGRAM_PATH, (dir / "left").string(), std::to_string(leave_free)},
                    dir);
    if (r.status == CANNOT_MOUNT || !fs::exists(dir / "status.txt")) {
        o.skip = "no tmpfs in a mount namespace here: " + r.err;
        return o;
    }
    EXPECT_EQ(r.status, 0) << r.err;
    const auto status_text = read_file(dir / "status.txt");
    o.status = std::stoi(std::string(status_text.begin(), status_text.end()));
    const auto err = read_file(dir / "err.txt");
    o.err.assign(err.begin(), err.end());
    for (const auto &e : fs::directory_iterator(dir / "left")) {
        o.left[e.path().filename().string()] = read_file(e.path());
    }
    return o;
}

TEST(shotmeta_full_disk, the_destination_loses_nothing_when_the_disk_runs_full) {
    // A destination of some 40 KB whose result is 60 KB larger: the
    // source's EXIF segment carries 60000 bytes more than the destination's.
    scratch_dir made;
    const auto convert = run_command({"/usr/bin/convert-im6.q16", "-limit", "thread", "1", "-size", "120x120",
                                      "xc:gray", "+noise", "Random", "-quality", "95", "dest.jpg"},
                                     made.path());
    ASSERT_EQ(convert.status, 0) << convert.err;
    const bytes destination = read_file(made.path() / "dest.jpg");
    bytes tiff = test_jpeg::tiff_with_make('I', "NIKON CORPORATION");
    tiff.resize(tiff.size() + 60000, 0x5A);
    bytes source = test_jpeg::jpeg_builder().soi().app1_exif(tiff).data();
    source.insert(source.end(), destination.begin() + 2, destination.end());
    write_file(made.path() / "src.jpg", source);
    ASSERT_EQ(run_shotmeta(made.path(), {"src.jpg", "dest.jpg"}).status, 0);
    const bytes result = read_file(made.path() / "dest.jpg");
    const long grows = static_cast<long>(result.size()) - static_cast<long>(destination.size());
    ASSERT_GT(grows, 59000);
    ASSERT_LT(destination.size(), 100000u) << "the cases need room for the destination twice over";

    const long temp_size = static_cast<long>(result.size());
    struct disk_case {
        const char *name;
        long leave_free;
        int status;
        std::string err;     // a regular expression; "TEMP" for the name of the file left
        bool finished;       // the destination holds the result; else it is unchanged
        bool result_in_temp; // a temporary file with the result is left
    };
    const disk_case cases[] = {
        // Room for the temporary file but not for the destination to grow:
        // the reservation fails before the destination is touched, and the
        // message says where the result is.
        {"room_for_the_temporary_file_only", temp_size + grows / 2, 2,
         "Cannot write to file '.*/dest\\.jpg'\\.\nError: No space left on device\n"
         "The complete result is in 'TEMP'\\.\n",
         false, true},
        // No room for the temporary file: it goes, the destination stays.
        {"no_room_for_the_temporary_file", temp_size - grows, 2,
         "Cannot (write to|close) file '.*/dest\\.jpg\\.[A-Za-z0-9]{6}'\\.\nError: No space left on device\n",
         false, false},
        // Room for both: the reservation is made and the copy done.
        {"room_enough", temp_size + grows + 16384, 0, "", true, false},
    };
    for (const disk_case &c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        write_file(dir.path() / "src.jpg", source);
        write_file(dir.path() / "dest.jpg", destination);
        full_outcome o = run_on_full_disk(dir.path(), c.leave_free);
        if (!o.skip.empty()) {
            GTEST_SKIP() << o.skip;
        }
        EXPECT_EQ(o.status, c.status) << o.err;
        ASSERT_EQ(o.left.count("dest.jpg"), 1u);
        EXPECT_EQ(o.left["dest.jpg"], c.finished ? result : destination)
            << "the destination must hold the result or be as it was";
        o.left.erase("dest.jpg");
        std::string expected = c.err;
        if (c.result_in_temp) {
            ASSERT_EQ(o.left.size(), 1u) << "expected the temporary file with the result";
            const auto &[name, data] = *o.left.begin();
            EXPECT_EQ(name.rfind("dest.jpg.", 0), 0u) << name;
            EXPECT_EQ(data, result) << "the temporary file does not hold the result";
            expected.replace(expected.find("TEMP"), 4,
                             ".*/" + std::regex_replace(name, std::regex("\\."), "\\."));
        } else {
            for (const auto &[name, data] : o.left) {
                ADD_FAILURE() << "left behind: " << name;
            }
        }
        EXPECT_TRUE(std::regex_match(o.err, std::regex(expected))) << o.err << "\ndoes not match\n"
                                                                   << expected;
    }
}

} // namespace
