// The C interface: settings and their ranges, in-memory conversions against
// dotplan's own runs, conversions on several threads at once, the checker
// and the preview, and the example program built on it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dotplan/dotplan.h"
#include "test_support.h"

namespace dotplan::test {
namespace {

// A label-like image: white paper, coloured bands and a soft gradient.
RgbImage labelImage(int width, int height, int seed) {
    // The white border comes from integer division, so its width depends on the size: a 53 by 41
    // image is coloured in rows 8 to 34 and columns 6 to 47. A height of 5 to 9 leaves one white
    // row at the top, which the preview test below counts on; at a height of 4 there is none.
    RgbImage image = RgbImage::filled(width, height, 255, 255, 255);
    for (int y = height / 5; y < height - height / 6; ++y)
        for (int x = width / 8; x < width - width / 9; ++x)
            image.set(x, y, static_cast<uint8_t>((x * 7 + seed * 31) % 256), static_cast<uint8_t>((y * 5 + x) % 256),
                      static_cast<uint8_t>((x * y + seed) % 256));
    return image;
}

// The view borrows the image's pixels, so the image has to outlive it. Members not set here stay
// zero, dots_across among them: the pixels are not yet laid out at 600 across.
dotplan_image viewOf(const RgbImage& image) {
    dotplan_image view{};
    view.pixels = image.pixels.data();
    view.width = image.width;
    view.height = image.height;
    view.stride = 3 * static_cast<size_t>(image.width);
    view.bytes_per_pixel = 3;
    return view;
}

// With no write callback in output, the library hands back a buffer of its own, which is copied
// and then returned with dotplan_free. struct_size must be set before the call, since the library
// goes by it to know the result's layout. If the call leaves output null with 0 bytes, the copy is
// empty.
Bytes convertInMemory(const dotplan_settings& settings, const dotplan_image& image, dotplan_status* status = nullptr) {
    dotplan_output output{};
    dotplan_result result;
    result.struct_size = sizeof result;
    const dotplan_status s = dotplan_convert_image(&settings, &image, &output, &result);
    if (status) *status = s;
    EXPECT_EQ(result.status, s);
    Bytes bytes(output.data, output.data + output.size);
    dotplan_free(output.data);
    return bytes;
}

// The same options said twice, as the executable's arguments and as changes to freshly initialised
// settings. Both have to be changed together, because the first test compares the bytes they give.
struct OptionCase {
    std::vector<std::string> args;
    // A plain function pointer, which a lambda without captures converts to.
    void (*set)(dotplan_settings&);
};

// For -P 100 and -F 0 the given flag is set but the value stays as dotplan_settings_init left it.
// Those cases therefore also hold that initial value to the one in the arguments.
const OptionCase kOptionCases[] = {
    {{}, [](dotplan_settings&) {}},
    {{"-Q", "2", "-D", "600", "-P", "80"},
     [](dotplan_settings& s) { s.quality = 2, s.resolution = 600, s.ink_percent_given = 1, s.ink_percent = 80; }},
    {{"-D", "600", "-C", "2"}, [](dotplan_settings& s) { s.resolution = 600, s.compression = 2; }},
    {{"-H", "3", "-P", "100"},
     [](dotplan_settings& s) { s.trim_header_given = 1, s.trim_header = 3, s.ink_percent_given = 1; }},
    {{"-F", "0", "-B", "40", "-W", "15", "-G", "2.2"},
     [](dotplan_settings& s) {
         s.trim_footer_given = 1, s.make_black_given = 1, s.make_black = 40, s.add_white_given = 1;
         s.add_white = 15, s.gamma_given = 1, s.gamma = 2.2f;
     }},
};

// The executable's file is the reference. The same settings then go through the returned buffer,
// the write callback and the conversion by file name, and all three must give its bytes.
TEST(CApi, InMemoryConversionGivesDotplansBytes) {
    TempDir dir;
    const RgbImage image = labelImage(53, 41, 1);
    const std::string in = dir.file("in.tif");
    ASSERT_TRUE(writeTiff(in, image));
    for (const OptionCase& c : kOptionCases) {
        std::vector<std::string> args = c.args;
        const std::string out = dir.file("out.cmy");
        args.insert(args.end(), {"-I", in, "-O", out});
        const RunResult run = runExecutable(args);
        ASSERT_EQ(run.status, 0) << run.out;
        dotplan_settings settings;
        // Initialised anew for each case, so that no option of one case is left over in the next.
        dotplan_settings_init(&settings, sizeof settings);
        c.set(settings);
        dotplan_status status;
        const Bytes bytes = convertInMemory(settings, viewOf(image), &status);
        ASSERT_EQ(status, DOTPLAN_OK);
        EXPECT_EQ(bytes, readFileBytes(out)) << testing::PrintToString(c.args);

        // Through the write callback: the same bytes, with the sizes worked out first.
        Bytes streamed;
        dotplan_output output{};
        // A C callback can't capture, so the vector comes in through context. Pieces are appended
        // in the order they arrive, and returning 0 lets the conversion go on.
        output.write = [](void* context, const void* data, size_t count) {
            auto* to = static_cast<Bytes*>(context);
            to->insert(to->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + count);
            return 0;
        };
        output.context = &streamed;
        const dotplan_image view = viewOf(image);
        ASSERT_EQ(dotplan_convert_image(&settings, &view, &output, nullptr), DOTPLAN_OK);
        EXPECT_EQ(streamed, bytes);

        // A file by name: dotplan's bytes and its text.
        dotplan_result result;
    result.struct_size = sizeof result;
        const std::string byName = dir.file("by-name.cmy");
        ASSERT_EQ(dotplan_convert_tiff_file(&settings, in.c_str(), byName.c_str(), &result), DOTPLAN_OK);
        EXPECT_EQ(readFileBytes(byName), bytes);
        // Also after a success the message is the text the executable prints, so a change of
        // wording has to reach both.
        EXPECT_EQ(std::string(result.message), run.out);
        EXPECT_EQ(result.exit_status, 0);
    }
}

TEST(CApi, FourBytePixelsStridesAndPixelsAlreadyAcross) {
    const RgbImage image = labelImage(30, 12, 2);
    dotplan_settings settings;
    dotplan_settings_init(&settings, sizeof settings);
    const Bytes plain = convertInMemory(settings, viewOf(image));
    // Two failed conversions could both give empty bytes and compare equal, so the reference is
    // checked first.
    ASSERT_FALSE(plain.empty());

    // Four bytes a pixel, rows 10 bytes apart beyond that: the fourth byte and the gap are ignored.
    std::vector<uint8_t> wide(12 * (4 * 30 + 10), 0x5A);
    // The last pixel, (29, 11), goes from byte 3 * (11 * 30 + 29) = 1077 of the packed rows to
    // byte 11 * 130 + 4 * 29 = 1546 of 1560. Its fourth byte and the 10 bytes of the gap keep
    // 0x5A.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 30; ++x)
            std::memcpy(&wide[static_cast<size_t>(y) * 130 + 4 * static_cast<size_t>(x)],
                        &image.pixels[3 * (static_cast<size_t>(y) * 30 + static_cast<size_t>(x))], 3);
    dotplan_image four{wide.data(), 30, 12, 130, 4, 0};
    EXPECT_EQ(convertInMemory(settings, four), plain);

    // At 600 dpi, pixels laid out twice across by the caller give what
    // doubling gives.
    settings.resolution = 600;
    const Bytes doubled = convertInMemory(settings, viewOf(image));
    RgbImage across = RgbImage::filled(60, 12, 0, 0, 0);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 60; ++x) {
            // x / 2 names each source pixel twice: dots 0 and 1 both take pixel 0, dots 58 and 59
            // take pixel 29.
            const uint8_t* p = &image.pixels[3 * (static_cast<size_t>(y) * 30 + static_cast<size_t>(x / 2))];
            across.set(x, y, p[0], p[1], p[2]);
        }
    dotplan_image acrossView = viewOf(across);
    // Without this the 60 pixels would be doubled once more, to 120 dots a row.
    acrossView.dots_across = 1;
    EXPECT_EQ(convertInMemory(settings, acrossView), doubled);
    // Odd widths and 300 dpi cannot be laid out 600 across.
    acrossView.width = 59;
    dotplan_output output{};
    // The stride is still 180 bytes, enough for 59 pixels, so the odd width is the one thing wrong
    // here. The width is put back before the resolution changes, so that the second refusal rests
    // on 300 dpi alone.
    EXPECT_EQ(dotplan_convert_image(&settings, &acrossView, &output, nullptr), DOTPLAN_ERR_INVALID_ARGUMENT);
    acrossView.width = 60;
    settings.resolution = 300;
    EXPECT_EQ(dotplan_convert_image(&settings, &acrossView, &output, nullptr), DOTPLAN_ERR_INVALID_ARGUMENT);
}

// Three calls must agree on each case: the check alone, the conversion in memory and the
// conversion by file name.
TEST(CApi, ValuesOutsideTheOptionRangesAreErrors) {
    struct Case {
        const char* what;
        void (*set)(dotplan_settings&);
        dotplan_status status;
    };
    // The two cases with ink 5 show the rule for options with a given flag: the same value is out
    // of range with the flag set and ignored without it. Each failing case has a single bad value,
    // so nothing else can cause its status.
    const Case cases[] = {
        {"defaults", [](dotplan_settings&) {}, DOTPLAN_OK},
        {"resolution 400", [](dotplan_settings& s) { s.resolution = 400; }, DOTPLAN_ERR_OUT_OF_RANGE},
        {"compression 3", [](dotplan_settings& s) { s.compression = 3; }, DOTPLAN_ERR_OUT_OF_RANGE},
        {"ink 5", [](dotplan_settings& s) { s.ink_percent_given = 1, s.ink_percent = 5; }, DOTPLAN_ERR_OUT_OF_RANGE},
        {"ink 5 not given", [](dotplan_settings& s) { s.ink_percent = 5; }, DOTPLAN_OK},
        {"ink 10", [](dotplan_settings& s) { s.ink_percent_given = 1, s.ink_percent = 10; }, DOTPLAN_OK},
        {"header -1", [](dotplan_settings& s) { s.trim_header_given = 1, s.trim_header = -1; }, DOTPLAN_ERR_OUT_OF_RANGE},
        {"footer 2001", [](dotplan_settings& s) { s.trim_footer_given = 1, s.trim_footer = 2001; }, DOTPLAN_ERR_OUT_OF_RANGE},
        {"black 101", [](dotplan_settings& s) { s.make_black_given = 1, s.make_black = 101; }, DOTPLAN_ERR_OUT_OF_RANGE},
        {"white 201", [](dotplan_settings& s) { s.add_white_given = 1, s.add_white = 201; }, DOTPLAN_ERR_OUT_OF_RANGE},
        {"gamma 3.5", [](dotplan_settings& s) { s.gamma_given = 1, s.gamma = 3.5f; }, DOTPLAN_ERR_OUT_OF_RANGE},
        {"gamma 0.99", [](dotplan_settings& s) { s.gamma_given = 1, s.gamma = 0.99f; }, DOTPLAN_ERR_OUT_OF_RANGE},
        {"threads 9", [](dotplan_settings& s) { s.threads = 9; }, DOTPLAN_ERR_OUT_OF_RANGE},
    };
    const RgbImage image = labelImage(8, 4, 3);
    for (const Case& c : cases) {
        dotplan_settings settings;
        dotplan_settings_init(&settings, sizeof settings);
        c.set(settings);
        EXPECT_EQ(dotplan_settings_check(&settings, nullptr), c.status) << c.what;
        const dotplan_image view = viewOf(image);
        dotplan_output output{};
        EXPECT_EQ(dotplan_convert_image(&settings, &view, &output, nullptr), c.status) << c.what;
        dotplan_free(output.data);
        // Neither path exists, so the status tells the order of the steps. A bad setting is
        // reported before the input is opened; with good settings the failed open shows that the
        // check was passed.
        EXPECT_EQ(dotplan_convert_tiff_file(&settings, "/nonexistent/in.tif", "/nonexistent/out.cmy", nullptr),
                  c.status == DOTPLAN_OK ? DOTPLAN_ERR_INPUT_OPEN : c.status)
            << c.what;
    }
    EXPECT_STRNE(dotplan_strerror(DOTPLAN_ERR_OUT_OF_RANGE), dotplan_strerror(DOTPLAN_OK));
}

TEST(CApi, AWriteCallbackThatStopsEndsTheConversion) {
    const RgbImage image = labelImage(40, 20, 6);
    dotplan_settings settings;
    dotplan_settings_init(&settings, sizeof settings);
    // Both conversions below draw on this one budget, which is not refilled. A first piece of 256
    // bytes, say, would leave 44.
    struct Budget {
        size_t left;
        size_t calls;
    } budget{300, 0};
    dotplan_output output{};
    output.write = [](void* context, const void*, size_t count) {
        auto* b = static_cast<Budget*>(context);
        ++b->calls;
        // A piece that doesn't fit is refused whole and takes nothing from the budget. A return of
        // 1 ends the conversion.
        if (count > b->left) return 1;
        b->left -= count;
        return 0;
    };
    output.context = &budget;
    const dotplan_image view = viewOf(image);
    dotplan_result result;
    result.struct_size = sizeof result;
    EXPECT_EQ(dotplan_convert_image(&settings, &view, &output, &result), DOTPLAN_ERR_OUTPUT_WRITE);
    EXPECT_EQ(result.exit_status, -1);
    EXPECT_STREQ(result.message, "error: can't write the dot file: Input/output error\n");
    // Nothing more is handed over once a write has failed.
    const size_t calls = budget.calls;
    // Two calls or more mean that a piece was taken before the refusal, so the conversion was
    // stopped in the middle and not at its start.
    EXPECT_GE(calls, 2u);
    EXPECT_EQ(dotplan_convert_image(&settings, &view, &output, nullptr), DOTPLAN_ERR_OUTPUT_WRITE);
    // What is left of the budget is too small for the first piece of a new conversion, so exactly
    // one more call is expected. Writing on after a refusal would raise the count further.
    EXPECT_EQ(budget.calls, calls + 1);
}

TEST(CApi, RefusalsGiveDotplansTextAndStatus) {
    TempDir dir;
    const std::string missing = dir.file("missing.tif");
    dotplan_settings settings;
    dotplan_settings_init(&settings, sizeof settings);
    dotplan_result result;
    result.struct_size = sizeof result;
    EXPECT_EQ(dotplan_convert_tiff_file(&settings, missing.c_str(), dir.file("o.cmy").c_str(), &result),
              DOTPLAN_ERR_INPUT_OPEN);
    EXPECT_EQ(std::string(result.message), "File named " + missing + " cannot be opened\n");
    EXPECT_EQ(result.exit_status, 1);

    const std::string in = dir.file("in.tif");
    ASSERT_TRUE(writeTiff(in, labelImage(16, 8, 4)));
    // The folder is missing, so it is the output that can't be opened. The message names the path
    // with .tmp at its end, because that temporary file is what the conversion tries to open.
    const std::string out = dir.file("no-such-folder/o.cmy");
    EXPECT_EQ(dotplan_convert_tiff_file(&settings, in.c_str(), out.c_str(), &result), DOTPLAN_ERR_OUTPUT_OPEN);
    EXPECT_EQ(std::string(result.message), "error: can't open output file " + out + ".tmp\n");
    // The refusals differ here too: 1 for an input that can't be opened, -1 for an output.
    EXPECT_EQ(result.exit_status, -1);
    EXPECT_EQ(runExecutable({"-I", in, "-O", out}).out, result.message);
}

// Several conversions at once in one process give the bytes each gives
// alone, and so do the halftoning threads of each.
TEST(CApi, ConversionsOnSeveralThreadsGiveTheirBytesAlone) {
    constexpr int kJobs = 4;
    std::vector<RgbImage> images;
    std::vector<dotplan_settings> settings(kJobs);
    std::vector<Bytes> alone(kJobs), together(kJobs);
    for (int i = 0; i < kJobs; ++i) {
        // The sizes run from 300 by 120 to 351 by 147, and even and odd jobs differ in resolution
        // and compression. With no two jobs alike, bytes that leaked from one to another would not
        // match.
        images.push_back(labelImage(300 + 17 * i, 120 + 9 * i, i));
        dotplan_settings_init(&settings[i], sizeof settings[i]);
        settings[i].resolution = i % 2 ? 600 : 300;
        settings[i].compression = 1 + i % 2;
        settings[i].threads = 1;
        alone[i] = convertInMemory(settings[i], viewOf(images[i]));
        ASSERT_FALSE(alone[i].empty());
        // From here on the settings differ from the reference in the thread count alone, so one
        // comparison covers both the jobs running at once and the threads inside each.
        settings[i].threads = 2;
    }
    std::vector<std::thread> threads;
    // together has its full size before the threads start and each thread writes its own element,
    // so no lock is needed. i is captured by value because the loop goes on changing it. The
    // elements may be read once all threads are joined.
    for (int i = 0; i < kJobs; ++i)
        threads.emplace_back([&, i] { together[i] = convertInMemory(settings[i], viewOf(images[i])); });
    for (std::thread& t : threads) t.join();
    for (int i = 0; i < kJobs; ++i) EXPECT_EQ(together[i], alone[i]) << "job " << i;
}

TEST(CApi, CheckAndPreviewOfADotFile) {
    const RgbImage image = labelImage(20, 6, 5);
    dotplan_settings settings;
    dotplan_settings_init(&settings, sizeof settings);
    settings.resolution = 600;
    settings.compression = 2;
    const Bytes bytes = convertInMemory(settings, viewOf(image));
    dotplan_dot_file_info info;
    ASSERT_EQ(dotplan_check_dot_file(bytes.data(), bytes.size(), &info, nullptr), DOTPLAN_OK);
    EXPECT_EQ(info.revision, 2);
    EXPECT_EQ(info.horizontal_dpi, 600);
    EXPECT_EQ(info.rows, 6);
    // At 600 dpi the 20 pixels are doubled to 40 dots a row, while the preview keeps the width of
    // 20.
    EXPECT_EQ(info.dots_per_row, 40);
    EXPECT_EQ(info.preview_width, 20);
    EXPECT_EQ(info.total_size, static_cast<long long>(bytes.size()));
    // The compression is the character '2', not the number 2.
    EXPECT_EQ(info.compression, '2');

    // Exactly 6 rows of 60 bytes, 360 in all, so one byte less is already too small. The buffer
    // starts filled with 1, which is none of the three levels, so a byte the preview left
    // unwritten would fail the last check on it.
    std::vector<uint8_t> rgb(3 * 20 * 6, 1);
    EXPECT_EQ(dotplan_render_preview(bytes.data(), bytes.size(), rgb.data(), rgb.size() - 1, 60),
              DOTPLAN_ERR_BUFFER_TOO_SMALL);
    ASSERT_EQ(dotplan_render_preview(bytes.data(), bytes.size(), rgb.data(), rgb.size(), 60), DOTPLAN_OK);
    // White paper stays white; every channel is one of the three levels.
    for (int x = 0; x < 20; ++x)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(rgb[3 * static_cast<size_t>(x) + static_cast<size_t>(c)], 255) << x;
    for (uint8_t v : rgb) EXPECT_TRUE(v == 0 || v == 128 || v == 255) << int(v);

    Bytes damaged = bytes;
    damaged[3] = 'X';  // "QVFX01  "
    dotplan_dot_fault fault;
    EXPECT_EQ(dotplan_check_dot_file(damaged.data(), damaged.size(), nullptr, &fault), DOTPLAN_ERR_INVALID_DOT_FILE);
    // The damaged byte is at 3, but the magic is compared as a whole: the fault is placed at its
    // start, and all 8 characters are quoted.
    EXPECT_EQ(fault.offset, 0);
    EXPECT_STREQ(fault.expected, "magic \"QVFM01  \"");
    EXPECT_STREQ(fault.found, "\"QVFX01  \"");
}

// The example converts all its pairs at once; for uncompressed 8-bit RGB
// and RGBA files, in both byte orders and in strips, it writes dotplan's
// bytes for every option set.
TEST(ConvertInMemoryExample, WritesDotplansBytes) {
    TempDir dir;
    std::vector<std::string> inputs;
    const TiffLayout layouts[] = {{}, {true, 7, false, 1}, {false, 0, true, 1}, {true, 5, true, 1}};
    for (size_t i = 0; i < std::size(layouts); ++i) {
        inputs.push_back(dir.file("in" + std::to_string(i) + ".tif"));
        ASSERT_TRUE(writeTiff(inputs.back(), labelImage(41 + 6 * static_cast<int>(i), 33, static_cast<int>(i)), layouts[i]));
    }
    inputs.push_back(DOTPLAN_SOURCE_DIR "/examples/label.tif");
    for (const OptionCase& c : kOptionCases) {
        std::vector<std::string> args = c.args;
        // The options come first, then inputs and outputs in turn, so a single run of the example
        // gets all five pairs.
        for (size_t i = 0; i < inputs.size(); ++i) {
            args.push_back(inputs[i]);
            args.push_back(dir.file("mem" + std::to_string(i) + ".cmy"));
        }
        std::string command = CONVERT_IN_MEMORY;
        // The quotes keep a path with spaces in it as one argument in the shell.
        for (const std::string& a : args) command += " '" + a + "'";
        ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0) << command;
        for (size_t i = 0; i < inputs.size(); ++i) {
            std::vector<std::string> dotplanArgs = c.args;
            const std::string out = dir.file("dotplan" + std::to_string(i) + ".cmy");
            dotplanArgs.insert(dotplanArgs.end(), {"-I", inputs[i], "-O", out});
            ASSERT_EQ(runExecutable(dotplanArgs).status, 0);
            EXPECT_EQ(readFileBytes(dir.file("mem" + std::to_string(i) + ".cmy")), readFileBytes(out))
                << inputs[i] << " " << testing::PrintToString(c.args);
            // The row-by-row example, a scan line at a time.
            std::string streamed = STREAM_ROWS;
            // This example takes one pair a run, so it is started again for each input.
            for (const std::string& a : c.args) streamed += " '" + a + "'";
            const std::string rows = dir.file("rows" + std::to_string(i) + ".cmy");
            ASSERT_EQ(std::system((streamed + " '" + inputs[i] + "' '" + rows + "'").c_str()), 0) << streamed;
            EXPECT_EQ(readFileBytes(rows), readFileBytes(out)) << inputs[i] << " " << testing::PrintToString(c.args);
        }
    }
    // Cancelled from its progress callback: status 3 and no dot file.
    const std::string rows = dir.file("cancelled.cmy");
    const std::string cancelled = std::string(STREAM_ROWS) + " -S 1 '" + inputs.back() + "' '" + rows + "' 2>/dev/null";
    const int status = std::system(cancelled.c_str());
    // std::system returns a wait status, not the exit code. The 3 has to be taken out of it, once
    // it is known that the program exited by itself.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    EXPECT_FALSE(fileExists(rows));
}

}  // namespace
}  // namespace dotplan::test
