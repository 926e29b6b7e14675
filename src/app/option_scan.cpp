// The option scan: the command line into the run settings, and the texts
// that describe it (usage, help, version).
#include <dotplan/dotplan.h>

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
    "  -C compression algo (1,2)\n";

namespace {

const char kCommandLineError[] = "\nCommand Line Error:";

enum class ValueKind { Usage, Help, Version, Integer, Gamma, InputName, OutputName, Length, Quality };

// How --help shows an option's default.
enum class DefaultShown { kValue, kValueOff, kNoTrimming, kNone };

struct OptionEntry {
    const char* spellings[2];
    ValueKind kind;
    IntSetting RunSettings::*target;  // integer options; null for "-L"
    double low;
    double high;
    // Two-valued options (resolution 300 or 600, compression 1 or 2)
    // accept low and high only, nothing between.
    bool endsOnly;
    // For --help: the value's name, what the option does, how its default
    // is shown.
    const char* valueName;
    const char* meaning;
    DefaultShown shown;
};

// The range of a setting, from the library's table.
constexpr double lowOf(dotplan_setting id) { return settingRange(id).minimum; }
constexpr double highOf(dotplan_setting id) { return settingRange(id).maximum; }

// The option table, in the order the scan tests it.
const OptionEntry* optionTable(size_t* count) {
    constexpr dotplan_setting kD = DOTPLAN_SETTING_RESOLUTION, kH = DOTPLAN_SETTING_TRIM_HEADER,
                              kF = DOTPLAN_SETTING_TRIM_FOOTER, kP = DOTPLAN_SETTING_INK_PERCENT,
                              kB = DOTPLAN_SETTING_MAKE_BLACK, kW = DOTPLAN_SETTING_ADD_WHITE,
                              kC = DOTPLAN_SETTING_COMPRESSION, kG = DOTPLAN_SETTING_GAMMA,
                              kQ = DOTPLAN_SETTING_QUALITY;
    static const OptionEntry table[] = {
        {{"?", nullptr}, ValueKind::Usage, nullptr, 0, 0, false, nullptr, nullptr, DefaultShown::kNone},
        {{"-?", nullptr}, ValueKind::Usage, nullptr, 0, 0, false, nullptr, nullptr, DefaultShown::kNone},
        {{"--help", nullptr}, ValueKind::Help, nullptr, 0, 0, false, nullptr, nullptr, DefaultShown::kNone},
        {{"--version", nullptr}, ValueKind::Version, nullptr, 0, 0, false, nullptr, nullptr, DefaultShown::kNone},
        {{"-I", "-i"}, ValueKind::InputName, nullptr, 0, kNameBufferSize - 1, false, "FILE", "input TIFF file",
         DefaultShown::kValue},
        {{"-O", "-o"}, ValueKind::OutputName, nullptr, 0, kMaxOutputNameLength, false, "FILE",
         "output dot file, - for standard output", DefaultShown::kValue},
        {{"-D", "-d"}, ValueKind::Integer, &RunSettings::opt_Resolution, lowOf(kD), highOf(kD), true, "N", "dots per inch across",
         DefaultShown::kValue},
        {{"-C", "-c"}, ValueKind::Integer, &RunSettings::opt_Compress, lowOf(kC), highOf(kC), true, "N",
         "row compression, 1 pair encoding, 2 PackBits", DefaultShown::kValue},
        {{"-H", "-h"}, ValueKind::Integer, &RunSettings::opt_TrimHeader, lowOf(kH), highOf(kH), false, "N",
         "trim white rows above the artwork, keeping N", DefaultShown::kNoTrimming},
        {{"-F", "-f"}, ValueKind::Integer, &RunSettings::opt_TrimFooter, lowOf(kF), highOf(kF), false, "N",
         "trim white rows below the artwork, keeping N", DefaultShown::kNoTrimming},
        {{"-L", "-l"}, ValueKind::Length, nullptr, 0, 2000, false, "N", "accepted for compatibility, no effect",
         DefaultShown::kNone},
        {{"-P", "-p"}, ValueKind::Integer, &RunSettings::opt_InkPercent, lowOf(kP), highOf(kP), false, "N", "ink percentage",
         DefaultShown::kValueOff},
        {{"-B", "-b"}, ValueKind::Integer, &RunSettings::opt_MakeBlack, lowOf(kB), highOf(kB), false, "N",
         "make-black threshold, a channel value on the 0 to 255 scale", DefaultShown::kValueOff},
        {{"-W", "-w"}, ValueKind::Integer, &RunSettings::opt_AddWhite, lowOf(kW), highOf(kW), false, "N",
         "white offset added to every channel", DefaultShown::kValueOff},
        {{"-G", "-g"}, ValueKind::Gamma, nullptr, lowOf(kG), highOf(kG), false, "X", "gamma, above 1 lightens the mid-tones",
         DefaultShown::kValueOff},
        {{"-Q", "-q"}, ValueKind::Quality, &RunSettings::opt_Quality, lowOf(kQ), highOf(kQ), true, "N",
         "halftoning method, 1 normal, 2 high (every tone prints, finer grain, one thread)", DefaultShown::kValue},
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

bool takesValue(const OptionEntry& option) {
    return option.kind != ValueKind::Usage && option.kind != ValueKind::Help && option.kind != ValueKind::Version;
}

// The option that ends the run before any setting is used: the first "?"
// or "-?" standing as an option, else the first --help or --version. A
// value is never looked at as an option.
struct Request {
    ValueKind kind = ValueKind::Integer;  // Usage, Help or Version when found
    int index = 0;
};

Request findRequest(int argc, char** argv) {
    Request first;
    for (int i = 1; i < argc; ++i) {
        const OptionEntry* option = findOption(argv[i]);
        if (!option) continue;
        if (option->kind == ValueKind::Usage) return {ValueKind::Usage, i};
        if (takesValue(*option))
            ++i;
        else if (first.index == 0)
            first = {option->kind, i};
    }
    return first;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A whole number as the integer options take it: an optional sign and
// decimal digits, and nothing else.
bool isWholeNumber(const char* text) {
    if (*text == '+' || *text == '-') ++text;
    if (!isDigit(*text)) return false;
    while (isDigit(*text)) ++text;
    return *text == '\0';
}

// A number as the gamma takes it: an optional sign, decimal digits and
// perhaps a decimal point among them (2, 2.2, .5, 1.), and nothing else.
bool isDecimalNumber(const char* text) {
    if (*text == '+' || *text == '-') ++text;
    int digits = 0;
    while (isDigit(*text)) ++text, ++digits;
    if (*text == '.') {
        ++text;
        while (isDigit(*text)) ++text, ++digits;
    }
    return digits > 0 && *text == '\0';
}

// A print quality: "1" or "2" exactly. Unlike the other numbers, any other
// value is refused: a run in another method than the one asked for would
// print differently from what its user chose.
bool isQuality(const char* text) { return std::strcmp(text, "1") == 0 || std::strcmp(text, "2") == 0; }

// Decimal conversion as atoi does it (white space, a sign, digits up to the
// first other character, 0 for no number), except that a number beyond the
// signed 32-bit range becomes the nearest 32-bit limit instead of wrapping.
int32_t convertInteger(const char* text) {
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT32_MAX) return INT32_MAX;
    if (value < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(value);
}

float convertGamma(const char* text) { return static_cast<float>(std::strtod(text, nullptr)); }

bool integerAccepted(const OptionEntry& option, int32_t value) {
    if (option.endsOnly) return value == option.low || value == option.high;
    return value >= option.low && value <= option.high;
}

void storeInteger(RunSettings& settings, const OptionEntry& option, const char* text, std::string& out) {
    int32_t value = convertInteger(text);
    if (option.target) (settings.*option.target).value = value;
    if (!integerAccepted(option, value)) out += kCommandLineError;
    if (option.target) (settings.*option.target).given = 1;
}

void storeGamma(RunSettings& settings, const OptionEntry& option, const char* text, std::string& out) {
    float gamma = convertGamma(text);
    settings.opt_AdjGamma.value = gamma;
    // Written so that a value that is not a number fails the test as well.
    if (!(gamma >= static_cast<float>(option.low) && gamma <= static_cast<float>(option.high))) out += kCommandLineError;
    settings.opt_AdjGamma.given = 1;
}

std::string formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The accepted values as --help and the refusals show them.
std::string rangeText(const OptionEntry& option) {
    if (option.kind == ValueKind::InputName || option.kind == ValueKind::OutputName)
        return formatted("a name of at most %.0f characters", option.high);
    const char* number = option.kind == ValueKind::Gamma ? "%.1f" : "%.0f";
    return formatted(number, option.low) + (option.endsOnly ? " or " : " to ") + formatted(number, option.high);
}

// The refusal of a value that cannot be used, on a line of its own.
void refuseValue(const char* option, const OptionEntry& entry, const char* value, const char* what,
                 std::string& refusals) {
    refusals += std::string("error: ") + option + " takes " + what + " (" + rangeText(entry) + "), not \"" + value +
                "\"; nothing was read or written\n";
}

// Copies a file name whole. A name that does not fit is refused outright:
// cutting it would read or overwrite a different file.
int storeName(NameSetting& setting, const char* option, const char* name, size_t maxLength, std::string& out) {
    if (setName(setting, name, static_cast<int>(maxLength))) return 1;
    char line[160];
    std::snprintf(line, sizeof line, "The file name given with %s is %zu characters long; at most %zu are allowed\n",
                  option, std::strlen(name), maxLength);
    out += line;
    return 0;
}

bool endsWith(const std::string& text, const char* ending) {
    const size_t n = std::strlen(ending);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        char c = text[text.size() - n + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != ending[i]) return false;
    }
    return true;
}

// What an argument the scan passes over was probably meant to be.
std::string probableMeaning(const std::string& arg, bool inputGiven) {
    if (arg.empty()) return "an empty argument";
    if (arg == "-") return "write -O - for the dot file on standard output";
    if (arg[0] != '-') {
        if (endsWith(arg, ".cmy")) return "name the output with -O";
        if (endsWith(arg, ".tif") || endsWith(arg, ".tiff") || !inputGiven) return "name the input with -I";
        return "name the input with -I or the output with -O";
    }
    const bool doubleDash = arg.compare(0, 2, "--") == 0;
    const std::string letters = arg.substr(doubleDash ? 2 : 1);
    if (letters == "help" || letters == "usage" || (doubleDash && letters == "h")) return "write --help for the options";
    if (letters == "version" || letters == "V" || letters == "v") return "write --version for the version";
    // An option with another prefix (--D) or joined to its value (-D600,
    // -D=600, -Iart.tif).
    const char spelling[3] = {'-', letters.empty() ? '\0' : letters[0], '\0'};
    const OptionEntry* option = letters.empty() ? nullptr : findOption(spelling);
    if (option && takesValue(*option)) {
        std::string value = letters.substr(1);
        if (!value.empty() && value[0] == '=') value.erase(0, 1);
        const bool name = option->kind == ValueKind::InputName || option->kind == ValueKind::OutputName;
        const bool joined = value.empty() || letters[1] == '=' || isDigit(value[0]) || value[0] == '.' ||
                            value[0] == '-' || value[0] == '+' || (name && !doubleDash);
        if (joined) return std::string("write ") + spelling + " " + (value.empty() ? option->valueName : value);
    }
    return "not an option of dotplan (dotplan --help lists them)";
}

}  // namespace

ScanResult scanOptions(int argc, char** argv, RunSettings& settings) {
    ScanResult result;
    const Request request = findRequest(argc, argv);
    if (request.kind == ValueKind::Help || request.kind == ValueKind::Version) {
        result.end = request.kind == ValueKind::Help ? ScanEnd::kHelp : ScanEnd::kVersion;
        result.text = request.kind == ValueKind::Help ? helpText() : versionText();
        return result;
    }
    // With "?" the arguments before it are scanned as they always were,
    // every value converted as far as it is a number, and nothing after it.
    const bool usage = request.kind == ValueKind::Usage;
    const int last = usage ? request.index : argc;
    std::string refusals;
    for (int i = 1; i < last; ++i) {
        const char* argument = argv[i];
        const OptionEntry* option = findOption(argument);
        if (option && !takesValue(*option)) continue;  // --help or --version, overruled by "?"
        if (!option) {
            result.warnings.push_back(std::string("dotplan: ignored ") + (*argument ? argument : "\"\"") + ": " +
                                      probableMeaning(argument, settings.opt_InputFile.given != 0));
            continue;
        }
        if (i + 1 >= argc && option->kind == ValueKind::Quality && !usage) {
            refusals += std::string("error: ") + argument + " needs a print quality (" + rangeText(*option) +
                        "); nothing was read or written\n";
            break;
        }
        if (i + 1 >= argc) {
            // A value-taking option with nothing after it: reported, and the
            // setting stays as it was.
            result.text += kCommandLineError;
            result.warnings.push_back(std::string("dotplan: ignored ") + argument + ": it needs a value, " + argument +
                                      " " + option->valueName +
                                      (std::strcmp(argument, "-h") == 0 ? " (--help prints the options)" : ""));
            break;
        }
        const char* value = argv[++i];
        switch (option->kind) {
            case ValueKind::InputName:
            case ValueKind::OutputName: {
                const bool input = option->kind == ValueKind::InputName;
                NameSetting& name = input ? settings.opt_InputFile : settings.opt_OutputFile;
                if (!storeName(name, argument, value, static_cast<size_t>(option->high), result.text)) {
                    result.end = ScanEnd::kNameTooLong;
                    result.exitStatus = input ? 1 : -1;
                    return result;
                }
                break;
            }
            case ValueKind::Gamma:
                if (!usage && !isDecimalNumber(value))
                    refuseValue(argument, *option, value, "a number", refusals);
                else if (!usage && !(convertGamma(value) > 0.0f))
                    refuseValue(argument, *option, value, "a gamma above 0", refusals);
                else
                    storeGamma(settings, *option, value, result.text);
                break;
            case ValueKind::Quality:
                if (isQuality(value))
                    settings.opt_Quality = {1, value[0] - '0'};
                else if (!usage)
                    refuseValue(argument, *option, value, "a print quality", refusals);
                break;
            default:
                if (!usage && !isWholeNumber(value))
                    refuseValue(argument, *option, value, "a whole number", refusals);
                else
                    storeInteger(settings, *option, value, result.text);
                break;
        }
    }
    if (usage) {
        result.end = ScanEnd::kUsage;
        result.text += kUsageText;
        result.text += "\n";
    } else if (!refusals.empty()) {
        result.end = ScanEnd::kRefused;
        result.exitStatus = kCommandLineUnusable;
        if (!result.text.empty()) result.text += "\n";
        result.text += refusals;
    }
    return result;
}

namespace {

// Appends text wrapped at 79 columns, every line after the first indented.
void appendWrapped(std::string& out, std::string line, const std::string& text, size_t indent) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find(' ', at);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(at, end - at);
        if (line.size() + 1 + word.size() > 79 && line.size() > indent) {
            out += line + "\n";
            line = std::string(indent, ' ');
        } else if (line.size() > indent) {
            line += ' ';
        }
        line += word;
        at = end + 1;
    }
    out += line + "\n";
}

std::string defaultText(const OptionEntry& option, const RunSettings& defaults) {
    switch (option.shown) {
        case DefaultShown::kNone: return "";
        case DefaultShown::kNoTrimming: return "; default no trimming";
        default: break;
    }
    std::string value;
    if (option.kind == ValueKind::InputName) value = defaults.opt_InputFile.value;
    else if (option.kind == ValueKind::OutputName) value = defaults.opt_OutputFile.value;
    else if (option.kind == ValueKind::Gamma) value = formatted("%.1f", defaults.opt_AdjGamma.value);
    else value = formatted("%.0f", (defaults.*option.target).value);
    return "; default " + value + (option.shown == DefaultShown::kValueOff ? " (off)" : "");
}

}  // namespace

std::string helpText() {
    std::string out =
        "Usage: dotplan [options]\n"
        "Turns an uncompressed 8-bit RGB TIFF image into a dot file for the three-ink\n"
        "label printer. Every option takes the next argument as its value (-D 600, not\n"
        "-D600); lower-case spellings work as well.\n"
        "\n";
    const RunSettings defaults = defaultRunSettings();
    size_t count = 0;
    const OptionEntry* table = optionTable(&count);
    for (size_t i = 0; i < count; ++i) {
        const OptionEntry& option = table[i];
        if (!takesValue(option)) continue;
        char left[32];
        std::snprintf(left, sizeof left, "  %s, %s %s", option.spellings[0], option.spellings[1], option.valueName);
        std::string line = left;
        line.resize(15, ' ');
        appendWrapped(out, line, std::string(option.meaning) + ": " + rangeText(option) + defaultText(option, defaults),
                      15);
    }
    out +=
        "  '?', -?      print the old usage text\n"
        "  --help       print this help\n"
        "  --version    print the version of dotplan and of its library\n"
        "\n"
        "A number outside its range prints \"Command Line Error:\" and is still used; a\n"
        "value that is not a number, or a gamma at or below 0, is refused. Messages go\n"
        "to standard output, or to standard error with -O -.\n"
        "\n"
        "Exit status:\n"
        "  0    the dot file was written, or this help, the version or the usage text\n"
        "       was printed\n"
        "  1    the input cannot be opened, is compressed or cannot be printed\n"
        "  2    the command line cannot be used: a value that is not a number, a gamma\n"
        "       at or below 0, or -O - while standard output is a terminal\n"
        "  255  the output cannot be created, written completely or renamed\n"
        "\n"
        "Example:\n"
        "  dotplan -D 600 -C 2 -H 20 -F 20 -I art.tif -O art.cmy\n";
    return out;
}

std::string versionText() {
    // This program's version, and that of the library it runs on.
    return std::string("dotplan ") + DOTPLAN_VERSION_STRING + "\nlibdotplan " + dotplan_version_string() + "\n";
}

std::string settingsDump(const RunSettings& s, int argc) {
    char text[16 * kNameBufferSize];
    std::snprintf(text, sizeof text,
                  "\nSetup:\n"
                  "  argc           =%d\n"
                  "  opt_InputFile  =%d, %s\n"
                  "  opt_OutputFile =%d, %s\n"
                  "  opt_Resolution =%d, %d, %d\n"
                  "  opt_TrimHeader =%d, %d\n"
                  "  opt_TrimFooter =%d, %d\n"
                  "  opt_InkPercent =%d, %d\n"
                  "  opt_MakeBlack  =%d, %d\n"
                  "  opt_AdjGamma   =%d, %f\n"
                  "  opt_AddWhite   =%d, %d\n"
                  "  opt_Compress   =%d, %d\n"
                  "\n",
                  argc, s.opt_InputFile.given, s.opt_InputFile.value, s.opt_OutputFile.given, s.opt_OutputFile.value,
                  s.opt_Resolution.given, s.opt_Resolution.value, s.dpi600() ? 1 : 0, s.opt_TrimHeader.given,
                  s.opt_TrimHeader.value, s.opt_TrimFooter.given, s.opt_TrimFooter.value, s.opt_InkPercent.given,
                  s.opt_InkPercent.value, s.opt_MakeBlack.given, s.opt_MakeBlack.value, s.opt_AdjGamma.given,
                  static_cast<double>(s.opt_AdjGamma.value), s.opt_AddWhite.given, s.opt_AddWhite.value,
                  s.opt_Compress.given, s.opt_Compress.value);
    return text;
}

}  // namespace dotplan
