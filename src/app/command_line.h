// dotplan's command line: the option scan into the run settings, the usage
// text, the help and version texts and the settings dump, and the whole run
// from arguments to exit status. Only this front-end prints.
#pragma once

#include <string>
#include <vector>

#include "app/settings.h"
#include "halftone/cpu_path.h"

namespace dotplan {

// The text printed for "?" and "-?" (printed through "%s\n").
extern const char kUsageText[];

// The exit status of a command line that cannot be used: a value that is
// not a number, a gamma at or below 0, the dot file asked for on standard
// output while that is a terminal.
constexpr int kCommandLineUnusable = 2;

// The output name that writes the dot file to standard output.
inline bool toStandardOutput(const RunSettings& settings) {
    return settings.opt_OutputFile.value[0] == '-' && settings.opt_OutputFile.value[1] == '\0';
}

enum class ScanEnd {
    kConvert,      // the run goes on with the settings
    kUsage,        // "?" or "-?": the usage text
    kHelp,         // --help
    kVersion,      // --version
    kRefused,      // values that cannot be used (kCommandLineUnusable)
    kNameTooLong,  // a file name that does not fit its buffer
};

struct ScanResult {
    ScanEnd end = ScanEnd::kConvert;
    int exitStatus = 0;  // when the run ends here
    // What the scan has to print, in order: "\nCommand Line Error:" for
    // each value outside its range, then the usage, help or version text or
    // the refusals.
    std::string text;
    // One line for each argument passed over, naming it and what was
    // probably meant; printed only when a person watches the run.
    std::vector<std::string> warnings;
};

// Scans the arguments into `settings`. A "?" or "-?" standing as an option
// anywhere wins and is scanned as it always was; otherwise the first of
// --help and --version wins; otherwise every argument is scanned and a
// value that is not a number (or a gamma at or below 0) refuses the run.
ScanResult scanOptions(int argc, char** argv, RunSettings& settings);

// The text printed for --help and --version.
std::string helpText();
std::string versionText();

// Prints the debug settings dump.
std::string settingsDump(const RunSettings& settings, int argc);

// What a run takes besides its arguments: the halftoning threads and code
// path, and the debug switch (tests and benchmarks force them; dotplan
// itself takes the choices and the build's switch).
struct RunOptions {
    int halftoneThreads = 0;
    CpuPath cpuPath = CpuPath::kBest;
    int debug = -1;  // 0 off, 1 on, -1 as the build sets it
    StageTimes* stageTimes = nullptr;  // benchmarks: where the run's time goes
};

// Runs the whole tool and returns the process exit status
// (0 done, 1 input refused, 2 command line unusable, -1 output not written).
int runDotplan(int argc, char** argv, const RunOptions& options = {});

}  // namespace dotplan
