// Shared helpers for the tests: scratch folders, files, captured runs and
// TIFF files written by libtiff.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dotplan::test {

using Bytes = std::vector<uint8_t>;

// A scratch folder, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

Bytes readFileBytes(const std::string& path);
void writeFileBytes(const std::string& path, const Bytes& bytes);
bool fileExists(const std::string& path);
// Names in a folder, sorted, without "." and "..".
std::vector<std::string> listDir(const std::string& path);

struct RunResult {
    int status;       // the exit status as the run returned it (-1 stays -1)
    std::string out;  // everything printed on standard output
};

// Runs the tool in this process (library dotplan_test_run) with the given
// arguments (the program name
// added in front) and captures standard output.
// `debug` forces the debug switch (-1: as built).
RunResult runInProcess(const std::vector<std::string>& args, int debug = -1);

// Runs the built dotplan executable in a child process, in folder cwd
// (empty: this one). The status is the child's 8-bit exit code (255 for -1);
// -2 when it did not exit normally.
RunResult runExecutable(const std::vector<std::string>& args, const std::string& cwd = "");
std::string dotplanExecutable();

// Where a child's standard output or standard error goes: a pipe, a
// pseudo-terminal (so that isatty is true; raw, every byte as written), or
// a file opened for writing.
struct Stream {
    enum Kind { kPipe, kTerminal, kFile } kind = kPipe;
    std::string path;  // kFile
};

struct StreamsRun {
    int status = -2;  // 8-bit exit status; -2 when it did not exit normally
    std::string out;  // what it wrote on standard output (pipe or terminal)
    std::string err;  // and on standard error
};

// Runs the built dotplan executable (or `program` when given) with
// standard output and error as asked, in folder cwd (empty: this one).
// Bounded in time: a child still running after 120 s is killed.
StreamsRun runWithStreams(const std::vector<std::string>& args, Stream out, Stream err, const std::string& cwd = "",
                          const std::string& program = "");

// An RGB image, three bytes per pixel, rows top to bottom.
struct RgbImage {
    int width = 0;
    int height = 0;
    Bytes pixels;
    static RgbImage filled(int width, int height, uint8_t r, uint8_t g, uint8_t b);
    void set(int x, int y, uint8_t r, uint8_t g, uint8_t b);
};

struct TiffLayout {
    bool bigEndian = false;
    int rowsPerStrip = 0;     // 0: the whole image in one strip
    bool extraSample = false; // RGBA: a fourth byte per pixel
    uint16_t compression = 1; // libtiff's COMPRESSION_* value
};

// Writes the image through libtiff. Returns false when libtiff refused.
bool writeTiff(const std::string& path, const RgbImage& image, const TiffLayout& layout = {});

}  // namespace dotplan::test
