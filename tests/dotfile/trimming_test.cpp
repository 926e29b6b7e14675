// Trimming of white rows and the plane output stage, seen in the finished
// dot file: which rows are written, the row count, the debug row report.
#include "dot_file_fixture.h"

namespace dotplan::test {
namespace {

// Twelve dots fill one packed byte and put four in a second, so the rows also cover a part-filled
// last byte.
constexpr int kWidth = 12;
constexpr int kRows = 10;

// The given flags keep an absent option apart from one given as 0: with neither given all 10 rows
// are written, with both given as 0 the white margins are dropped.
struct TrimOptions {
    bool headerGiven;
    int32_t header;
    bool footerGiven;
    int32_t footer;
};

class Trimming : public DotFileTest {
protected:
    // Commits the planes with the options (debug switch on) and checks the
    // console text and the whole file: row count, sizes, and that each plane
    // holds exactly rows skip to skip + count - 1.
    void write(const TrimOptions& options, const DotRows planes[3], int32_t skip, int32_t count,
               const std::string& report) {
        settings.opt_TrimHeader = {static_cast<uint8_t>(options.headerGiven), options.header};
        settings.opt_TrimFooter = {static_cast<uint8_t>(options.footerGiven), options.footer};
        settings.debug = 1;
        setPlanes(planes[0], planes[1], planes[2]);
        // Each call in a test writes to the same name, so the last call's file is what remains;
        // NoRowsLeftGivesThe286ByteFile reads it again after write returns.
        const std::string out = dir.file("out.cmy");
        std::string console;
        // A failed ASSERT here leaves write but not the calling test, so a loop over cases goes on
        // to the next one.
        ASSERT_EQ(commitTo(out, &console), 1) << console;
        EXPECT_EQ(console, "fileREv = 1\n" + report);

        const Bytes file = readFileBytes(out);
        const DotFileView view = readDotFile(file);
        ASSERT_EQ(view.error, "");
        EXPECT_EQ(headerNumber(view.header, 44, 8), static_cast<long>(file.size()));
        EXPECT_EQ(headerNumber(view.header, 66, 6), count);
        EXPECT_EQ(headerNumber(view.header, 72, 6), kWidth);
        for (int p = 0; p < 3; ++p) {
            EXPECT_EQ(headerNumber(view.header, 78 + 6 * p, 6), static_cast<long>(view.planes[p].size));
            // This must stop the check on a mismatch, because the loop below indexes the rows up
            // to count.
            ASSERT_EQ(view.planes[p].rows.size(), static_cast<size_t>(count)) << "plane " << p;
            for (int32_t r = 0; r < count; ++r)
                EXPECT_EQ(decodePairs(view.planes[p].rows[static_cast<size_t>(r)]),
                          referencePack(planes[p][static_cast<size_t>(skip + r)]))
                    << "plane " << p << " row " << r;
        }
    }
};

DotRows whitePlane() { return DotRows(kRows, whiteRow(kWidth)); }

// The heights count the white margins of the image before the options apply, so one report serves
// cases with different windows. Above equals first and below is kRows - 1 - last: rows 3 to 6 give
// 3 and 10 - 1 - 6 = 3.
std::string rowReport(int first, int last, int above, int below) {
    return "\nNonWhiteRows (First,Last) = (" + std::to_string(first) + "," + std::to_string(last) + ")" +
           "\nHeights (Hdr,Ftr)         = (" + std::to_string(above) + "," + std::to_string(below) + ")\n";
}

TEST_F(Trimming, WindowFromThePlanesThatHoldDots) {
    // Cyan dots in rows 3 and 5, magenta in row 6, yellow none: artwork rows
    // 3 to 6, three white rows above and three below.
    DotRows planes[3] = {whitePlane(), whitePlane(), whitePlane()};
    planes[0][3] = rowWithDots(kWidth, {0});
    planes[0][5] = rowWithDots(kWidth, {4, 11});
    planes[1][6] = rowWithDots(kWidth, {8});
    const std::string report = rowReport(3, 6, 3, 3);
    struct Case {
        const char* name;
        TrimOptions options;
        int32_t skip, count;
        std::string report;
    };
    // Skip is 3 less the header rows kept, and count is 4 plus the rows kept on both sides. Each
    // option is held between 0 and the margin of 3: header 5 and footer 9 both become 3, giving
    // skip 0 and count 10. When one option is given, the side without one keeps no white rows.
    const Case cases[] = {
        {"no option", {false, 0, false, 0}, 0, 10, ""},
        {"both 0", {true, 0, true, 0}, 3, 4, report},
        {"header 1 alone", {true, 1, false, 0}, 2, 5, report},
        {"footer 2 alone", {false, 0, true, 2}, 3, 6, report},
        {"counts beyond the margins", {true, 5, true, 9}, 0, 10, report},
        {"negative counts", {true, -2, true, -1}, 3, 4, report},
        {"negative header alone", {true, -5, false, 0}, 3, 4, report},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.options, planes, c.skip, c.count, c.report);
    }
    // The same artwork in the yellow plane alone gives the same window.
    DotRows yellowOnly[3] = {whitePlane(), whitePlane(), whitePlane()};
    yellowOnly[2] = planes[0];
    yellowOnly[2][6] = planes[1][6];
    write({true, 1, true, 0}, yellowOnly, 2, 5, report);
}

TEST_F(Trimming, ImageWithoutDots) {
    DotRows planes[3] = {whitePlane(), whitePlane(), whitePlane()};
    // No dots leave first and last at -1, so the heights become -1 above and 10 - 1 + 1 = 10
    // below.
    const std::string report = rowReport(-1, -1, -1, kRows);
    struct Case {
        TrimOptions options;
        int32_t count;
    };
    // Without dots the footer alone sets the count, held between 0 and kRows: 3 stays 3, 25
    // becomes 10 and -2 becomes 0. The header of 4 adds no row.
    const Case cases[] = {
        {{true, 0, true, 3}, 3},
        {{false, 0, true, 25}, kRows},
        {{true, 4, true, -2}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "footer " << c.options.footer);
        write(c.options, planes, 0, c.count, report);
    }
}

TEST_F(Trimming, NoRowsLeftGivesThe286ByteFile) {
    DotRows planes[3] = {whitePlane(), whitePlane(), whitePlane()};
    write({true, 0, true, 0}, planes, 0, 0, rowReport(-1, -1, -1, kRows));
    const Bytes file = readFileBytes(dir.file("out.cmy"));
    ASSERT_EQ(file.size(), 286u);
    const std::string header(file.begin(), file.begin() + 256);
    EXPECT_EQ(header.substr(44, 8), "0000286,");
    EXPECT_EQ(header.substr(66, 6), "00000,");
    // Plane start, compression announcement and plane end with no row record between them take 3 +
    // 3 + 4 = 10 bytes, and 256 + 3 * 10 gives the 286.
    const Bytes emptyStream = {0x1B, 0x3B, 0x41, 0x1B, 0x3B, 0x31, 0x1B, 0x3B, 0x42, 0x00};
    for (int p = 0; p < 3; ++p) {
        EXPECT_EQ(header.substr(78 + 6 * static_cast<size_t>(p), 6), "00010,");
        EXPECT_EQ(Bytes(file.begin() + 256 + 10 * p, file.begin() + 266 + 10 * p), emptyStream);
    }
}

TEST(FindNonWhiteRows, SpanOfOnePlane) {
    struct Case {
        DotRows rows;
        int32_t first, last, span;
    };
    // The span is last - first + 1 and includes white rows in between: dots in rows 1 and 3 give
    // 3. All-white and empty planes both give -1, -1 and 0.
    const Case cases[] = {
        {{whiteRow(kWidth), whiteRow(kWidth), whiteRow(kWidth), whiteRow(kWidth)}, -1, -1, 0},
        {{rowWithDots(kWidth, {0}), whiteRow(kWidth), whiteRow(kWidth), whiteRow(kWidth)}, 0, 0, 1},
        {{whiteRow(kWidth), rowWithDots(kWidth, {kWidth - 1}), whiteRow(kWidth), rowWithDots(kWidth, {3})}, 1, 3, 3},
        {{}, -1, -1, 0},
    };
    for (const Case& c : cases) {
        const TestPlanes planes(c.rows);
        EncodedPlanes coded;
        ASSERT_EQ(planes.encode(1, coded), DotFileCode::kOk);
        // No case expects 7, so the checks below show that both outputs are set even when no row
        // holds a dot.
        int32_t first = 7, last = 7;
        EXPECT_EQ(findNonWhiteRows(coded, 0, &first, &last), c.span);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(last, c.last);
    }
}

}  // namespace
}  // namespace dotplan::test
