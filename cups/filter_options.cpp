// The driver's options: PPD keywords and their values, read from the job's
// options, the queue's PPD defaults and the defaults dotplan.ppd ships with.
#include "filter_options.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>
#include <system_error>


namespace dotplan::cups {

namespace {

// A file type (the S_IFMT bits of a mode) that is not a regular file, as
// words.
const char* fileKindWords(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFIFO: return "a FIFO (named pipe)";
        case S_IFSOCK: return "a socket";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        case S_IFDIR: return "a folder";
        default: return "a file of another kind";
    }
}

bool isGammaValue(const std::string& value);

// The defaults of dotplan.ppd, for a run without a PPD file (the filter
// started by hand), and the name a keyword had in the PPD of queues added
// before it was renamed, with the values read under that name.
struct Keyword {
    const char* name;
    const char* shippedDefault;
    const char* formerName = nullptr;
    bool (*formerValue)(const std::string&) = nullptr;
};
constexpr Keyword kDotCompression{"DotCompression", "PackBits"};
constexpr Keyword kPrintQuality{"cupsPrintQuality", "Normal"};
constexpr Keyword kInkPercent{"InkPercent", "Off"};
// Once called Gamma. CUPS's image filters read an option of that name (in
// any case) as their own gamma correction, in thousandths (gamma=1000), so
// under the former name only a value of ours is read: a job's gamma=1800
// is CUPS's and left to it.
constexpr Keyword kGamma{"DotGamma", "Off", "Gamma", isGammaValue};
constexpr Keyword kMakeBlack{"MakeBlack", "Off"};
constexpr Keyword kAddWhite{"AddWhite", "Off"};
constexpr Keyword kTrimTop{"TrimTop", "Off"};
constexpr Keyword kTrimBottom{"TrimBottom", "Off"};

// The PPD defaults of the keywords above, read once.
class PpdDefaults {
public:
    bool open(const std::string& path, std::string& error) {
        if (path.empty()) return true;
        // The PPD interface is marked deprecated in libcups, but it is how a
        // PPD driver reads its queue's defaults; nothing replaces it for PPD
        // queues.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        // Opened without waiting (a FIFO would wait for a writer), and read
        // only when it is a regular file.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0 && !S_ISREG(st.st_mode)) {
            ::close(fd);
            error = "The PPD file " + path + " could not be read: it is " + fileKindWords(st.st_mode) +
                    ", not a regular file";
            return false;
        }
        cups_file_t* file = fd >= 0 ? cupsFileOpenFd(fd, "r") : nullptr;
        if (fd >= 0 && !file) ::close(fd);
        ppd_ = file ? ppdOpen2(file) : nullptr;
        if (file) cupsFileClose(file);
        if (fd < 0) {
            error = "The PPD file " + path + " could not be read: " + std::strerror(errno);
            return false;
        }
        if (!ppd_) {
            int line = 0;
            const ppd_status_t status = ppdLastError(&line);
            error = "The PPD file " + path + " could not be read: " + ppdErrorString(status) + " on line " +
                    std::to_string(line);
            return false;
        }
#pragma GCC diagnostic pop
        return true;
    }
    ~PpdDefaults() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        if (ppd_) ppdClose(ppd_);
#pragma GCC diagnostic pop
    }
    const char* defaultOf(const char* keyword) const {
        if (!ppd_) return nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        const ppd_option_t* option = ppdFindOption(ppd_, keyword);
#pragma GCC diagnostic pop
        return option && option->defchoice[0] ? option->defchoice : nullptr;
    }

private:
    ppd_file_t* ppd_ = nullptr;
};

struct JobOptions {
    int count = 0;
    cups_option_t* options = nullptr;
    explicit JobOptions(const char* argument) {
        if (argument) count = cupsParseOptions(argument, 0, &options);
    }
    ~JobOptions() { cupsFreeOptions(count, options); }
    JobOptions(const JobOptions&) = delete;
    JobOptions& operator=(const JobOptions&) = delete;
};

bool isOff(const std::string& value) {
    for (const char* word : {"Off", "None", "False", "No"})
        if (strcasecmp(value.c_str(), word) == 0) return true;
    return false;
}

// A whole decimal integer in [low, high].
bool parseInteger(const std::string& value, int low, int high, int& out) {
    const char* end = value.data() + value.size();
    const auto [next, ec] = std::from_chars(value.data(), end, out);
    return ec == std::errc() && next == end && out >= low && out <= high;
}

// A decimal number in [low, high], read as dotplan reads -G (in double
// precision, then narrowed to single precision), in any locale.
bool parseGamma(const std::string& value, float low, float high, float& out) {
    double number = 0;
    const char* end = value.data() + value.size();
    const auto [next, ec] = std::from_chars(value.data(), end, number, std::chars_format::fixed);
    if (ec != std::errc() || next != end) return false;
    out = static_cast<float>(number);
    return out >= low && out <= high;
}

bool isGammaValue(const std::string& value) {
    dotplan_range range{};
    dotplan_setting_range(DOTPLAN_SETTING_GAMMA, &range);
    float gamma = 0;
    return isOff(value) ||
           parseGamma(value, static_cast<float>(range.minimum), static_cast<float>(range.maximum), gamma);
}

class OptionReader {
public:
    OptionReader(const JobOptions& job, const PpdDefaults& ppd) : job_(job), ppd_(ppd) {}

    // What the job itself says of an option, or null.
    const char* jobValue(const char* name) const { return cupsGetOption(name, job_.count, job_.options); }

    // The keyword's value: the job's option (under the former name only a
    // value the keyword takes there), else the queue's default (under either
    // name), else the shipped default. `from` is the name it was given under.
    std::string valueOf(const Keyword& keyword, std::string* from = nullptr) const {
        if (const char* v = cupsGetOption(keyword.name, job_.count, job_.options)) return given(keyword.name, v, from);
        if (keyword.formerName) {
            const char* v = cupsGetOption(keyword.formerName, job_.count, job_.options);
            if (v && keyword.formerValue(v)) return given(keyword.formerName, v, from);
        }
        if (const char* v = ppd_.defaultOf(keyword.name)) return given(keyword.name, v, from);
        if (keyword.formerName) {
            if (const char* v = ppd_.defaultOf(keyword.formerName)) return given(keyword.formerName, v, from);
        }
        return given(keyword.name, keyword.shippedDefault, from);
    }

    // An option that is Off, or an integer in the setting's range.
    bool readInteger(const Keyword& keyword, dotplan_setting setting, int& given, int& value, std::string& error) const {
        dotplan_range range{};
        dotplan_setting_range(setting, &range);
        const int low = static_cast<int>(range.minimum);
        const int high = static_cast<int>(range.maximum);
        const std::string text = valueOf(keyword);
        if (isOff(text)) {
            given = 0;
            return true;
        }
        if (!parseInteger(text, low, high, value)) {
            error = std::string(keyword.name) + "=" + text + " cannot be used: " + keyword.name + " is Off or a whole number from " +
                    std::to_string(low) + " to " + std::to_string(high);
            return false;
        }
        given = 1;
        return true;
    }

private:
    static std::string given(const char* name, const char* value, std::string* from) {
        if (from) *from = name;
        return value;
    }

    const JobOptions& job_;
    const PpdDefaults& ppd_;
};

}  // namespace

bool readJobOptions(const char* optionsArgument, const std::string& ppdPath, dotplan_settings& settings,
                    std::string& error) {
    dotplan_settings_init(&settings, sizeof settings);
    PpdDefaults ppd;
    if (!ppd.open(ppdPath, error)) return false;
    const JobOptions job(optionsArgument);
    const OptionReader reader(job, ppd);

    const std::string compression = reader.valueOf(kDotCompression);
    if (strcasecmp(compression.c_str(), "PackBits") == 0) {
        settings.compression = 2;
    } else if (strcasecmp(compression.c_str(), "Pairs") == 0) {
        settings.compression = 1;
    } else {
        error = "DotCompression=" + compression + " cannot be used: DotCompression is PackBits or Pairs";
        return false;
    }

    // The halftoning method: Normal the default one, High the second.
    // Draft, which IPP's print-quality 3 asks for, prints as Normal. A job
    // that names only IPP's print-quality (lp -o print-quality=5) is read
    // as CUPS maps it: 3 Draft, 4 Normal, 5 High.
    std::string quality = reader.valueOf(kPrintQuality);
    if (reader.jobValue(kPrintQuality.name) == nullptr) {
        if (const char* ipp = reader.jobValue("print-quality")) {
            const std::string level = ipp;
            quality = level == "3" || level == "draft" ? "Draft" : level == "5" || level == "high" ? "High" : quality;
        }
    }
    if (strcasecmp(quality.c_str(), "Normal") == 0 || strcasecmp(quality.c_str(), "Draft") == 0) {
        settings.quality = 1;
    } else if (strcasecmp(quality.c_str(), "High") == 0) {
        settings.quality = 2;
    } else {
        error = std::string(kPrintQuality.name) + "=" + quality + " cannot be used: " + kPrintQuality.name +
                " is Normal or High";
        return false;
    }

    if (!reader.readInteger(kInkPercent, DOTPLAN_SETTING_INK_PERCENT, settings.ink_percent_given,
                            settings.ink_percent, error) ||
        !reader.readInteger(kMakeBlack, DOTPLAN_SETTING_MAKE_BLACK, settings.make_black_given, settings.make_black,
                            error) ||
        !reader.readInteger(kAddWhite, DOTPLAN_SETTING_ADD_WHITE, settings.add_white_given, settings.add_white, error) ||
        !reader.readInteger(kTrimTop, DOTPLAN_SETTING_TRIM_HEADER, settings.trim_header_given, settings.trim_header,
                            error) ||
        !reader.readInteger(kTrimBottom, DOTPLAN_SETTING_TRIM_FOOTER, settings.trim_footer_given,
                            settings.trim_footer, error))
        return false;

    dotplan_range gammaRange{};
    dotplan_setting_range(DOTPLAN_SETTING_GAMMA, &gammaRange);
    std::string gammaName;
    const std::string gamma = reader.valueOf(kGamma, &gammaName);
    if (isOff(gamma)) {
        settings.gamma_given = 0;
    } else if (parseGamma(gamma, static_cast<float>(gammaRange.minimum), static_cast<float>(gammaRange.maximum),
                          settings.gamma)) {
        settings.gamma_given = 1;
    } else {
        char range[64];
        std::snprintf(range, sizeof range, "%.1f to %.1f", gammaRange.minimum, gammaRange.maximum);
        error = gammaName + "=" + gamma + " cannot be used: " + gammaName + " is Off or a number from " + range;
        return false;
    }
    return true;
}

}  // namespace dotplan::cups
