// Real JPEG files through the copy, checked by independent readers:
// destinations made by ImageMagick (baseline, progressive, and one given
// EXIF, XMP and a comment by exiftool), sources made by ImageMagick and
// exiftool and, where present, the camera files of SAMPLES_DIR.
//
// For every copy: exiftool and exiv2 decode the same EXIF and MakerNote tags
// from the result as from the source, exiftool reports no error, the JFIF and
// XMP of the destination are gone while its comment stays, and ImageMagick
// decodes pixels identical to the destination's. A source without EXIF (as
// exiftool sees it) must be refused with the no-EXIF message instead.
#include "program_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using shotmeta_test::run_command;
using shotmeta_test::run_shotmeta;

// group -> tag -> value, per file, from "exiftool -a -G1 -s" output.
using tag_map = std::map<std::string, std::string>; // "[group] tag" -> value
using tags_by_file = std::map<std::string, tag_map>;

tags_by_file exiftool_tags(const std::vector<std::string> &files, const fs::path &cwd) {
    std::vector<std::string> command = {"exiftool",
                                        "-a",
                                        "-G1",
                                        "-s",
                                        "-n",
                                        "-EXIF:all",
                                        "-MakerNotes:all",
                                        "-XMP-dc:Title",
                                        "-File:Comment",
                                        "-JFIF:all",
                                        "-ExifTool:Error"};
    command.insert(command.end(), files.begin(), files.end());
    const auto result = run_command(command, cwd);
    tags_by_file all;
    std::istringstream lines(result.out);
    std::string line;
    tag_map *current = nullptr;
    while (std::getline(lines, line)) {
        if (line.rfind("======== ", 0) == 0) {
            current = &all[line.substr(9)];
            continue;
        }
        const auto bracket = line.find(']');
        const auto colon = line.find(" : ");
        if (current == nullptr || bracket == std::string::npos || colon == std::string::npos) {
            continue;
        }
        std::string group = line.substr(0, bracket + 1);
        std::string tag = line.substr(bracket + 1, colon - bracket - 1);
        tag.erase(0, tag.find_first_not_of(' '));
        tag.erase(tag.find_last_not_of(' ') + 1);
        group += ' ';
        group += tag;
        (*current)[group] = line.substr(colon + 3);
    }
    return all;
}

bool is_metadata_of_the_exif_segment(const std::string &key) {
    return key.rfind("[JFIF]", 0) != 0 && key.rfind("[XMP-dc]", 0) != 0 && key.rfind("[File]", 0) != 0 &&
           key.rfind("[ExifTool]", 0) != 0;
}

// exiftool shows where a thumbnail or preview lies as a file offset, which
// moves with the segments in front of the EXIF segment; the offsets inside
// the EXIF data themselves do not.
bool is_file_position(const std::string &key) {
    return key.ends_with("Offset") || key.ends_with("Start") || key.ends_with("Offsets");
}

tag_map exif_part(const tag_map &tags) {
    tag_map part;
    for (const auto &[key, value] : tags) {
        if (is_metadata_of_the_exif_segment(key) && !is_file_position(key)) {
            part[key] = value;
        }
    }
    return part;
}

std::map<std::string, std::string> pixel_signatures(const std::vector<std::string> &files,
                                                    const fs::path &cwd) {
    std::vector<std::string> command = {"identify-im6.q16", "-limit", "thread", "1", "-format", "%f %#\n"};
    command.insert(command.end(), files.begin(), files.end());
    const auto result = run_command(command, cwd);
    std::map<std::string, std::string> signatures;
    std::istringstream lines(result.out);
    std::string name;
    std::string signature;
    while (lines >> name >> signature) {
        signatures[name] = signature;
    }
    return signatures;
}

bool tool_present(const char *path) {
    return access(path, X_OK) == 0;
}

class shotmeta_real : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!tool_present("/usr/bin/convert-im6.q16") || !tool_present("/usr/bin/identify-im6.q16") ||
            !tool_present("/usr/bin/exiftool") || !tool_present("/usr/bin/exiv2")) {
            return;
        }
        scratch = std::make_unique<shotmeta_test::scratch_dir>();
        const fs::path &dir = scratch->path();
        const std::vector<std::vector<std::string>> steps = {
            {"convert-im6.q16", "-limit", "thread", "1", "-size", "96x64", "gradient:red-blue", "-quality",
             "85", "base.jpg"},
            {"convert-im6.q16", "-limit", "thread", "1", "-size", "120x80", "pattern:checkerboard",
             "-interlace", "Plane", "progressive.jpg"},
            {"convert-im6.q16", "-limit", "thread", "1", "-size", "64x64", "plasma:", "-seed", "7",
             "tagged.jpg"},
            {"exiftool", "-q", "-overwrite_original", "-XMP-dc:Title=old", "-EXIF:Artist=old",
             "-Comment=kept", "tagged.jpg"},
            {"convert-im6.q16", "-limit", "thread", "1", "-size", "80x60", "gradient:green-yellow",
             "made.jpg"},
            {"exiftool", "-q", "-overwrite_original", "-Make=TestMake", "-Model=TestModel",
             "-DateTimeOriginal=2020:01:02 03:04:05", "-ISO=200", "-GPSLatitude=48.5", "-GPSLatitudeRef=N",
             "-ThumbnailImage<=base.jpg", "made.jpg"},
        };
        for (const auto &step : steps) {
            const auto result = run_command(step, dir);
            ASSERT_EQ(result.status, 0) << step[0] << ": " << result.err;
        }
        ready = true;
    }
    static void TearDownTestSuite() { scratch.reset(); }

    void SetUp() override {
        if (!ready) {
            GTEST_SKIP() << "ImageMagick, exiftool or exiv2 missing";
        }
    }

    // Copies each source into a fresh copy of one of the destinations in turn
    // and checks every result.
    static void check_copies(const std::vector<fs::path> &sources) {
        const fs::path &dir = scratch->path();
        const std::vector<std::string> destinations = {"base.jpg", "progressive.jpg", "tagged.jpg"};
        std::vector<std::string> source_names;
        std::vector<std::string> outputs;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const std::string name = "src" + std::to_string(i) + sources[i].extension().string();
            fs::copy_file(sources[i], dir / name, fs::copy_options::overwrite_existing);
            const std::string out = "out" + std::to_string(i) + ".jpg";
            fs::copy_file(dir / destinations[i % destinations.size()], dir / out,
                          fs::copy_options::overwrite_existing);
            source_names.push_back(name);
            outputs.push_back(out);
        }
        std::vector<std::string> all_files = source_names;
        all_files.insert(all_files.end(), outputs.begin(), outputs.end());
        all_files.insert(all_files.end(), destinations.begin(), destinations.end());
        const tags_by_file before = exiftool_tags(all_files, dir);

        std::vector<std::string> copied;
        for (std::size_t i = 0; i < sources.size(); ++i) {
            SCOPED_TRACE(sources[i].string());
            const auto result = run_shotmeta(dir, {source_names[i], outputs[i]});
            if (exif_part(before.at(source_names[i])).empty()) {
                EXPECT_EQ(result.status, 2);
                EXPECT_EQ(result.err, "No EXIF data found in '" + source_names[i] + "'.\n");
                continue;
            }
            EXPECT_EQ(result.status, 0) << result.err;
            EXPECT_EQ(result.err, "");
            copied.push_back(outputs[i]);
        }
        ASSERT_FALSE(copied.empty());

        const tags_by_file after = exiftool_tags(all_files, dir);
        const auto signatures = pixel_signatures(all_files, dir);
        for (std::size_t i = 0; i < sources.size(); ++i) {
            SCOPED_TRACE(sources[i].string());
            const std::string &out = outputs[i];
            const std::string &dest = destinations[i % destinations.size()];
            const tag_map &out_tags = after.at(out);
            if (std::find(copied.begin(), copied.end(), out) == copied.end()) {
                EXPECT_EQ(out_tags, before.at(out)) << "a refused copy changed the destination";
                continue;
            }
            EXPECT_EQ(exif_part(out_tags), exif_part(before.at(source_names[i])));
            EXPECT_EQ(out_tags.count("[ExifTool] Error"), 0U) << out_tags.at("[ExifTool] Error");
            for (const auto &[key, value] : out_tags) {
                EXPECT_NE(key.rfind("[JFIF]", 0), 0U) << "JFIF segment kept: " << key;
            }
            const auto title = out_tags.find("[XMP-dc] Title");
            EXPECT_TRUE(title == out_tags.end() || title->second != "old") << "destination XMP kept";
            EXPECT_EQ(out_tags.count("[File] Comment"), before.at(dest).count("[File] Comment"));
            EXPECT_EQ(signatures.at(out), signatures.at(dest)) << "image data changed";

            const auto exiv2_source = run_command({"exiv2", "-pe", source_names[i]}, dir);
            const auto exiv2_out = run_command({"exiv2", "-pe", out}, dir);
            EXPECT_EQ(exiv2_out.status, exiv2_source.status);
            EXPECT_EQ(exiv2_out.out, exiv2_source.out);
        }
    }

    static std::unique_ptr<shotmeta_test::scratch_dir> scratch;
    static bool ready;
};

std::unique_ptr<shotmeta_test::scratch_dir> shotmeta_real::scratch;
bool shotmeta_real::ready = false;

TEST_F(shotmeta_real, files_made_by_imagemagick_and_exiftool) {
    // made.jpg carries EXIF with GPS and a thumbnail; base.jpg none at all.
    check_copies({scratch->path() / "made.jpg", scratch->path() / "made.jpg", scratch->path() / "tagged.jpg",
                  scratch->path() / "base.jpg"});
}

TEST_F(shotmeta_real, camera_samples) {
    const char *samples = std::getenv("SAMPLES_DIR");
    if (samples == nullptr) {
        samples = DEFAULT_SAMPLES_DIR; // where the build expects them when run outside ctest
    }
    if (!fs::is_directory(fs::path(samples) / "jpeg")) {
        GTEST_SKIP() << "SAMPLES_DIR not present";
    }
    std::vector<fs::path> sources;
    for (const auto &entry : fs::directory_iterator(fs::path(samples) / "jpeg")) {
        sources.push_back(entry.path());
    }
    std::sort(sources.begin(), sources.end());
    // A JPEG named .nef: the content decides the mode.
    const fs::path jpeg_named_nef = fs::path(samples) / "nef" / "mei_D70s_issue247-1_is_jpeg.nef";
    if (fs::exists(jpeg_named_nef)) {
        sources.push_back(jpeg_named_nef);
    }
    check_copies(sources);
}

} // namespace
