// Run settings: everything the command line decides for one run.
#pragma once

#include <cstdint>

namespace dotplan {

// A file name buffer: at most 1023 characters and the terminating zero.
constexpr int kNameBufferSize = 1024;
// The output name leaves room for the ".tmp" ending of the temporary file.
constexpr int kMaxOutputNameLength = kNameBufferSize - 1 - 4;

struct NameSetting {
    uint8_t given;
    char value[kNameBufferSize];
};

struct IntSetting {
    uint8_t given;
    int32_t value;
};

struct FloatSetting {
    uint8_t given;
    float value;
};

struct RunSettings {
    NameSetting opt_InputFile;
    NameSetting opt_OutputFile;
    IntSetting opt_Resolution;
    IntSetting opt_TrimHeader;
    IntSetting opt_TrimFooter;
    IntSetting opt_InkPercent;
    IntSetting opt_MakeBlack;
    FloatSetting opt_AdjGamma;
    IntSetting opt_AddWhite;
    IntSetting opt_Compress;
    uint8_t dpi600;   // 1 when the output is 600 dpi across (two dots per pixel)
    int32_t fileREv;  // dot file revision; the output stage settles it
    uint8_t debug;    // debug switch: set only by the build
};

// The one record of the run.
extern RunSettings runSettings;

// The value the debug switch takes at the start of every run. The build sets
// it (CMake option DOTPLAN_DEBUG); no option on the command line does.
extern uint8_t debugBuildSwitch;

// Restores every setting to its default.
void resetRunSettings();

// Scans the arguments into runSettings. Returns 1 when the run goes on;
// returns 0 when the run ends here (usage text printed, or a name that does
// not fit), with the process exit status stored in *exitStatus.
int scanOptions(int argc, char** argv, int* exitStatus);

// Sets the 600-dpi switch from the resolution value.
void setResolutionSwitch();

// Prints the debug settings dump.
void printSettingsDump(int argc);

// The text printed for "?" and "-?" (printed through "%s\n").
extern const char kUsageText[];

}  // namespace dotplan
