/*
 * Supplies the settings a run starts from and copies file names into their fixed buffers.
 */
#include "app/settings.h"

#include <cstring>

namespace dotplan {

RunSettings defaultRunSettings() {
    RunSettings s;
    // Every given flag starts at 0, which buildToneTables reads as no table to build.
    std::memset(&s, 0, sizeof s);
    std::strcpy(s.opt_InputFile.value, "zezozaz.tif");
    std::strcpy(s.opt_OutputFile.value, "zezozaz.cmy");
    s.opt_Resolution = {0, 300};
    s.opt_TrimHeader = {0, 0};
    s.opt_TrimFooter = {0, 0};
    s.opt_InkPercent = {0, 100};
    s.opt_MakeBlack = {0, 0};
    s.opt_AdjGamma = {0, 1.0f};
    s.opt_AddWhite = {0, 0};
    s.opt_Compress = {0, 1};
    s.opt_Quality = {0, 1};
    s.debug = 0;
    s.halftoneThreads = 0;
    s.stageTimes = nullptr;
    s.memoryLimit = 0;
    s.progress = ProgressCallback{nullptr, nullptr};
    s.cpuPath = CpuPath::kBest;
    return s;
}

int setName(NameSetting& setting, const char* name, int maxLength) {
    const size_t length = std::strlen(name);
    // maxLength leaves out the terminating zero, so it must stay below kNameBufferSize: 1023
    // characters fill all 1024 bytes.
    if (length > static_cast<size_t>(maxLength)) return 0;
    std::memcpy(setting.value, name, length + 1);
    setting.given = 1;
    return 1;
}

}  // namespace dotplan
