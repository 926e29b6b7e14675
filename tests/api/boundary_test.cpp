// The C interface's boundary: whatever the C++ inside throws (here every
// allocation that can throw, failing in turn) comes back as a status, never
// as an exception or the end of the process.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "dotplan/dotplan.h"

// These replacements let a test make the n-th allocation of the throwing
// forms fail with std::bad_alloc; -1 lets every one succeed.
namespace {
std::atomic<long> throwingAllocationsLeft{-1};

void* allocate(std::size_t n) {
    long left = throwingAllocationsLeft.load();
    while (left > 0 && !throwingAllocationsLeft.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0) throw std::bad_alloc();
    if (void* p = std::malloc(n > 0 ? n : 1)) return p;
    throw std::bad_alloc();
}
}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer's runtime allocates with its own operator new before these
// take over; what it hands out is freed here, with free.
extern "C" const char* __asan_default_options() { return "alloc_dealloc_mismatch=0"; }
#endif

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// What the calls work on, made before any allocation fails.
struct Inputs {
    std::vector<unsigned char> pixels;
    std::vector<unsigned char> file;  // the dot file of the pixels
    mutable std::vector<unsigned char> row = std::vector<unsigned char>(60);  // a preview row
};

struct Case {
    const char* what;
    dotplan_status (*call)(const Inputs& in);
};

dotplan_settings defaults() {
    dotplan_settings s;
    dotplan_settings_init(&s, sizeof s);
    s.threads = 2;
    s.debug_report = 1;
    s.trim_header_given = 1;
    return s;
}

const Case kCases[] = {
    {"convert_image",
     [](const Inputs& in) {
         const dotplan_settings s = defaults();
         const dotplan_image image{in.pixels.data(), 20, 40, 60, 3, 0};
         dotplan_output output{};
         dotplan_result result;
         result.struct_size = sizeof result;
         const dotplan_status status = dotplan_convert_image(&s, &image, &output, &result);
         dotplan_free(output.data);
         return status;
     }},
    {"stream",
     [](const Inputs& in) {
         const dotplan_settings s = defaults();
         dotplan_stream* stream = nullptr;
         dotplan_status status = dotplan_stream_begin(&s, 20, 40, 3, 0, &stream, nullptr);
         for (int y = 0; status == DOTPLAN_OK && y < 40; y += 8)
             status = dotplan_stream_push(stream, in.pixels.data() + 60 * y, 8, 60);
         if (!stream) return status;
         dotplan_output output{};
         dotplan_result result;
         result.struct_size = sizeof result;
         const dotplan_status ended = dotplan_stream_end(stream, &output, &result);
         dotplan_free(output.data);
         return status == DOTPLAN_OK ? ended : status;
     }},
    {"check and preview",
     [](const Inputs& in) {
         dotplan_preview* preview = nullptr;
         std::vector<unsigned char>& row = in.row;
         dotplan_dot_file_info info;
         dotplan_status status = dotplan_check_dot_file(in.file.data(), in.file.size(), &info, nullptr);
         if (status == DOTPLAN_OK) status = dotplan_preview_begin(in.file.data(), in.file.size(), &preview, nullptr);
         if (status == DOTPLAN_OK) status = dotplan_preview_rows(preview, 1, row.data(), row.size(), 60, nullptr);
         dotplan_preview_end(preview);
         return status;
     }},
};

TEST(Boundary, EveryFailedAllocationIsAStatus) {
    Inputs in;
    in.pixels.resize(60 * 40);
    for (size_t i = 0; i < in.pixels.size(); ++i) in.pixels[i] = static_cast<unsigned char>(i * 37 % 251);
    const dotplan_settings s = defaults();
    const dotplan_image image{in.pixels.data(), 20, 40, 60, 3, 0};
    dotplan_output output{};
    ASSERT_EQ(dotplan_convert_image(&s, &image, &output, nullptr), DOTPLAN_OK);
    in.file.assign(output.data, output.data + output.size);
    dotplan_free(output.data);
    for (const Case& c : kCases) {
        int failures = 0;
        for (long allowed = 0;; ++allowed) {
            ASSERT_LT(allowed, 100000) << c.what;
            throwingAllocationsLeft.store(allowed);
            const dotplan_status status = c.call(in);
            const long left = throwingAllocationsLeft.exchange(-1);
            if (status == DOTPLAN_OK && left != 0) break;  // no allocation failed any more
            if (status != DOTPLAN_OK) {
                ++failures;
                EXPECT_EQ(status, DOTPLAN_ERR_OUT_OF_MEMORY) << c.what << " " << allowed;
            }
        }
        EXPECT_GT(failures, 0) << c.what;
    }
}

}  // namespace
