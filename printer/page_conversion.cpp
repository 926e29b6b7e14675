// A page's pixels through the conversion library.
#include "page_conversion.h"

#include <cstdint>
#include <cstring>
#include <new>

#include "dotfile/dot_file.h"
#include "halftone/halftone.h"
#include "halftone/memory_limit.h"

namespace dotplan::printer {

namespace {

// What the conversion's text says about a refusal, on one line.
std::string refusalText(const dotplan_result& result) {
    std::string text;
    const std::string all = result.message;
    for (size_t start = 0; start < all.size();) {
        size_t end = all.find('\n', start);
        if (end == std::string::npos) end = all.size();
        const std::string line = all.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line.starts_with("fileREv = ") || line.starts_with("note: ")) continue;
        if (!text.empty()) text += "; ";
        text += line;
    }
    return text.empty() ? dotplan_strerror(result.status) : text;
}

}  // namespace

PageConversion::~PageConversion() = default;

std::string PageConversion::begin(const dotplan_settings& settings, const PageShape& shape) {
    abort();
    const long limit = maxRowDots(settings.compression);
    if (shape.dotsAcross <= 0 || shape.rows <= 0) return "the page has no pixels";
    if (shape.dotsAcross > limit) {
        std::string text = std::to_string(shape.dotsAcross) + " dots across; a row holds at most " +
                           std::to_string(limit) + " dots";
        if (settings.compression != kPackBitsMode)
            text += " with dot-compression=pairs (" + std::to_string(kMaxPackBitsRowWidth) + " with packbits)";
        return text;
    }
    if (shape.rows > kMaxDotFileRows)
        return std::to_string(shape.rows) + " rows; a dot file holds at most " + std::to_string(kMaxDotFileRows);

    const uint64_t stride = static_cast<uint64_t>(shape.dotsAcross) * 3;
    const uint64_t pixelBytes = stride * static_cast<uint64_t>(shape.rows);
    const uint64_t needed = pixelBytes + halftoneBytesNeeded(static_cast<uint64_t>(shape.rows),
                                                             static_cast<uint64_t>(shape.dotsAcross));
    const MemoryLimit memory = currentMemoryLimit(kHalftoneProgramBytes);
    constexpr uint64_t kMegabyte = 1024 * 1024;
    if (needed > memory.bytes)
        return "its pixels and their halftoning need about " + std::to_string((needed + kMegabyte - 1) / kMegabyte) +
               " MB of memory, " + memoryLimitWords(memory.kind) + " " + std::to_string(memory.bytes / kMegabyte) +
               " MB";
    pixels_.reset(new (std::nothrow) unsigned char[pixelBytes]);
    if (!pixels_) return "its " + std::to_string(pixelBytes / kMegabyte) + " MB of pixels do not fit in memory";
    settings_ = settings;
    settings_.resolution = shape.resolution;
    shape_ = shape;
    return {};
}

void PageConversion::pushRow(int row, const unsigned char* rgb) {
    if (!pixels_ || row < 0 || row >= shape_.rows) return;
    const size_t stride = static_cast<size_t>(shape_.dotsAcross) * 3;
    std::memcpy(pixels_.get() + static_cast<size_t>(row) * stride, rgb, stride);
}

bool PageConversion::finish(dotplan_output& output, std::string& error) {
    if (!pixels_) {
        error = "the page was not started";
        return false;
    }
    dotplan_image image{};
    image.pixels = pixels_.get();
    image.width = shape_.dotsAcross;
    image.height = shape_.rows;
    image.stride = static_cast<size_t>(shape_.dotsAcross) * 3;
    image.bytes_per_pixel = 3;
    image.dots_across = shape_.resolution == 600 ? 1 : 0;
    output = dotplan_output{};
    auto result = std::make_unique<dotplan_result>();
    const dotplan_status status = dotplan_convert_image(&settings_, &image, &output, result.get());
    pixels_.reset();
    if (status != DOTPLAN_OK) {
        error = refusalText(*result);
        if (status == DOTPLAN_ERR_HEADER_FIELD && settings_.compression != kPackBitsMode)
            error += "; dot-compression=packbits writes a revision-2 header, whose size fields hold up to 99999999";
        dotplan_free(output.data);
        output = dotplan_output{};
        return false;
    }
    return true;
}

void PageConversion::abort() { pixels_.reset(); }

}  // namespace dotplan::printer
