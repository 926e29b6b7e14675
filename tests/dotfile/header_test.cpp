// The dot file header: both revisions byte for byte, the numeric fields and
// the patch, including numbers too large for their fields.
#include "dot_file_fixture.h"

namespace dotplan::test {
namespace {

// The explicit length of 8 keeps the zero bytes. Built from the literal alone, the string would
// end at its first zero byte and be empty.
const std::string kSeparator("\0\0\0\0\0\r\n\0", 8);
const std::string kTrailer("\0&\0\0\0\0\0\0", 8);

// Puts the expected 256 bytes together from parts of fixed width, without using buildHeader. The
// total starts at byte 44 and the size fields at byte 78, so every argument must arrive already
// padded to its field, comma included: one byte too few would shift all that follows.
std::string headerText(int revision, const std::string& dpi, const std::string& total, const std::string& rows,
                       const std::string& width, const std::vector<std::string>& sizes) {
    std::string text = "QVFM01  " + kSeparator + "QVFM_001" + (revision == 2 ? " REV 002" : " REV 001") +
                       kSeparator + "001," + total + "0,0,0," + dpi + "300," + rows + width;
    for (const std::string& size : sizes) text += size;
    text += kTrailer;
    // Zero bytes fill the rest. Fields and trailer take 110 bytes in revision 1, leaving 146, and
    // 118 bytes in revision 2, leaving 138.
    return text + std::string(256 - text.size(), '\0');
}

// A header written to memory with placeholders, then patched as the file
// writer does.
struct HeaderFile {
    MemorySink sink;
    DotFileStatus status;
    HeaderFile(int32_t mode, bool dpi600) {
        // The revision has to be known first: it decides the header text and, later, how wide the
        // size fields are when the numbers are settled.
        status.revision = dotFileRevision(mode);
        uint8_t header[kDotFileHeaderSize];
        buildHeader(header, status.revision, dpi600);
        sink.write(header, sizeof header);
    }
    // Settles the numbers; patches them when all fit and returns the
    // console text of the refusal otherwise.
    std::string patch(int64_t cyan, int64_t magenta, int64_t yellow, int32_t rows, int32_t rowWidth) {
        const int64_t sizes[3] = {cyan, magenta, yellow};
        // Settling takes no sink, so a number that does not fit is found before any byte of the
        // header changes.
        settleHeaderFields(status, sizes, rows, rowWidth);
        if (status.code == DotFileCode::kOk) {
            patchHeaderFields(sink, status);
            return "";
        }
        RunReport report;
        reportFieldOverflow(status, report);
        return formatReport(report);
    }
    std::string text() const { return std::string(sink.bytes().begin(), sink.bytes().end()); }
};

// Mode 2 alone gives revision 2; modes 1, 3, 0 and -1 give revision 1. The revisions differ in
// their text and in the width of the size fields, six or eight characters; total, row count and
// row width keep their places and widths in both.
TEST(DotFileHeader, BothRevisionsAtOpenAndAfterThePatch) {
    struct Case {
        int compress;
        bool dpi600;
        int revision;
    };
    const Case cases[] = {
        {1, false, 1}, {1, true, 1}, {2, false, 2}, {2, true, 2}, {3, false, 1}, {0, false, 1}, {-1, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.compress << (c.dpi600 ? " at 600 dpi" : " at 300 dpi"));
        HeaderFile file(c.compress, c.dpi600);
        EXPECT_EQ(file.status.revision, c.revision);
        EXPECT_EQ(file.sink.bytes().size(), 256u);

        const std::string dpi = c.dpi600 ? "600," : "300,";
        // The fourth size field is zero before and after the patch. The other three hold nines
        // until the stream sizes are known.
        const std::vector<std::string> placeholders =
            c.revision == 2 ? std::vector<std::string>{"9999999,", "9999999,", "9999999,", "0000000,"}
                            : std::vector<std::string>{"99999,", "99999,", "99999,", "00000,"};
        EXPECT_EQ(file.text(), headerText(c.revision, dpi, "9999999,", "00000,", "00000,", placeholders));

        // 100000 needs all six characters of a revision 1 field, so its last digit takes the place
        // of the comma, while 99999 keeps one.
        EXPECT_EQ(file.patch(10, 99999, 100000, 7, c.dpi600 ? 1280 : 640), "");
        // The total includes the 256-byte header: 256 + 10 + 99999 + 100000 = 200265.
        EXPECT_EQ(file.status.fields[kFieldTotal], 200265);
        const std::vector<std::string> sizes =
            c.revision == 2 ? std::vector<std::string>{"0000010,", "0099999,", "0100000,", "0000000,"}
                            : std::vector<std::string>{"00010,", "99999,", "100000", "00000,"};
        EXPECT_EQ(file.text(), headerText(c.revision, dpi, "0200265,", "00007,", c.dpi600 ? "01280," : "00640,", sizes));
    }
}

TEST(DotFileNumericField, DigitsCommaAndLimits) {
    struct Case {
        int width;
        int64_t number;
        const char* text;  // nullptr: does not fit
    };
    const Case cases[] = {
        {6, 0, "00000,"},          {6, 99999, "99999,"},       {6, 100000, "100000"},
        {6, 999999, "999999"},     {6, 1000000, nullptr},      {6, -1, nullptr},
        {8, 9999999, "9999999,"},  {8, 10000000, "10000000"},  {8, 99999999, "99999999"},
        {8, 100000000, nullptr},   {8, 286, "0000286,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.number << " in " << c.width);
        // Twelve characters leave at least four # signs behind the widest field, so a terminating
        // zero or any other byte written past the field shows up.
        char out[12];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(formatNumericField(out, c.width, c.number), c.text ? 1 : 0);
        // A refused number must not touch the field, so the expected text is then # signs
        // throughout.
        const std::string expected = c.text ? c.text : std::string(static_cast<size_t>(c.width), '#');
        EXPECT_EQ(std::string(out, sizeof out), expected + std::string(sizeof out - expected.size(), '#'));
    }
}

TEST(DotFileHeader, NumbersTooLargeForTheirFieldsAreRefused) {
    // The note belongs to size fields of revision 1 alone. The row count has six characters in
    // both revisions, so changing the mode would not make room for it.
    const std::string hint = "note: \"-C 2\" writes eight-character size fields (at most 99999999)\n";
    auto tooLarge = [](const std::string& field, const std::string& number, int width) {
        return "error: the " + field + " " + number + " does not fit its " + std::to_string(width) +
               "-character header field (at most " + (width == 6 ? "999999" : "99999999") + ")\n";
    };
    struct Case {
        int compress;
        int64_t cyan, magenta, yellow;
        int32_t rows;
        std::string console;  // empty: the patch succeeds
    };
    // Three sizes of 40000000 overflow six characters each, and their total of 120000256 overflows
    // eight, so four errors come in one report with the total first. In mode 2 the total 99999000
    // + 10 + 10 + 256 = 99999276 still fits.
    const Case cases[] = {
        {1, 999999, 10, 10, 3, ""},
        {1, 10, 1000000, 10, 3, tooLarge("magenta stream size", "1000000", 6) + hint},
        {1, 10, 10, 10, 1000000, tooLarge("row count", "1000000", 6)},
        {1, 40000000, 40000000, 40000000, 3,
         tooLarge("total file size", "120000256", 8) + tooLarge("cyan stream size", "40000000", 6) +
             tooLarge("magenta stream size", "40000000", 6) + tooLarge("yellow stream size", "40000000", 6) + hint},
        {2, 99999000, 10, 10, 3, ""},
        {2, 10, 10, 100000000, 3,
         tooLarge("total file size", "100000276", 8) + tooLarge("yellow stream size", "100000000", 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "sizes " << c.cyan << " " << c.magenta << " " << c.yellow);
        HeaderFile file(c.compress, false);
        EXPECT_EQ(file.patch(c.cyan, c.magenta, c.yellow, c.rows, 16), c.console);
        EXPECT_EQ(file.status.code, c.console.empty() ? DotFileCode::kOk : DotFileCode::kFieldOverflow);
        // A refused patch leaves every placeholder in place.
        const std::string header = file.text();
        ASSERT_EQ(header.size(), 256u);
        // Bytes 44 to 51 hold the total. The accepted cases have totals of 1000275 and 99999276,
        // neither of which reads like the placeholder, so finding the placeholder there means that
        // no patch took place.
        EXPECT_EQ(header.substr(44, 8) == "9999999,", !c.console.empty());
    }
}

}  // namespace
}  // namespace dotplan::test
