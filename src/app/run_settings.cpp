// STUB
#include "app/run_settings.h"
namespace dotplan {
RunSettings runSettings;
uint8_t debugBuildSwitch = DOTPLAN_DEBUG_SWITCH;
void resetRunSettings() {}
}
