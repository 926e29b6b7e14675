/*
 * Keeps the one settings record of a run and returns it to the values a run without options uses.
 * The reset zeroes the whole record before it writes the defaults, so nothing from an earlier run
 * is left in it.
 */
#include "app/run_settings.h"

#include <cstring>

namespace dotplan {

RunSettings runSettings;

#ifndef DOTPLAN_DEBUG_SWITCH
#define DOTPLAN_DEBUG_SWITCH 0
#endif
uint8_t debugBuildSwitch = DOTPLAN_DEBUG_SWITCH;

namespace {

void setName(NameSetting& setting, const char* name) {
    std::memset(&setting, 0, sizeof setting);
    std::strcpy(setting.value, name);
}

void setInt(IntSetting& setting, int32_t value) {
    setting.given = 0;
    setting.value = value;
}

}  // namespace

void resetRunSettings() {
    std::memset(&runSettings, 0, sizeof runSettings);
    setName(runSettings.opt_InputFile, "zezozaz.tif");
    setName(runSettings.opt_OutputFile, "zezozaz.cmy");
    setInt(runSettings.opt_Resolution, 300);
    setInt(runSettings.opt_TrimHeader, 0);
    setInt(runSettings.opt_TrimFooter, 0);
    setInt(runSettings.opt_InkPercent, 100);
    setInt(runSettings.opt_MakeBlack, 0);
    runSettings.opt_AdjGamma = {0, 1.0f};
    setInt(runSettings.opt_AddWhite, 0);
    setInt(runSettings.opt_Compress, 1);
    runSettings.dpi600 = 0;
    runSettings.fileREv = 1;
    // Read from the variable and not from the macro, so a value stored there holds from the next
    // reset on.
    runSettings.debug = debugBuildSwitch;
}

}  // namespace dotplan
