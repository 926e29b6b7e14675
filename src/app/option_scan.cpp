// The option scan: the command line into the run settings.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/command_line.h"
#include "app/setting_ranges.h"

namespace dotplan {

const char kUsageText[] =
    "\nDOTPLAN.EXE rev 3.3, 04-24-2020\n"
    "  ?  gives version and info\n"
    "  -D sets output Xdpi, 300 or 600\n"
    "  -I input file name\n"
    "  -O output file name\n"
    "  -H trim header white space, keep N rows\n"
    "  -F trim footer white space, keep N rows\n"
    "  -P ink percentage to use (0..100)\n"
    "  -B add white / adjust brightness\n"
    "  -G adjust Gamma (1.0..3.0)\n"
    "  -C compression algo (1,2)\n"
    "  -Q print quality, 1 normal or 2 high (1,2)\n";

namespace {

const char kCommandLineError[] = "\nCommand Line Error:";

enum class ValueKind { None, Usage, Integer, Gamma, InputName, OutputName, Length, Quality };

struct OptionEntry {
    const char* spellings[2];
    ValueKind kind;
    IntSetting RunSettings::*target;  // integer options; null for "-L"
    int32_t low;
    int32_t high;
    // Two-valued options (resolution 300 or 600, compression 1 or 2)
    // accept low and high only, nothing between.
    bool endsOnly;
};

// The range of a setting, from the library's table.
constexpr int32_t lowOf(dotplan_setting id) { return static_cast<int32_t>(settingRange(id).minimum); }
constexpr int32_t highOf(dotplan_setting id) { return static_cast<int32_t>(settingRange(id).maximum); }

// The option table, in the order the scan tests it.
const OptionEntry* optionTable(size_t* count) {
    constexpr dotplan_setting kD = DOTPLAN_SETTING_RESOLUTION, kH = DOTPLAN_SETTING_TRIM_HEADER,
                              kF = DOTPLAN_SETTING_TRIM_FOOTER, kP = DOTPLAN_SETTING_INK_PERCENT,
                              kB = DOTPLAN_SETTING_MAKE_BLACK, kW = DOTPLAN_SETTING_ADD_WHITE,
                              kC = DOTPLAN_SETTING_COMPRESSION, kQ = DOTPLAN_SETTING_QUALITY;
    static const OptionEntry table[] = {
        {{"?", nullptr}, ValueKind::Usage, nullptr, 0, 0, false},
        {{"-?", nullptr}, ValueKind::Usage, nullptr, 0, 0, false},
        {{"-D", "-d"}, ValueKind::Integer, &RunSettings::opt_Resolution, lowOf(kD), highOf(kD), true},
        {{"-I", "-i"}, ValueKind::InputName, nullptr, 0, 0, false},
        {{"-O", "-o"}, ValueKind::OutputName, nullptr, 0, 0, false},
        {{"-H", "-h"}, ValueKind::Integer, &RunSettings::opt_TrimHeader, lowOf(kH), highOf(kH), false},
        {{"-F", "-f"}, ValueKind::Integer, &RunSettings::opt_TrimFooter, lowOf(kF), highOf(kF), false},
        {{"-L", "-l"}, ValueKind::Length, nullptr, 0, 2000, false},
        {{"-P", "-p"}, ValueKind::Integer, &RunSettings::opt_InkPercent, lowOf(kP), highOf(kP), false},
        {{"-B", "-b"}, ValueKind::Integer, &RunSettings::opt_MakeBlack, lowOf(kB), highOf(kB), false},
        {{"-W", "-w"}, ValueKind::Integer, &RunSettings::opt_AddWhite, lowOf(kW), highOf(kW), false},
        {{"-G", "-g"}, ValueKind::Gamma, nullptr, 0, 0, false},
        {{"-C", "-c"}, ValueKind::Integer, &RunSettings::opt_Compress, lowOf(kC), highOf(kC), true},
        {{"-Q", "-q"}, ValueKind::Quality, &RunSettings::opt_Quality, lowOf(kQ), highOf(kQ), true},
    };
    *count = sizeof table / sizeof table[0];
    return table;
}

const OptionEntry* findOption(const char* argument) {
    size_t count = 0;
    const OptionEntry* table = optionTable(&count);
    for (size_t i = 0; i < count; ++i) {
        for (const char* spelling : table[i].spellings) {
            if (spelling && std::strcmp(argument, spelling) == 0) return &table[i];
        }
    }
    return nullptr;
}

// Decimal conversion as atoi does it (white space, a sign, digits up to the
// first other character, 0 for no number), except that a number beyond the
// signed 32-bit range becomes the nearest 32-bit limit instead of wrapping.
int32_t convertInteger(const char* text) {
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

bool integerAccepted(const OptionEntry& option, int32_t value) {
    if (option.endsOnly) return value == option.low || value == option.high;
    return value >= option.low && value <= option.high;
}

void storeInteger(RunSettings& settings, const OptionEntry& option, const char* text) {
    int32_t value = convertInteger(text);
    if (option.target) (settings.*option.target).value = value;
    if (!integerAccepted(option, value)) std::printf("%s", kCommandLineError);
    if (option.target) (settings.*option.target).given = 1;
}

void storeGamma(RunSettings& settings, const char* text) {
    float gamma = static_cast<float>(std::strtod(text, nullptr));
    settings.opt_AdjGamma.value = gamma;
    // A value that is not a number fails the test as well.
    if (!floatAccepted(settingRange(DOTPLAN_SETTING_GAMMA), gamma)) std::printf("%s", kCommandLineError);
    settings.opt_AdjGamma.given = 1;
}

// Copies a file name whole. A name that does not fit is refused outright:
// cutting it would read or overwrite a different file.
int storeName(NameSetting& setting, const char* option, const char* name, size_t maxLength) {
    if (setName(setting, name, static_cast<int>(maxLength))) return 1;
    std::printf("The file name given with %s is %zu characters long; at most %zu are allowed\n", option,
                std::strlen(name), maxLength);
    return 0;
}

// The quality is "1" or "2" exactly. Anything else is refused before any
// file is touched: a run in another method than the one asked for would
// print differently from what its user chose.
int storeQuality(RunSettings& settings, const char* option, const char* text) {
    if (std::strcmp(text, "1") != 0 && std::strcmp(text, "2") != 0) {
        std::printf("The value given with %s is \"%s\"; it must be 1 or 2\n", option, text);
        return 0;
    }
    settings.opt_Quality = {1, text[0] - '0'};
    return 1;
}

}  // namespace

int scanOptions(int argc, char** argv, RunSettings& settings, int* exitStatus) {
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        const OptionEntry* option = findOption(argument);
        if (!option) continue;
        if (option->kind == ValueKind::Usage) {
            std::printf("%s\n", kUsageText);
            *exitStatus = 0;
            return 0;
        }
        if (i + 1 >= argc && option->kind == ValueKind::Quality) {
            std::printf("The option %s needs a value: 1 or 2\n", argument);
            *exitStatus = 2;
            return 0;
        }
        if (i + 1 >= argc) {
            // A value-taking option with nothing after it: reported, and the
            // setting stays as it was.
            std::printf("%s", kCommandLineError);
            break;
        }
        const char* value = argv[++i];
        switch (option->kind) {
            case ValueKind::InputName:
                if (!storeName(settings.opt_InputFile, argument, value, kNameBufferSize - 1)) {
                    *exitStatus = 1;
                    return 0;
                }
                break;
            case ValueKind::OutputName:
                if (!storeName(settings.opt_OutputFile, argument, value, kMaxOutputNameLength)) {
                    *exitStatus = -1;
                    return 0;
                }
                break;
            case ValueKind::Gamma:
                storeGamma(settings, value);
                break;
            case ValueKind::Quality:
                if (!storeQuality(settings, argument, value)) {
                    *exitStatus = 2;
                    return 0;
                }
                break;
            default:
                storeInteger(settings, *option, value);
                break;
        }
    }
    return 1;
}

void printSettingsDump(const RunSettings& s, int argc) {
    std::printf("\nSetup:\n");
    std::printf("  argc           =%d\n", argc);
    std::printf("  opt_InputFile  =%d, %s\n", s.opt_InputFile.given, s.opt_InputFile.value);
    std::printf("  opt_OutputFile =%d, %s\n", s.opt_OutputFile.given, s.opt_OutputFile.value);
    std::printf("  opt_Resolution =%d, %d, %d\n", s.opt_Resolution.given, s.opt_Resolution.value, s.dpi600);
    std::printf("  opt_TrimHeader =%d, %d\n", s.opt_TrimHeader.given, s.opt_TrimHeader.value);
    std::printf("  opt_TrimFooter =%d, %d\n", s.opt_TrimFooter.given, s.opt_TrimFooter.value);
    std::printf("  opt_InkPercent =%d, %d\n", s.opt_InkPercent.given, s.opt_InkPercent.value);
    std::printf("  opt_MakeBlack  =%d, %d\n", s.opt_MakeBlack.given, s.opt_MakeBlack.value);
    std::printf("  opt_AdjGamma   =%d, %f\n", s.opt_AdjGamma.given, static_cast<double>(s.opt_AdjGamma.value));
    std::printf("  opt_AddWhite   =%d, %d\n", s.opt_AddWhite.given, s.opt_AddWhite.value);
    std::printf("  opt_Compress   =%d, %d\n", s.opt_Compress.given, s.opt_Compress.value);
    std::printf("\n");
}

}  // namespace dotplan
