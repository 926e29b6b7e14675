#include "app/run.h"

#include <cstdio>

#include "app/run_settings.h"
#include "app/tone_tables.h"
#include "dotfile/dot_file.h"
#include "halftone/neugebauer.h"
#include "tiff/tiff_input.h"

namespace dotplan {

namespace {

// Everything a run may still hold when it ends, given back in one place so
// that every way out leaves nothing behind.
void endRun() {
    releaseDotPlanes();
    closeTiffInput();
    std::fflush(stdout);
}

int convertImage() {
    if (!outputSparesInput()) return -1;
    if (!readTiffDirectory()) return 1;
    if (!checkImageLayout()) return 1;
    // An output name that can never take a dot file is refused before the
    // image is halftoned, not after.
    if (!checkOutputName(runSettings.opt_OutputFile.value)) return -1;
    if (!halftoneImage()) return 1;
    if (!commitDotFile()) return -1;
    return 0;
}

}  // namespace

int runDotplan(int argc, char** argv) {
    resetRunSettings();
    if (runSettings.debug) std::printf("DEBUGGING: %s\n", argc > 0 && argv[0] ? argv[0] : "");

    int exitStatus = 0;
    if (!scanOptions(argc, argv, &exitStatus)) {
        std::fflush(stdout);
        return exitStatus;
    }
    setResolutionSwitch();
    buildToneTables();
    if (runSettings.debug) printSettingsDump(argc);

    exitStatus = convertImage();
    endRun();
    return exitStatus;
}

}  // namespace dotplan
