// The settings of one conversion: everything the command line (or a caller
// of the library) decides. A plain value, passed down to every stage.
#pragma once

#include <cstdint>

#include "dotfile/file_commit.h"
#include "halftone/cpu_path.h"

namespace dotplan {

struct StageTimes;

struct NameSetting {
    uint8_t given;
    char value[kNameBufferSize];  // at most 1023 characters and the terminating zero
};

struct IntSetting {
    uint8_t given;
    int32_t value;
};

struct FloatSetting {
    uint8_t given;
    float value;
};

// Told, on the thread that started a run, how many of the image's rows are
// halftoned; returns nonzero to stop the run.
struct ProgressCallback {
    int (*call)(void* context, long long done, long long total);  // null: no calls
    void* context;
};

// Each setting is a given flag (set by its option whether or not the value
// was accepted) and a value.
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
    IntSetting opt_Quality;  // the halftoning method: 1 (HalftoneMethod::kNormal) or 2 (kHigh)
    uint8_t debug;   // adds the trimming report to what a run has to say
    int halftoneThreads;  // 1 to 8, or 0 to choose from the hardware and its load
    CpuPath cpuPath;
    StageTimes* stageTimes;  // when set (benchmarks), the run adds its stages' times
    uint64_t memoryLimit;    // the most memory the caller lets the run take; 0 for no limit of its own
    ProgressCallback progress;

    // The 600-dpi switch, from the resolution it follows: on exactly when
    // opt_Resolution is 600 (two dots across for every pixel).
    bool dpi600() const { return opt_Resolution.value == 600; }
};

// The settings of a run without options: "zezozaz.tif" into "zezozaz.cmy",
// 300 dpi, compression 1, no trimming, no tone adjustment, quality 1.
RunSettings defaultRunSettings();

// Copies a file name whole. Returns 1, or 0 (nothing changed) when it is
// longer than maxLength.
int setName(NameSetting& setting, const char* name, int maxLength);

}  // namespace dotplan
