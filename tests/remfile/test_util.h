// Small helpers shared by the remfile tests: files as strings and a
// temporary folder that removes itself.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace remfile_test {

inline std::string read_file(const std::filesystem::path &p) {
    std::string out;
    if (FILE *f = std::fopen(p.c_str(), "rb")) {
        char buf[65536];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
            out.append(buf, n);
        }
        (void)std::fclose(f);
    }
    return out;
}

inline void write_file(const std::filesystem::path &p, const std::string &data) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

inline std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        out.push_back(line);
    }
    return out;
}

class TempDir {
  public:
    TempDir() {
        std::string t = (std::filesystem::temp_directory_path() / "remfile-test.XXXXXX").string();
        if (mkdtemp(t.data()) != nullptr) {
            path_ = t;
        }
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::filesystem::path &path() const { return path_; }
    std::string file(const std::string &name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

// Every byte value, and line ends of every kind, so a transfer that
// converts or drops anything shows.
inline std::string all_bytes() {
    std::string s;
    for (int round = 0; round < 40; ++round) {
        for (int b = 0; b < 256; ++b) {
            s += static_cast<char>(b);
        }
        s += "\r\n\n\r\r\n";
    }
    return s;
}

} // namespace remfile_test
