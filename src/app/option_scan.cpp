// STUB
#include "app/run_settings.h"
namespace dotplan {
const char kUsageText[] = "";
int scanOptions(int, char**, int*) { return 1; }
void setResolutionSwitch() {}
void printSettingsDump(int) {}
}
