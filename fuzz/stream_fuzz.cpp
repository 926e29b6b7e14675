// Fuzz target: the row-by-row conversion through the public interface. The
// first bytes pick the image's size, pixel layout, stride, settings (any
// values, in range or not), thread count, the rows of each push and when
// the progress callback stops the run; the rest are the pixels. Every run
// is held to the interface's promises: a stream that ends well gives the
// bytes dotplan_convert_image gives for the same pixels, and a valid dot
// file; settings it refuses, convert_image refuses alike; a stop from the
// callback is DOTPLAN_ERR_CANCELLED with nothing written.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dotplan/dotplan.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    size_t at = 0;
    uint8_t byte() { return at < size ? data[at++] : 0; }
    int small(int range) { return byte() % range; }
    int word() { return static_cast<int16_t>(byte() | byte() << 8); }
};

struct Stop {
    long long after;  // rows done before the callback stops the run; -1 never
    static int call(void* context, long long done, long long) {
        const Stop& s = *static_cast<Stop*>(context);
        return s.after >= 0 && done >= s.after ? 1 : 0;
    }
};

struct Counted {
    size_t bytes = 0;
    static int write(void* context, const void*, size_t count) {
        static_cast<Counted*>(context)->bytes += count;
        return 0;
    }
};

}  // namespace

// A broken promise ends the run with the line that states it.
#define require(ok)                                                          \
    do {                                                                     \
        if (!(ok)) {                                                         \
            std::fprintf(stderr, "stream_fuzz.cpp:%d: %s (%d, %d)\n", __LINE__, #ok, status, wholeStatus); \
            std::abort();                                                    \
        }                                                                    \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    const int width = in.small(70);  // 0 is refused
    const int height = in.small(80);
    const int bytesPerPixel = 2 + in.small(4);  // 2 and 5 are refused
    const int dotsAcross = in.small(4) == 0 ? 1 : 0;
    const size_t padding = static_cast<size_t>(in.small(9));
    const bool shortStride = in.small(16) == 0;

    dotplan_settings s;
    dotplan_settings_init(&s, sizeof s);
    const int flags = in.byte();
    s.resolution = flags & 1 ? 600 : 300;
    s.compression = 1 + (flags >> 1 & 1);
    if (flags & 4) s.resolution = in.word();
    if (flags & 8) s.compression = in.small(4);
    if (flags & 16) s.trim_header_given = 1, s.trim_header = in.small(8) == 0 ? in.word() : in.small(12);
    if (flags & 32) s.trim_footer_given = 1, s.trim_footer = in.small(8) == 0 ? in.word() : in.small(12);
    if (flags & 64) s.ink_percent_given = 1, s.ink_percent = in.small(120);
    if (flags & 128) s.gamma_given = 1, s.gamma = 0.5f + static_cast<float>(in.small(64)) / 20.0f;
    const int tone = in.byte();
    if (tone & 1) s.make_black_given = 1, s.make_black = in.small(110);
    if (tone & 2) s.add_white_given = 1, s.add_white = in.small(220);
    if (tone & 4) s.quality = in.small(4);  // 1 and 2 accepted
    s.threads = in.small(10);
    Stop stop{in.small(4) == 0 ? in.small(90) : -1};
    s.progress = Stop::call;
    s.progress_context = &stop;
    // Rows per push, 0 allowed; the last of the four is at least one, so
    // that the rows keep coming.
    int chunks[4];
    for (int& c : chunks) c = in.small(12);
    chunks[3] += chunks[3] == 0 ? 1 : 0;

    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(bytesPerPixel > 0 ? bytesPerPixel : 0);
    const size_t stride = shortStride && rowBytes > 0 ? rowBytes - 1 : rowBytes + padding;
    std::vector<uint8_t> pixels(stride * static_cast<size_t>(height) + 1);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = in.at < size ? data[in.at + i % (size - in.at)] : 0;

    dotplan_result result;
    result.struct_size = sizeof result;
    dotplan_stream* stream = nullptr;
    dotplan_status status = dotplan_stream_begin(&s, width, height, bytesPerPixel, dotsAcross, &stream, &result);

    // The whole image, converted at once without the stop: with a stride
    // too short for that, the rows as the stream takes them (each one
    // `rowBytes` long from its start), laid out apart.
    dotplan_settings whole = s;
    whole.progress = nullptr;
    std::vector<uint8_t> apart;
    const uint8_t* wholePixels = pixels.data();
    size_t wholeStride = stride;
    if (shortStride) {
        apart.resize(rowBytes * static_cast<size_t>(height) + 1);
        for (int r = 0; r < height; ++r)
            std::memcpy(apart.data() + static_cast<size_t>(r) * rowBytes, pixels.data() + static_cast<size_t>(r) * stride,
                        rowBytes);
        wholePixels = apart.data();
        wholeStride = rowBytes;
    }
    const dotplan_image image{wholePixels, width, height, wholeStride, bytesPerPixel, dotsAcross};
    dotplan_output wholeOutput{};
    const dotplan_status wholeStatus = dotplan_convert_image(&whole, &image, &wholeOutput, nullptr);
    if (status != DOTPLAN_OK) {
        require(stream == nullptr);
        require(result.status == status);
        // The same refusal for the whole image.
        require(wholeStatus == status);
        dotplan_free(wholeOutput.data);
        return 0;
    }
    require(stream != nullptr);

    int pushed = 0;
    for (int i = 0; status == DOTPLAN_OK && pushed < height; ++i) {
        const int count = chunks[i % 4];
        const dotplan_status got = dotplan_stream_push(stream, pixels.data() + static_cast<size_t>(pushed) * stride,
                                                       count, stride);
        if (count > height - pushed || (count > 1 && shortStride)) {
            require(got == DOTPLAN_ERR_INVALID_ARGUMENT);
            if (shortStride && count > 1) {
                // Rows one at a time take any stride.
                status = dotplan_stream_push(stream, pixels.data() + static_cast<size_t>(pushed) * stride, 1, 0);
                if (status == DOTPLAN_OK) ++pushed;
            } else {
                const int rest = height - pushed;
                status = dotplan_stream_push(stream, pixels.data() + static_cast<size_t>(pushed) * stride, rest,
                                             shortStride ? 0 : stride);
                if (status == DOTPLAN_OK) pushed += rest;
                if (shortStride && rest > 1 && status == DOTPLAN_ERR_INVALID_ARGUMENT) break;
            }
            continue;
        }
        status = got;
        if (status == DOTPLAN_OK) pushed += count;
    }
    if (status == DOTPLAN_ERR_INVALID_ARGUMENT) {
        dotplan_stream_abort(stream);
        dotplan_free(wholeOutput.data);
        return 0;
    }
    Counted counted;
    dotplan_output output{};
    const bool toCallback = (flags ^ tone) & 1;
    if (toCallback) output.write = Counted::write, output.context = &counted;
    const dotplan_status ended = dotplan_stream_end(stream, &output, &result);
    if (status != DOTPLAN_OK) require(ended == status);
    status = ended;
    require(result.status == status);
    if (status == DOTPLAN_ERR_CANCELLED) {
        require(stop.after >= 0 && counted.bytes == 0 && output.data == nullptr);
        require(dotplan_exit_status(status) == -1);
    } else if (status == DOTPLAN_OK) {
        require(wholeStatus == DOTPLAN_OK);
        if (toCallback) {
            require(counted.bytes == wholeOutput.size);
        } else {
            require(output.size == wholeOutput.size && std::memcmp(output.data, wholeOutput.data, output.size) == 0);
            dotplan_dot_file_info info;
            require(dotplan_check_dot_file(output.data, output.size, &info, nullptr) == DOTPLAN_OK);
            require(info.rows <= height);
        }
    } else {
        require(status == wholeStatus);
    }
    dotplan_free(output.data);
    dotplan_free(wholeOutput.data);
    return 0;
}
