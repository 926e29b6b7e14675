// The row-by-row conversion, progress and cancel, the sized structs, the
// range table, the memory queries, the page-by-page job check and the
// row-by-row preview, through the C interface alone.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dotplan/dotplan.h"
#include "test_support.h"

namespace dotplan::test {
namespace {

// Pixels of `bytesPerPixel` bytes in rows `stride` bytes apart (the padding
// filled with a byte the conversion must not read), with bands of colour
// and white margins above and below.
struct Pixels {
    // stride is in bytes and includes the padding. bytes owns the rows, so an image view over them
    // is good for as long as this struct lives.
    int width, height, bytesPerPixel;
    size_t stride;
    Bytes bytes;
};

Pixels makePixels(int width, int height, int bytesPerPixel, size_t padding, int seed) {
    // For example, 40 pixels of 4 bytes with 3 bytes of padding give a stride of 163.
    Pixels p{width, height, bytesPerPixel, static_cast<size_t>(width * bytesPerPixel) + padding, {}};
    // The one extra byte keeps the vector from being empty when there are no rows, so that a case
    // of height 0 still passes a real pointer. It also means that the size is not just stride *
    // height.
    p.bytes.assign(p.stride * static_cast<size_t>(height) + 1, 0x5A);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* px = p.bytes.data() + static_cast<size_t>(y) * p.stride + static_cast<size_t>(x * bytesPerPixel);
            // The two margins are not alike. Of 12 rows, 0 and 1 are white at the top (12 / 6 = 2)
            // and 11 at the bottom (above 12 - 12 / 5 = 10). An image of one row has no white row
            // at all.
            const bool white = y < height / 6 || y > height - height / 5;
            px[0] = white ? 255 : static_cast<uint8_t>((x * 7 + seed * 31) % 256);
            px[1] = white ? 255 : static_cast<uint8_t>((y * 5 + x) % 256);
            px[2] = white ? 255 : static_cast<uint8_t>((x * y + seed) % 256);
            if (bytesPerPixel == 4) px[3] = static_cast<uint8_t>(x + y);
        }
    return p;
}

dotplan_settings defaults() {
    dotplan_settings s;
    dotplan_settings_init(&s, sizeof s);
    return s;
}

// The rest is zeroed so that a member the library didn't fill in reads as 0 and not as stray
// memory. struct_size comes after the memset, which would wipe it.
dotplan_result freshResult() {
    dotplan_result r;
    std::memset(&r, 0, sizeof r);
    r.struct_size = sizeof r;
    return r;
}

// The reference for the streamed conversions. No result struct is passed, so status is how a
// caller learns of a failure.
Bytes wholeImage(const dotplan_settings& s, const Pixels& p, int dotsAcross, dotplan_status* status = nullptr) {
    const dotplan_image image{p.bytes.data(), p.width, p.height, p.stride, p.bytesPerPixel, dotsAcross};
    dotplan_output output{};
    const dotplan_status got = dotplan_convert_image(&s, &image, &output, nullptr);
    if (status) *status = got;
    Bytes bytes(output.data, output.data + output.size);
    dotplan_free(output.data);
    return bytes;
}

// Pushes the rows in chunks of the sizes given, over and over.
Bytes streamed(const dotplan_settings& s, const Pixels& p, int dotsAcross, const std::vector<int>& chunks,
               dotplan_status* status = nullptr) {
    dotplan_stream* stream = nullptr;
    dotplan_result result = freshResult();
    dotplan_status got = dotplan_stream_begin(&s, p.width, p.height, p.bytesPerPixel, dotsAcross, &stream, &result);
    for (int y = 0, i = 0; got == DOTPLAN_OK && y < p.height; ++i) {
        // The sizes {3, 1, 7} on 60 rows go round five times, which makes 55 rows, then give 3, 1
        // and a last chunk cut from 7 to 1. A size of 100000 is cut to the whole image.
        const int count = std::min(chunks[static_cast<size_t>(i) % chunks.size()], p.height - y);
        got = dotplan_stream_push(stream, p.bytes.data() + static_cast<size_t>(y) * p.stride, count, p.stride);
        y += count;
    }
    dotplan_output output{};
    // A stream that was begun is ended even when a push failed, because the end is what frees it.
    // The first failure is kept as the status; the end's own counts when the pushes all went well.
    // After a failed begin there is no stream, and result holds what begin wrote.
    if (stream) {
        const dotplan_status ended = dotplan_stream_end(stream, &output, &result);
        if (got == DOTPLAN_OK) got = ended;
    }
    // This holds for a failed push as well, which has no result of its own: the end must report
    // that failure again.
    EXPECT_EQ(result.status, got);
    if (status) *status = got;
    Bytes bytes(output.data, output.data + output.size);
    dotplan_free(output.data);
    return bytes;
}

TEST(Stream, GivesTheBytesOfTheWholeImageWhateverTheRowsAtATime) {
    struct Case {
        const char* what;
        int width, height, bytesPerPixel;
        size_t padding;
        int dotsAcross;
        void (*set)(dotplan_settings&);
    };
    const Case cases[] = {
        {"defaults", 61, 47, 3, 0, 0, [](dotplan_settings&) {}},
        {"600 dpi, PackBits, trimmed", 53, 90, 3, 5, 0,
         [](dotplan_settings& s) { s.resolution = 600, s.compression = 2, s.trim_header_given = 1, s.trim_header = 2; }},
        {"every tone option, 4 bytes a pixel", 40, 33, 4, 3, 0,
         [](dotplan_settings& s) {
             s.ink_percent_given = 1, s.ink_percent = 70, s.make_black_given = 1, s.make_black = 20;
             s.add_white_given = 1, s.add_white = 30, s.gamma_given = 1, s.gamma = 1.8f, s.trim_footer_given = 1;
         }},
        {"pixels 600 across", 44, 25, 3, 0, 1, [](dotplan_settings& s) { s.resolution = 600; }},
        {"tall, for several threads", 120, 1400, 3, 0, 0, [](dotplan_settings& s) { s.compression = 2; }},
        {"the second method, 600 dpi", 47, 60, 3, 0, 0, [](dotplan_settings& s) { s.quality = 2, s.resolution = 600; }},
        {"no rows", 30, 0, 3, 0, 0, [](dotplan_settings&) {}},
        {"one row", 30, 1, 3, 0, 0, [](dotplan_settings&) {}},
    };
    // One row at a time, uneven chunks, and the whole image in one push.
    const std::vector<std::vector<int>> chunkings = {{1}, {3, 1, 7}, {100000}};
    for (const Case& c : cases) {
        const Pixels p = makePixels(c.width, c.height, c.bytesPerPixel, c.padding, c.width);
        // 8 is the highest count the settings accept; 9 is out of range.
        for (int threads : {1, 3, 8}) {
            dotplan_settings s = defaults();
            c.set(s);
            s.threads = threads;
            dotplan_status status;
            const Bytes whole = wholeImage(s, p, c.dotsAcross, &status);
            ASSERT_EQ(status, DOTPLAN_OK) << c.what;
            // Even the case without rows has to give a file, longer than 256 bytes. Without this
            // check two empty results would pass as equal.
            ASSERT_GT(whole.size(), 256u) << c.what;
            for (const auto& chunks : chunkings) {
                // streamed overwrites status, so the check after this one is of the streamed
                // conversion and no longer of the whole one.
                EXPECT_EQ(streamed(s, p, c.dotsAcross, chunks, &status), whole)
                    << c.what << ", " << threads << " threads, chunks from " << chunks[0];
                EXPECT_EQ(status, DOTPLAN_OK) << c.what;
            }
        }
    }
}

// What the progress callback saw.
struct Watch {
    // Taken when the Watch is made, so it has to be made on the thread that calls the library.
    std::thread::id caller = std::this_thread::get_id();
    bool otherThread = false;
    bool wentBack = false;
    // last starts below 0 so that a first report of 0 rows does not count as going back.
    long long last = -1, total = -1, calls = 0;
    long long stopAfter = -1;  // stop at the first call with more rows done than this
    static int call(void* context, long long done, long long total) {
        Watch& w = *static_cast<Watch*>(context);
        // A flag once set stays set, however many good calls follow.
        w.otherThread = w.otherThread || std::this_thread::get_id() != w.caller;
        // This has to come before last is overwritten, or done would be compared with itself.
        w.wentBack = w.wentBack || done < w.last;
        w.last = done, w.total = total, ++w.calls;
        // A stopAfter of 0 lets a report of 0 rows pass and stops at the first with 1 row or more;
        // the initial -1 never stops.
        return w.stopAfter >= 0 && done > w.stopAfter ? 1 : 0;
    }
};

struct CountingOutput {
    size_t bytes = 0;
    static int write(void* context, const void*, size_t count) {
        // Returning 0 accepts the piece. A total of 0 at the end therefore means that no bytes
        // were offered, not that some were refused.
        static_cast<CountingOutput*>(context)->bytes += count;
        return 0;
    }
};

TEST(Progress, ComesOnTheCallingThreadUpToEveryRow) {
    const Pixels p = makePixels(90, 900, 3, 0, 4);
    for (int threads : {1, 4}) {
        for (bool rowByRow : {false, true}) {
            Watch watch;
            dotplan_settings s = defaults();
            s.threads = threads;
            s.progress = Watch::call;
            // The settings hold a bare pointer to watch, so it must outlive the conversion.
            s.progress_context = &watch;
            dotplan_status status;
            const Bytes bytes = rowByRow ? streamed(s, p, 0, {5}, &status) : wholeImage(s, p, 0, &status);
            ASSERT_EQ(status, DOTPLAN_OK);
            // Taken out before the second conversion, which would otherwise add to what watch saw.
            // The comparison then shows that progress reports don't change the bytes.
            s.progress = nullptr;
            EXPECT_EQ(bytes, wholeImage(s, p, 0));
            EXPECT_FALSE(watch.otherThread);
            EXPECT_FALSE(watch.wentBack);
            // How often reports come is left open; what is held to is that the last one says 900
            // of 900.
            EXPECT_EQ(watch.last, p.height);
            EXPECT_EQ(watch.total, p.height);
        }
    }
}

TEST(Cancel, StopsTheConversionAndWritesNothing) {
    const Pixels p = makePixels(200, 2000, 3, 0, 9);
    struct Method {
        int threads, quality;
    };
    for (const Method method : {Method{1, 1}, Method{4, 1}, Method{1, 2}}) {
        for (int how = 0; how < 3; ++how) {  // the whole image, row by row, a TIFF file
            Watch watch;
            watch.stopAfter = 0;
            dotplan_settings s = defaults();
            s.threads = method.threads;
            s.quality = method.quality;
            s.compression = 2;
            s.progress = Watch::call;
            s.progress_context = &watch;
            CountingOutput counted;
            // The write callback and its context, then the data and size, which stay empty as the
            // bytes go to the callback.
            dotplan_output output{CountingOutput::write, &counted, nullptr, 0};
            dotplan_result result = freshResult();
            dotplan_status status;
            if (how == 0) {
                const dotplan_image image{p.bytes.data(), p.width, p.height, p.stride, 3, 0};
                status = dotplan_convert_image(&s, &image, &output, &result);
            } else if (how == 1) {
                dotplan_stream* stream = nullptr;
                ASSERT_EQ(dotplan_stream_begin(&s, p.width, p.height, 3, 0, &stream, nullptr), DOTPLAN_OK);
                int y = 0;
                // y also goes up after the push that is refused, so it ends as the number of
                // pushes made. Below 2000 it means that the stop came before the last row was
                // handed in. A push of one row has no distance between rows, so a stride of 0 is
                // accepted.
                for (status = DOTPLAN_OK; status == DOTPLAN_OK && y < p.height; ++y)
                    status = dotplan_stream_push(stream, p.bytes.data() + static_cast<size_t>(y) * p.stride, 1, 0);
                EXPECT_EQ(status, DOTPLAN_ERR_CANCELLED);
                EXPECT_LT(y, p.height);
                // A stopped stream takes no more rows.
                EXPECT_EQ(dotplan_stream_push(stream, p.bytes.data(), 1, 0), DOTPLAN_ERR_CANCELLED);
                // The end still has to be called on a stopped stream: it frees the stream, fills
                // in result and returns the status that stopped it.
                status = dotplan_stream_end(stream, &output, &result);
            } else {
                TempDir dir;
                const std::string tiff = dir.file("big.tif");
                RgbImage image = RgbImage::filled(p.width, p.height, 0, 0, 0);
                // filled sets the width and height, then the pixels are replaced. This works
                // because makePixels was asked for no padding, so the rows lie end to end as the
                // image expects; the one extra byte comes along after them.
                image.pixels.assign(p.bytes.begin(), p.bytes.end());
                ASSERT_TRUE(writeTiff(tiff, image));
                status = dotplan_convert_tiff_to_output(&s, tiff.c_str(), &output, &result);
            }
            EXPECT_EQ(status, DOTPLAN_ERR_CANCELLED) << how;
            EXPECT_EQ(result.status, DOTPLAN_ERR_CANCELLED);
            EXPECT_EQ(result.exit_status, -1);
            EXPECT_EQ(dotplan_exit_status(DOTPLAN_ERR_CANCELLED), -1);
            EXPECT_NE(std::string(result.message).find("stopped"), std::string::npos) << result.message;
            // Not even the start of a file may reach the callback, so a caller has no half-written
            // output to deal with.
            EXPECT_EQ(counted.bytes, 0u);
            // A last report of 2000 would mean that the conversion ran to its end in spite of the
            // stop.
            EXPECT_LT(watch.last, p.height) << how;
            EXPECT_FALSE(watch.otherThread);
        }
    }
}

TEST(Stream, AbortedHalfwayGivesEverythingBack) {
    const Pixels p = makePixels(300, 1500, 3, 0, 2);
    // Before any row, after one row and in the middle of the image. A push of 0 rows is accepted.
    for (int pushed : {0, 1, 700}) {
        dotplan_settings s = defaults();
        s.threads = 4;
        dotplan_stream* stream = nullptr;
        ASSERT_EQ(dotplan_stream_begin(&s, p.width, p.height, 3, 0, &stream, nullptr), DOTPLAN_OK);
        ASSERT_EQ(dotplan_stream_push(stream, p.bytes.data(), pushed, p.stride), DOTPLAN_OK);
        // The abort takes the place of the end: the stream is freed and must not be used or ended
        // after it. With four threads there may be work under way at this moment.
        dotplan_stream_abort(stream);
    }
    // A null stream must be accepted, so a caller can abort without asking whether begin
    // succeeded.
    dotplan_stream_abort(nullptr);
}

TEST(Stream, RefusesWhatDoesNotFit) {
    const Pixels p = makePixels(20, 10, 3, 0, 1);
    dotplan_settings s = defaults();
    // Not null on purpose, and never used as a stream: the null found below then shows that a
    // failed begin sets the pointer itself.
    dotplan_stream* stream = reinterpret_cast<dotplan_stream*>(&s);
    dotplan_result result = freshResult();
    // Settings out of range name the setting; bad sizes are refused.
    s.trim_footer_given = 1, s.trim_footer = 2001;
    EXPECT_EQ(dotplan_stream_begin(&s, 20, 10, 3, 0, &stream, &result), DOTPLAN_ERR_OUT_OF_RANGE);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(result.setting, DOTPLAN_SETTING_TRIM_FOOTER);
    // Back to good settings, so that the refusals that follow come from the arguments.
    s = defaults();
    // A width of 0 is refused, although a height of 0 is not.
    EXPECT_EQ(dotplan_stream_begin(&s, 0, 10, 3, 0, &stream, nullptr), DOTPLAN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dotplan_stream_begin(&s, 20, 10, 2, 0, &stream, nullptr), DOTPLAN_ERR_INVALID_ARGUMENT);
    // The last number says that the pixels are already laid out across, two to each pair of dots,
    // which an odd width of 21 can't be.
    EXPECT_EQ(dotplan_stream_begin(&s, 21, 10, 3, 1, &stream, nullptr), DOTPLAN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dotplan_stream_begin(nullptr, 20, 10, 3, 0, &stream, nullptr), DOTPLAN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dotplan_stream_begin(&s, 20, 10, 3, 0, nullptr, nullptr), DOTPLAN_ERR_INVALID_ARGUMENT);
    // One row over the limit gets a status of its own: the arguments are well formed, but such an
    // image can't be printed.
    EXPECT_EQ(dotplan_stream_begin(&s, 20, DOTPLAN_MAX_ROWS + 1, 3, 0, &stream, &result),
              DOTPLAN_ERR_INPUT_UNPRINTABLE);
    s.compression = 1;
    EXPECT_EQ(dotplan_stream_begin(&s, DOTPLAN_MAX_ROW_DOTS_PAIRS + 1, 2, 3, 0, &stream, &result),
              DOTPLAN_ERR_INPUT_UNPRINTABLE);

    // One open stream takes the bad pushes that follow. They must leave it usable, since 9 good
    // rows are still to be accepted after them.
    ASSERT_EQ(dotplan_stream_begin(&s, 20, 10, 3, 0, &stream, nullptr), DOTPLAN_OK);
    EXPECT_EQ(dotplan_stream_push(stream, nullptr, 1, p.stride), DOTPLAN_ERR_INVALID_ARGUMENT);
    // A row is 60 bytes, so with a stride of 59 the second row would overlap the first.
    EXPECT_EQ(dotplan_stream_push(stream, p.bytes.data(), 2, p.stride - 1), DOTPLAN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dotplan_stream_push(stream, p.bytes.data(), -1, p.stride), DOTPLAN_ERR_INVALID_ARGUMENT);
    // One row more than the 10 announced at the start.
    EXPECT_EQ(dotplan_stream_push(stream, p.bytes.data(), 11, p.stride), DOTPLAN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dotplan_stream_push(nullptr, p.bytes.data(), 1, p.stride), DOTPLAN_ERR_INVALID_ARGUMENT);
    ASSERT_EQ(dotplan_stream_push(stream, p.bytes.data(), 9, p.stride), DOTPLAN_OK);
    // Ended a row short: nothing written, the stream freed all the same.
    CountingOutput counted;
    dotplan_output output{CountingOutput::write, &counted, nullptr, 0};
    // The pointer is dead after this call although the call fails, so the stream is not aborted as
    // well.
    EXPECT_EQ(dotplan_stream_end(stream, &output, nullptr), DOTPLAN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(counted.bytes, 0u);
    EXPECT_EQ(dotplan_stream_end(nullptr, &output, nullptr), DOTPLAN_ERR_INVALID_ARGUMENT);
}

TEST(Settings, SizedStructsOfASizeRefusedAreNotTouched) {
    // A layout older than this major version's first, or larger than this
    // library's (a caller built against a newer one): init writes nothing,
    // every call refuses it.
    const size_t first = offsetof(dotplan_settings, progress_context) + sizeof(void*);
    // first is where the oldest accepted layout ends, just after progress_context. The sizes tried
    // are one byte less than that, 8 more than the present struct, and 0.
    for (size_t size : {first - 1, sizeof(dotplan_settings) + 8, size_t{0}}) {
        // The union lets the test look at the settings' memory byte by byte, padding included.
        union {
            dotplan_settings s;
            unsigned char raw[sizeof(dotplan_settings)];
        } u;
        std::memset(u.raw, 0xEE, sizeof u.raw);
        dotplan_settings_init(&u.s, size);
        for (size_t i = 0; i < sizeof u.raw; ++i) ASSERT_EQ(u.raw[i], 0xEE) << size << " " << i;
        // Every member is good here but struct_size, so the refusal can come from nothing else.
        u.s = defaults();
        u.s.struct_size = size;
        EXPECT_EQ(dotplan_settings_check(&u.s, nullptr), DOTPLAN_ERR_INVALID_ARGUMENT) << size;
        unsigned long long bytes = 0;
        EXPECT_EQ(dotplan_memory_needed(&u.s, 10, 10, 0, &bytes), DOTPLAN_ERR_INVALID_ARGUMENT) << size;
    }
    dotplan_settings s = defaults();
    EXPECT_EQ(s.struct_size, sizeof s);
    EXPECT_EQ(dotplan_settings_check(&s, nullptr), DOTPLAN_OK);

    // A result too small for this major version is refused before anything.
    const Pixels p = makePixels(8, 8, 3, 0, 1);
    const dotplan_image image{p.bytes.data(), 8, 8, p.stride, 3, 0};
    dotplan_output output{};
    dotplan_result result = freshResult();
    // The size ends where message begins, so this result claims to have no room for the text.
    result.struct_size = offsetof(dotplan_result, message);
    EXPECT_EQ(dotplan_convert_image(&s, &image, &output, &result), DOTPLAN_ERR_INVALID_ARGUMENT);
    // Refused before any work was done: no buffer was made, so there is none to free.
    EXPECT_EQ(output.data, nullptr);
}

// A caller built against 4.0 knows no quality: its settings get the
// default method, whatever lies in memory after its struct.
TEST(Settings, ALayoutWithoutQualityGetsTheDefaultMethod) {
    const Pixels p = makePixels(37, 29, 3, 0, 5);
    dotplan_settings s = defaults();
    dotplan_status status;
    const Bytes normal = wholeImage(s, p, 0, &status);
    ASSERT_EQ(status, DOTPLAN_OK);
    s.quality = 2;
    const Bytes high = wholeImage(s, p, 0, &status);
    ASSERT_EQ(status, DOTPLAN_OK);
    // The two methods must differ on this image, or the comparison below would pass whichever of
    // them was used.
    EXPECT_NE(high, normal);
    // The struct now claims to end where quality begins, while quality still holds 2 in memory.
    // The normal bytes come out if the library goes by the size and ignores what lies beyond it.
    s.struct_size = offsetof(dotplan_settings, quality);
    EXPECT_EQ(wholeImage(s, p, 0, &status), normal);
    EXPECT_EQ(status, DOTPLAN_OK);
}

TEST(Settings, TheRangeTableIsWhatTheCheckAccepts) {
    // In the order of the setting ids, which start at 1, so id 1 is members[0].
    const char* const members[] = {"resolution",  "compression", "trim_header", "trim_footer", "ink_percent",
                                   "make_black", "add_white",  "gamma",       "threads",     "quality"};
    int id = 1;
    dotplan_range range;
    // The loop ends at the first id without a range. A setting added to the table would be id 11
    // and stop the test at the ASSERT_LE, until it has a name above and a case in the switch.
    for (; dotplan_setting_range(id, &range) == DOTPLAN_OK; ++id) {
        ASSERT_LE(id, 10);
        EXPECT_STREQ(range.name, members[id - 1]);
        // A step of 0 marks a range without steps, for which 0.01 is used: a minimum of 1 would be
        // tried at 0.99. With a step of 1, a maximum of 8 would be tried at 9.
        const double below = range.minimum - (range.step > 0 ? range.step : 0.01);
        const double above = range.maximum + (range.step > 0 ? range.step : 0.01);
        for (double value : {range.minimum, range.maximum, below, above, range.default_value}) {
            dotplan_settings s = defaults();
            // Each setting on its own, given.
            const int v = static_cast<int>(value);
            // Options with a given flag need the flag set as well. Their value is ignored without
            // it, and one outside the range would pass.
            switch (id) {
                case DOTPLAN_SETTING_RESOLUTION: s.resolution = v; break;
                case DOTPLAN_SETTING_COMPRESSION: s.compression = v; break;
                case DOTPLAN_SETTING_TRIM_HEADER: s.trim_header_given = 1, s.trim_header = v; break;
                case DOTPLAN_SETTING_TRIM_FOOTER: s.trim_footer_given = 1, s.trim_footer = v; break;
                case DOTPLAN_SETTING_INK_PERCENT: s.ink_percent_given = 1, s.ink_percent = v; break;
                case DOTPLAN_SETTING_MAKE_BLACK: s.make_black_given = 1, s.make_black = v; break;
                case DOTPLAN_SETTING_ADD_WHITE: s.add_white_given = 1, s.add_white = v; break;
                // This setting takes value and not v, which has lost the fraction.
                case DOTPLAN_SETTING_GAMMA: s.gamma_given = 1, s.gamma = static_cast<float>(value); break;
                case DOTPLAN_SETTING_THREADS: s.threads = v; break;
                case DOTPLAN_SETTING_QUALITY: s.quality = v; break;
            }
            const bool inside = value >= range.minimum && value <= range.maximum;
            // Filled beforehand with a real setting, so that DOTPLAN_SETTING_NONE after a good
            // check must have been written by the call.
            dotplan_setting which = DOTPLAN_SETTING_GAMMA;
            EXPECT_EQ(dotplan_settings_check(&s, &which), inside ? DOTPLAN_OK : DOTPLAN_ERR_OUT_OF_RANGE)
                << range.name << " " << value;
            EXPECT_EQ(which, inside ? DOTPLAN_SETTING_NONE : id) << range.name << " " << value;
        }
        if (id == DOTPLAN_SETTING_RESOLUTION) {
            // Between two accepted values.
            dotplan_settings s = defaults();
            // Half a step above the minimum is within the limits, yet refused: the resolution
            // can't be just any number between them.
            s.resolution = static_cast<int>(range.minimum + range.step / 2);
            EXPECT_EQ(dotplan_settings_check(&s, nullptr), DOTPLAN_ERR_OUT_OF_RANGE);
        }
    }
    EXPECT_EQ(id, 11);
    EXPECT_EQ(dotplan_setting_range(0, &range), DOTPLAN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dotplan_setting_range(1, nullptr), DOTPLAN_ERR_INVALID_ARGUMENT);
}

TEST(Version, TheRunningLibraryIsTheHeadersAndTheProjects) {
    EXPECT_EQ(dotplan_version(), DOTPLAN_VERSION);
    EXPECT_STREQ(dotplan_version_string(), DOTPLAN_VERSION_STRING);
    // rfind from position 0 can match at the start alone, so the header's string has to begin with
    // the project's version but may go on after it.
    EXPECT_EQ(std::string(DOTPLAN_VERSION_STRING).rfind(DOTPLAN_PROJECT_VERSION, 0), 0u) << DOTPLAN_PROJECT_VERSION;
    // The major version is what lies above the last four digits: 40000 would give 4.
    EXPECT_EQ(DOTPLAN_VERSION / 10000, DOTPLAN_VERSION_MAJOR);
}

TEST(Memory, TheCallersLimitRefusesBeforeAnythingLarge) {
    dotplan_settings s = defaults();
    unsigned long long small = 0, large = 0, doubled = 0;
    ASSERT_EQ(dotplan_memory_needed(&s, 100, 100, 0, &small), DOTPLAN_OK);
    ASSERT_EQ(dotplan_memory_needed(&s, 1000, 1000, 0, &large), DOTPLAN_OK);
    EXPECT_LT(small, large);
    s.resolution = 600;
    ASSERT_EQ(dotplan_memory_needed(&s, 1000, 1000, 0, &doubled), DOTPLAN_OK);
    EXPECT_LT(large, doubled);
    EXPECT_EQ(dotplan_memory_needed(&s, -1, 10, 0, &small), DOTPLAN_ERR_INVALID_ARGUMENT);

    s = defaults();
    // One byte less than the conversion needs. The test takes it that the machine has more than
    // this to give, so that the caller's limit is the one that binds.
    s.memory_limit = large - 1;
    unsigned long long available = 0;
    dotplan_memory_bound bound = DOTPLAN_MEMORY_UNBOUNDED;
    ASSERT_EQ(dotplan_memory_available(&s, &available, &bound), DOTPLAN_OK);
    EXPECT_EQ(available, large - 1);
    EXPECT_EQ(bound, DOTPLAN_MEMORY_CALLER);
    const Pixels p = makePixels(1000, 1000, 3, 0, 3);
    dotplan_result result = freshResult();
    const dotplan_image image{p.bytes.data(), 1000, 1000, p.stride, 3, 0};
    dotplan_output output{};
    EXPECT_EQ(dotplan_convert_image(&s, &image, &output, &result), DOTPLAN_ERR_IMAGE_TOO_LARGE);
    EXPECT_NE(std::string(result.message).find("the caller's memory limit is"), std::string::npos) << result.message;
    dotplan_stream* stream = nullptr;
    // A stream is held to the same limit at its start, before any row is pushed.
    EXPECT_EQ(dotplan_stream_begin(&s, 1000, 1000, 3, 0, &stream, &result), DOTPLAN_ERR_IMAGE_TOO_LARGE);
    EXPECT_EQ(stream, nullptr);
    // A limit equal to the need is enough, while one byte less was refused above. The figure from
    // dotplan_memory_needed is thus the one the conversion itself is held to.
    s.memory_limit = large;
    EXPECT_EQ(wholeImage(s, p, 0).empty(), false);
}

TEST(Preview, StrideAndNullAreTreatedAlike) {
    dotplan_settings s = defaults();
    const Pixels p = makePixels(30, 12, 3, 0, 5);
    const Bytes file = wholeImage(s, p, 0);
    dotplan_dot_file_info info;
    ASSERT_EQ(dotplan_check_dot_file(file.data(), file.size(), &info, nullptr), DOTPLAN_OK);
    // Less than one row of the preview, which takes 3 * 30 = 90 bytes.
    Bytes rgb(64);
    // A stride whose multiple by the rows wraps around is too small, not
    // a licence to write.
    EXPECT_EQ(dotplan_render_preview(file.data(), file.size(), rgb.data(), rgb.size(), SIZE_MAX / 4),
              DOTPLAN_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(dotplan_render_preview(file.data(), file.size(), rgb.data(), rgb.size(), SIZE_MAX / 2),
              DOTPLAN_ERR_BUFFER_TOO_SMALL);
    // NULL bytes: an empty file when the size is 0, refused otherwise.
    EXPECT_EQ(dotplan_check_dot_file(nullptr, 0, nullptr, nullptr), DOTPLAN_ERR_INVALID_DOT_FILE);
    EXPECT_EQ(dotplan_render_preview(nullptr, 0, rgb.data(), rgb.size(), 90), DOTPLAN_ERR_INVALID_DOT_FILE);
    EXPECT_EQ(dotplan_check_dot_file(nullptr, 5, nullptr, nullptr), DOTPLAN_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(dotplan_render_preview(nullptr, 5, rgb.data(), rgb.size(), 90), DOTPLAN_ERR_INVALID_ARGUMENT);
}

TEST(Jobs, ArePagesCheckedAndDrawnOneAtATime) {
    dotplan_settings s = defaults();
    const Bytes first = wholeImage(s, makePixels(30, 12, 3, 0, 5), 0);
    s.resolution = 600, s.compression = 2;
    const Bytes second = wholeImage(s, makePixels(25, 40, 3, 0, 6), 0);
    Bytes job = first;
    // A job is its pages' files one after the other with nothing between them, so the next page
    // starts where the size of this one ends.
    job.insert(job.end(), second.begin(), second.end());
    long long at = 0;
    std::vector<dotplan_dot_file_info> pages;
    while (at < static_cast<long long>(job.size())) {
        long long size = 0;
        const size_t left = job.size() - static_cast<size_t>(at);
        // At most a header's length is handed over: the size of a page can be learnt before the
        // rest of it is at hand.
        ASSERT_EQ(dotplan_job_page_size(job.data() + at, std::min<size_t>(left, DOTPLAN_DOT_HEADER_SIZE), &size, nullptr),
                  DOTPLAN_OK);
        dotplan_dot_file_info info;
        ASSERT_EQ(dotplan_check_job_page(job.data() + at, std::min<size_t>(left, static_cast<size_t>(size)), &info,
                                         nullptr),
                  DOTPLAN_OK);
        EXPECT_EQ(info.total_size, size);
        // Drawn a row at a time, the page is what the whole preview shows.
        const Bytes page(job.begin() + at, job.begin() + at + size);
        const size_t stride = 3 * static_cast<size_t>(info.preview_width);
        Bytes whole(stride * static_cast<size_t>(info.rows));
        ASSERT_EQ(dotplan_render_preview(page.data(), page.size(), whole.data(), whole.size(), stride), DOTPLAN_OK);
        dotplan_preview* preview = nullptr;
        // The preview gets all that is left of the job, so the second page is included while the
        // first is drawn. It has to stop at the end of its own page for the rows to match.
        ASSERT_EQ(dotplan_preview_begin(job.data() + at, left, &preview, nullptr), DOTPLAN_OK);
        Bytes rows;
        Bytes row(stride);
        long long drawn = 0;
        // The end shows as a successful call that drew 0 rows, so both the status and the count
        // are looked at. A failure ends the loop as well; the rows then come out short and the
        // comparison fails.
        while (dotplan_preview_rows(preview, 1, row.data(), row.size(), stride, &drawn) == DOTPLAN_OK && drawn == 1)
            rows.insert(rows.end(), row.begin(), row.end());
        dotplan_preview_end(preview);
        EXPECT_EQ(rows, whole);
        pages.push_back(info);
        at += size;
    }
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1].horizontal_dpi, 600);

    // A fault in the second page is found in it, at its offset from the
    // page's start; a header cut short is a fault of the header.
    Bytes damaged = job;
    // The exclusive or turns over all 8 bits, so the byte changes whatever it was.
    damaged[first.size() + 300] ^= 0xFF;
    dotplan_dot_fault fault;
    EXPECT_EQ(dotplan_check_job_page(damaged.data() + first.size(), second.size(), nullptr, &fault),
              DOTPLAN_ERR_INVALID_DOT_FILE);
    // The fault is placed where the part found wrong begins, which may be before the damaged byte,
    // so the offset is held to 300 at most and not to 300 exactly.
    EXPECT_LE(fault.offset, 300);
    long long size = 0;
    EXPECT_EQ(dotplan_job_page_size(job.data(), 100, &size, &fault), DOTPLAN_ERR_INVALID_DOT_FILE);
    // Here the missing place for the size is at fault, not the bytes, so the status is the one for
    // a bad argument.
    EXPECT_EQ(dotplan_job_page_size(job.data(), 256, nullptr, &fault), DOTPLAN_ERR_INVALID_ARGUMENT);
}

}  // namespace
}  // namespace dotplan::test
