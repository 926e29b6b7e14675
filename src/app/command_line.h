// dotplan's command line: the option scan into the run settings, the usage
// text and the settings dump, and the whole run from arguments to exit
// status. Only this front-end prints.
#pragma once

#include "app/settings.h"
#include "halftone/cpu_path.h"

namespace dotplan {

// The text printed for "?" and "-?" (printed through "%s\n").
extern const char kUsageText[];

// Scans the arguments into `settings`, printing "\nCommand Line Error:"
// for every value outside its range. Returns 1 when the run goes on;
// returns 0 when the run ends here (usage text printed, or a name that does
// not fit), with the process exit status stored in *exitStatus.
int scanOptions(int argc, char** argv, RunSettings& settings, int* exitStatus);

// Prints the debug settings dump.
void printSettingsDump(const RunSettings& settings, int argc);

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
// (0 done, 1 input refused, -1 output not written).
int runDotplan(int argc, char** argv, const RunOptions& options = {});

}  // namespace dotplan
