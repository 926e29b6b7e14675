#include "app/hints.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace dotplan {

namespace {

// Makes an 8-bit RGB TIFF with the samples stored pixel by pixel and no
// compression from any image ImageMagick reads: transparent parts laid
// over white (the fourth byte of a pixel is not read as transparency), and
// grey or palette images kept as RGB.
constexpr char kImageMagickCommand[] =
    "convert IN -background white -alpha remove -depth 8 -colorspace sRGB -type TrueColor -compress none OUT";
// ImageMagick refuses PDF under Debian's policy; poppler-utils' pdftoppm
// writes one TIFF a page, OUT-1.tif and on.
constexpr char kPdfCommand[] = "pdftoppm -r 300 -tiff -tiffcompression none IN OUT";

bool startsWith(const uint8_t* bytes, size_t count, const char* prefix, size_t length) {
    return count >= length && std::memcmp(bytes, prefix, length) == 0;
}

const char* formatName(InputFormat format) {
    switch (format) {
        case InputFormat::kPng: return "a PNG image";
        case InputFormat::kJpeg: return "a JPEG image";
        case InputFormat::kGif: return "a GIF image";
        case InputFormat::kBmp: return "a BMP image";
        case InputFormat::kWebp: return "a WebP image";
        case InputFormat::kPdf: return "a PDF document";
        default: return "";
    }
}

// The name as one word for the shell.
std::string shellWord(const std::string& name) {
    bool plain = !name.empty();
    for (char c : name) plain = plain && (std::strchr("+,-./:=@_%", c) || (c >= '0' && c <= '9') ||
                                          (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
    if (plain) return name;
    std::string quoted = "'";
    for (char c : name) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The name without its last ending (".png"), the folder kept.
std::string stem(const std::string& name) {
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == 0 || dot == slash + 1)
        return name;
    return name.substr(0, dot);
}

// A name as one word for the shell; a name that begins with "-" would be
// read as an option.
std::string argumentWord(const std::string& name) {
    if (name.empty() || name[0] != '-') return shellWord(name);
    return shellWord(std::string("./").append(name));
}

// The command with the two names put in for IN and OUT.
std::string command(const char* pattern, const std::string& from, const std::string& to) {
    std::string text = pattern;
    text.replace(text.find(" IN "), 4, std::string(1, ' ').append(argumentWord(from)).append(1, ' '));
    text.replace(text.rfind(" OUT"), 4, std::string(1, ' ').append(argumentWord(to)));
    return text;
}

InputFormat formatOfFile(const char* name) {
    uint8_t bytes[16] = {};
    const int fd = open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return InputFormat::kOther;
    const ssize_t got = read(fd, bytes, sizeof bytes);
    close(fd);
    return inputFormatOf(bytes, got > 0 ? static_cast<size_t>(got) : 0);
}

bool sampleRefusal(MessageCode code) {
    return code == MessageCode::kInputCompressed || code == MessageCode::kSampleBits ||
           code == MessageCode::kColourSpace || code == MessageCode::kSeparatePlanes ||
           code == MessageCode::kPixelLayout;
}

}  // namespace

InputFormat inputFormatOf(const uint8_t* b, size_t n) {
    if (startsWith(b, n, "II*\0", 4) || startsWith(b, n, "MM\0*", 4)) return InputFormat::kTiff;
    if (startsWith(b, n, "\x89PNG\r\n\x1a\n", 8)) return InputFormat::kPng;
    if (startsWith(b, n, "\xff\xd8\xff", 3)) return InputFormat::kJpeg;
    if (startsWith(b, n, "GIF87a", 6) || startsWith(b, n, "GIF89a", 6)) return InputFormat::kGif;
    if (startsWith(b, n, "BM", 2) && n >= 14) return InputFormat::kBmp;
    if (startsWith(b, n, "RIFF", 4) && n >= 12 && std::memcmp(b + 8, "WEBP", 4) == 0) return InputFormat::kWebp;
    if (startsWith(b, n, "%PDF-", 5)) return InputFormat::kPdf;
    return InputFormat::kOther;
}

std::string defaultNamesNote(const RunSettings& s) {
    const bool input = s.opt_InputFile.given == 0;
    const bool output = s.opt_OutputFile.given == 0;
    if (input && output)
        return std::string("dotplan: no -I or -O given: converting ") + s.opt_InputFile.value + " into " +
               s.opt_OutputFile.value + " (dotplan --help lists the options)\n";
    if (input) return std::string("dotplan: no -I given: reading ") + s.opt_InputFile.value + "\n";
    if (output) return std::string("dotplan: no -O given: writing ") + s.opt_OutputFile.value + "\n";
    return "";
}

std::string printableTiffHint(const RunReport& report) {
    if (report.outcome != RunOutcome::kInputCompressed && report.outcome != RunOutcome::kInputUnprintable) return "";
    const std::string name = report.inputName;
    const InputFormat format = formatOfFile(report.inputName);
    if (format == InputFormat::kPdf)
        return "dotplan: " + name + " is " + formatName(format) +
               ", not a TIFF file; pdftoppm (poppler-utils) makes a printable TIFF of each page:\n  " +
               command(kPdfCommand, name, stem(name)) + "\n";
    if (format != InputFormat::kOther && format != InputFormat::kTiff)
        return "dotplan: " + name + " is " + formatName(format) + ", not a TIFF file; make a printable TIFF of it:\n  " +
               command(kImageMagickCommand, name, stem(name) + ".tif") + "\n";
    bool sampled = false;
    for (int i = 0; i < report.messageCount; ++i) sampled = sampled || sampleRefusal(report.messages[i].code);
    if (format != InputFormat::kTiff || !sampled) return "";
    return "dotplan: make a printable TIFF of " + name + ":\n  " +
           command(kImageMagickCommand, name, stem(name) + "-rgb.tif") + "\n";
}

}  // namespace dotplan
