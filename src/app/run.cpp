// The run sequence: one conversion from command line to exit status.
#include <cstdio>

#include "app/command_line.h"
#include "app/conversion.h"

namespace dotplan {

namespace {

#ifndef DOTPLAN_DEBUG_SWITCH
#define DOTPLAN_DEBUG_SWITCH 0
#endif
// The debug switch: set by the build (CMake option DOTPLAN_DEBUG), never by
// an option.
constexpr bool kDebugBuild = DOTPLAN_DEBUG_SWITCH != 0;

}  // namespace

int runDotplan(int argc, char** argv, const RunOptions& options) {
    RunSettings settings = defaultRunSettings();
    settings.debug = options.debug >= 0 ? (options.debug ? 1 : 0) : (kDebugBuild ? 1 : 0);
    settings.halftoneThreads = options.halftoneThreads;
    settings.cpuPath = options.cpuPath;
    if (settings.debug) std::printf("DEBUGGING: %s\n", argc > 0 && argv[0] ? argv[0] : "");

    int exitStatus = 0;
    if (!scanOptions(argc, argv, settings, &exitStatus)) {
        std::fflush(stdout);
        return exitStatus;
    }
    setResolutionSwitch(settings);
    if (settings.debug) printSettingsDump(settings, argc);

    RunReport report;
    convertTiffFile(settings, report);
    std::fputs(formatReport(report).c_str(), stdout);
    std::fflush(stdout);
    return report.exitStatus;
}

}  // namespace dotplan
