// Runs the built shotmeta in a folder and captures what it says, for tests
// that check the program's exact output, exit status and files afterwards.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace shotmeta_test {

struct run_result {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

struct run_options {
    std::string argv0;         // empty: the program's path
    bool without_root = false; // as root: run without the permission override, so file modes apply
};

// Runs the program with the given arguments, in folder cwd, with LC_ALL=C.
run_result run_shotmeta(const std::filesystem::path &cwd, const std::vector<std::string> &args,
                        const run_options &options = {});

// Runs any command (a peer tool or oracle) and captures its output.
run_result run_command(const std::vector<std::string> &command,
                       const std::filesystem::path &cwd = std::filesystem::current_path());

// A fresh folder under the temporary directory, removed by the destructor.
class scratch_dir {
  public:
    scratch_dir();
    ~scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    [[nodiscard]] const std::filesystem::path &path() const { return path_; }

  private:
    std::filesystem::path path_;
};

std::vector<unsigned char> read_file(const std::filesystem::path &file);
void write_file(const std::filesystem::path &file, const std::vector<unsigned char> &data);

} // namespace shotmeta_test
