// The command line as a person at a terminal and a script meet it: help
// and version, refused values, the dot file on standard output, and what an
// attended run (standard error a terminal) adds there, which a script never
// sees.
#include <dotplan/dotplan.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reliability/libtiff_files.h"
#include "test_support.h"

namespace dotplan::test {
namespace {

const Stream kPipe{};
const Stream kTerminal{Stream::kTerminal, ""};

StreamsRun attended(const std::vector<std::string>& args, const std::string& cwd) {
    return runWithStreams(args, kPipe, kTerminal, cwd);
}

StreamsRun unattended(const std::vector<std::string>& args, const std::string& cwd) {
    return runWithStreams(args, kPipe, kPipe, cwd);
}

// Runs the arguments with standard error a pipe and then a terminal: the
// status, standard output and files written are the same, standard error
// is empty unless a person watches. Returns what the watched run wrote
// there.
std::string warningsOf(const std::vector<std::string>& args, const TempDir& dir, const std::string& written = "") {
    const StreamsRun plain = unattended(args, dir.path());
    const Bytes first = written.empty() ? Bytes{} : readFileBytes(dir.file(written));
    const StreamsRun watched = attended(args, dir.path());
    EXPECT_EQ(plain.err, "") << testing::PrintToString(args);
    EXPECT_EQ(watched.status, plain.status);
    EXPECT_EQ(watched.out, plain.out);
    if (!written.empty()) {
        EXPECT_FALSE(first.empty());
        EXPECT_EQ(readFileBytes(dir.file(written)), first);
    }
    return watched.err;
}

TEST(CommandLine, HelpAndVersionConvertNothing) {
    TempDir dir;
    ASSERT_TRUE(writeTiff(dir.file("zezozaz.tif"), RgbImage::filled(8, 4, 0, 0, 0)));
    const StreamsRun help = unattended({"--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: dotplan [options]\n", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");
    const StreamsRun version = unattended({"-D", "600", "--version", "-G", "abc"}, dir.path());
    EXPECT_EQ(version.status, 0);
    // The project's version, as the header and the library give it.
    EXPECT_EQ(std::string(DOTPLAN_VERSION_STRING).rfind(DOTPLAN_PROJECT_VERSION, 0), 0u);
    EXPECT_EQ(version.out, std::string("dotplan ") + DOTPLAN_VERSION_STRING + "\nlibdotplan " + dotplan_version_string() +
                               "\n");
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"zezozaz.tif"});
}

// A value that is not a number, or a gamma at or below 0, ends the run
// with status 2 before the input is even opened, and the old output stays.
TEST(CommandLine, ValuesThatAreNoNumberRefuseTheRun) {
    TempDir dir;
    const Bytes old = {'o', 'l', 'd'};
    writeFileBytes(dir.file("out.cmy"), old);
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const Case cases[] = {
        {{"-G", "abc"}, "error: -G takes a number (1.0 to 3.0), not \"abc\"; nothing was read or written\n"},
        {{"-g", "0"}, "error: -g takes a gamma above 0 (1.0 to 3.0), not \"0\"; nothing was read or written\n"},
        {{"-G", "1,8"}, "error: -G takes a number (1.0 to 3.0), not \"1,8\"; nothing was read or written\n"},
        {{"-P", "abc"}, "error: -P takes a whole number (10 to 100), not \"abc\"; nothing was read or written\n"},
        {{"-D", "400", "-d", "600dpi"},
         "\nCommand Line Error:\n"
         "error: -d takes a whole number (300 or 600), not \"600dpi\"; nothing was read or written\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"-I", "absent.tif", "-O", "out.cmy"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const StreamsRun run = unattended(args, dir.path());
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        // With the dot file on standard output the message goes to standard
        // error, and nothing to standard output.
        args[3] = "-";
        const StreamsRun piped = unattended(args, dir.path());
        EXPECT_EQ(piped.status, 2);
        EXPECT_EQ(piped.out, "");
        EXPECT_EQ(piped.err, c.out);
    }
    EXPECT_EQ(readFileBytes(dir.file("out.cmy")), old);
    EXPECT_EQ(listDir(dir.path()), std::vector<std::string>{"out.cmy"});
}

// "-O -": the whole dot file on standard output, the bytes -O FILE writes,
// only once it is complete; the messages on standard error.
TEST(CommandLine, DotFileOnStandardOutput) {
    TempDir dir;
    RgbImage image = RgbImage::filled(40, 12, 255, 255, 255);
    for (int x = 0; x < 40; ++x) image.set(x, 6, static_cast<uint8_t>(6 * x), 90, 200);
    ASSERT_TRUE(writeTiff(dir.file("in.tif"), image));
    ASSERT_TRUE(writeTiff(dir.file("lzw.tif"), image, {false, 0, false, 5}));
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, {"-D", "600", "-C", "2", "-H", "1", "-P", "5"}}) {
        std::vector<std::string> args = {"-I", "in.tif", "-O", "file.cmy"};
        args.insert(args.end(), options.begin(), options.end());
        const StreamsRun toFile = unattended(args, dir.path());
        ASSERT_EQ(toFile.status, 0) << toFile.out;
        args[3] = "-";
        for (const Stream& err : {kPipe, kTerminal}) {
            const StreamsRun piped = runWithStreams(args, kPipe, err, dir.path());
            EXPECT_EQ(piped.status, 0);
            EXPECT_EQ(Bytes(piped.out.begin(), piped.out.end()), readFileBytes(dir.file("file.cmy")));
            EXPECT_EQ(piped.err, toFile.out);
        }
        const StreamsRun redirected = runWithStreams(args, {Stream::kFile, dir.file("redirected.cmy")}, kPipe, dir.path());
        EXPECT_EQ(redirected.status, 0);
        EXPECT_EQ(readFileBytes(dir.file("redirected.cmy")), readFileBytes(dir.file("file.cmy")));
    }
    EXPECT_EQ(listDir(dir.path()), (std::vector<std::string>{"file.cmy", "in.tif", "lzw.tif", "redirected.cmy"}));

    const Stream full{Stream::kFile, "/dev/full"};
    struct Failure {
        std::string input;
        const Stream* out;
        int status;
        std::string err;
    };
    const Failure failures[] = {
        {"absent.tif", &kPipe, 1, "File named absent.tif cannot be opened\n"},
        {"lzw.tif", &kPipe, 1, "Cannot read compressed file lzw.tif\n"},
        {"in.tif", &full, 255, "fileREv = 1\nerror: can't write the dot file: No space left on device\n"},
        // Refused before the input is opened.
        {"absent.tif", &kTerminal, 2,
         "error: -O - writes the dot file to standard output, which is a terminal; send it to a file or a pipe "
         "(-O - > label.cmy); nothing was read or written\n"},
    };
    for (const Failure& f : failures) {
        const StreamsRun run = runWithStreams({"-I", f.input, "-O", "-"}, *f.out, kPipe, dir.path());
        EXPECT_EQ(run.status, f.status) << f.input;
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, f.err);
    }
}

TEST(CommandLine, AttendedRunsWarnOfIgnoredArgumentsAndDefaultNames) {
    TempDir dir;
    ASSERT_TRUE(writeTiff(dir.file("in.tif"), RgbImage::filled(16, 4, 30, 60, 90)));
    EXPECT_EQ(warningsOf({}, dir),
              "dotplan: no -I or -O given: converting zezozaz.tif into zezozaz.cmy (dotplan --help lists the options)\n");
    EXPECT_EQ(warningsOf({"photo.tif", "out.cmy"}, dir),
              "dotplan: ignored photo.tif: name the input with -I\n"
              "dotplan: ignored out.cmy: name the output with -O\n"
              "dotplan: no -I or -O given: converting zezozaz.tif into zezozaz.cmy (dotplan --help lists the options)\n");
    EXPECT_EQ(warningsOf({"-D600", "-V", "-I", "in.tif", "-O", "out.cmy"}, dir, "out.cmy"),
              "dotplan: ignored -D600: write -D 600\n"
              "dotplan: ignored -V: write --version for the version\n");
    EXPECT_EQ(warningsOf({"-I", "in.tif"}, dir, "zezozaz.cmy"), "dotplan: no -O given: writing zezozaz.cmy\n");
    EXPECT_EQ(warningsOf({"-I", "in.tif", "-O", "out.cmy", "-C", "2", "-P", "5"}, dir, "out.cmy"), "");
    EXPECT_EQ(warningsOf({"-X", "?"}, dir),
              "dotplan: ignored -X: not an option of dotplan (dotplan --help lists them)\n");
}

// An input that is another kind of image, or a TIFF that cannot be
// printed, keeps its message and status; a person watching also learns
// what it is and the command that makes a printable TIFF of it.
TEST(CommandLine, RefusedInputsGetTheCommandThatMakesAPrintableTiff) {
    TempDir dir;
    const std::string convert =
        " -background white -alpha remove -depth 8 -colorspace sRGB -type TrueColor -compress none ";
    const std::string padding(24, '\0');
    struct Case {
        std::string name;
        std::string firstBytes;  // empty: a TIFF written by libtiff
        std::string hint;
    };
    const Case cases[] = {
        {"photo.png", "\x89PNG\r\n\x1a\n",
         "dotplan: photo.png is a PNG image, not a TIFF file; make a printable TIFF of it:\n  convert photo.png" +
             convert + "photo.tif\n"},
        {"photo.jpg", "\xff\xd8\xff\xe0",
         "dotplan: photo.jpg is a JPEG image, not a TIFF file; make a printable TIFF of it:\n  convert photo.jpg" +
             convert + "photo.tif\n"},
        {"logo.gif", "GIF89a",
         "dotplan: logo.gif is a GIF image, not a TIFF file; make a printable TIFF of it:\n  convert logo.gif" +
             convert + "logo.tif\n"},
        {"art.bmp", "BM",
         "dotplan: art.bmp is a BMP image, not a TIFF file; make a printable TIFF of it:\n  convert art.bmp" + convert +
             "art.tif\n"},
        {"my art.webp", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16),
         "dotplan: my art.webp is a WebP image, not a TIFF file; make a printable TIFF of it:\n  convert 'my art.webp'" +
             convert + "'my art.tif'\n"},
        {"-art's.png", "\x89PNG\r\n\x1a\n",
         "dotplan: -art's.png is a PNG image, not a TIFF file; make a printable TIFF of it:\n  convert './-art'\\''s.png'" +
             convert + "'./-art'\\''s.tif'\n"},
        {"label.pdf", "%PDF-1.7\n",
         "dotplan: label.pdf is a PDF document, not a TIFF file; pdftoppm (poppler-utils) makes a printable TIFF of "
         "each page:\n  pdftoppm -r 300 -tiff -tiffcompression none label.pdf label\n"},
        {"notes.txt", "some text", ""},
        {"deep.tif", "", "dotplan: make a printable TIFF of deep.tif:\n  convert deep.tif" + convert + "deep-rgb.tif\n"},
        {"cmyk.tif", "", "dotplan: make a printable TIFF of cmyk.tif:\n  convert cmyk.tif" + convert + "cmyk-rgb.tif\n"},
        {"planes.tif", "",
         "dotplan: make a printable TIFF of planes.tif:\n  convert planes.tif" + convert + "planes-rgb.tif\n"},
        {"lzw.tif", "", "dotplan: make a printable TIFF of lzw.tif:\n  convert lzw.tif" + convert + "lzw-rgb.tif\n"},
        {"grey.tif", "", "dotplan: make a printable TIFF of grey.tif:\n  convert grey.tif" + convert + "grey-rgb.tif\n"},
    };
    for (const Case& c : cases) {
        if (!c.firstBytes.empty()) writeFileBytes(dir.file(c.name), Bytes(c.firstBytes.begin(), c.firstBytes.end()));
    }
    for (const char* name :
         {"photo.png", "photo.jpg", "logo.gif", "art.bmp", "my art.webp", "-art's.png", "label.pdf", "notes.txt"}) {
        Bytes bytes = readFileBytes(dir.file(name));
        bytes.insert(bytes.end(), padding.begin(), padding.end());
        writeFileBytes(dir.file(name), bytes);
    }
    ASSERT_TRUE(writeLibtiffFile(dir.file("deep.tif"), LibtiffKind::Rgb16));
    ASSERT_TRUE(writeLibtiffFile(dir.file("cmyk.tif"), LibtiffKind::Cmyk));
    ASSERT_TRUE(writeLibtiffFile(dir.file("planes.tif"), LibtiffKind::PlanarSeparate));
    ASSERT_TRUE(writeLibtiffFile(dir.file("grey.tif"), LibtiffKind::Grey8));
    ASSERT_TRUE(writeTiff(dir.file("lzw.tif"), RgbImage::filled(8, 4, 0, 0, 0), {false, 0, false, 5}));
    for (const Case& c : cases) {
        const StreamsRun plain = unattended({"-I", c.name, "-O", "out.cmy"}, dir.path());
        EXPECT_EQ(plain.status, 1) << c.name;
        EXPECT_EQ(plain.out.find("Cannot read"), 0u) << plain.out;
        if (!c.firstBytes.empty()) {
            EXPECT_EQ(plain.out, "Cannot read compressed file " + c.name + "\n");
        }
        EXPECT_EQ(warningsOf({"-I", c.name, "-O", "out.cmy"}, dir), c.hint) << c.name;
    }
    EXPECT_FALSE(fileExists(dir.file("out.cmy")));
}

// The commands of the hints, run as given, make files dotplan prints: a
// transparent PNG prints white (not black), and a PDF page as it looks.
TEST(CommandLine, TheHintedCommandsMakePrintableFiles) {
    TempDir dir;
    const auto shell = [&](const std::string& command) {
        return runWithStreams({"-c", command}, kPipe, kPipe, dir.path(), "/bin/sh");
    };
    // Fully transparent black pixels, as drawing programs leave around
    // artwork.
    ASSERT_EQ(shell("convert -size 24x8 xc:'rgba(0,0,0,0)' -define png:color-type=6 clear.png").status, 0);
    ASSERT_EQ(shell("printf '%%!PS\\n<< /PageSize [36 18] >> setpagedevice 1 0 0 setrgbcolor 0 0 36 18 rectfill "
                    "showpage\\n' > page.ps && gs -q -dSAFER -sDEVICE=pdfwrite -o page.pdf page.ps")
                  .status,
              0);
    ASSERT_TRUE(writeTiff(dir.file("white.tif"), RgbImage::filled(24, 8, 255, 255, 255)));
    ASSERT_TRUE(writeTiff(dir.file("red.tif"), RgbImage::filled(150, 75, 255, 0, 0)));
    struct Case {
        std::string input;
        std::string made;       // the TIFF the command writes
        std::string reference;  // a TIFF of the same pixels
    };
    const Case cases[] = {
        {"clear.png", "clear.tif", "white.tif"},
        {"page.pdf", "page-1.tif", "red.tif"},
    };
    for (const Case& c : cases) {
        const StreamsRun refused = attended({"-I", c.input, "-O", "refused.cmy"}, dir.path());
        ASSERT_EQ(refused.status, 1);
        const size_t at = refused.err.find("\n  ");
        ASSERT_NE(at, std::string::npos) << refused.err;
        const std::string command = refused.err.substr(at + 3, refused.err.find('\n', at + 1) - at - 3);
        const StreamsRun made = shell(command);
        ASSERT_EQ(made.status, 0) << command << "\n" << made.err;
        ASSERT_EQ(unattended({"-I", c.made, "-O", "made.cmy"}, dir.path()).status, 0) << c.made;
        ASSERT_EQ(unattended({"-I", c.reference, "-O", "reference.cmy"}, dir.path()).status, 0);
        EXPECT_EQ(readFileBytes(dir.file("made.cmy")), readFileBytes(dir.file("reference.cmy"))) << c.input;
    }
}

}  // namespace
}  // namespace dotplan::test
