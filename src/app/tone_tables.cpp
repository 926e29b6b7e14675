// STUB
#include "app/tone_tables.h"
namespace dotplan {
ToneTables toneTables;
void buildToneTables() {}
void buildInkTable(int32_t, uint8_t[256]) {}
void buildAddWhiteTable(int32_t, uint8_t[256]) {}
void buildGammaTable(float, uint8_t[256]) {}
uint8_t toneEntry(float) { return 0; }
}
