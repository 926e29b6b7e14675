// A page's rows through the conversion library, as they arrive.
#include "page_conversion.h"

#include <memory>

namespace dotplan::printer {

namespace {

// What the conversion's text says about a refusal, on one line.
std::string refusalText(const dotplan_result& result, dotplan_status status) {
    // Joins the remaining lines in order: "note: a", "too wide", an empty line and "no data"
    // become "too wide; no data".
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
    // When no line is left, the status's own text stands in, so a refusal still has a reason.
    return text.empty() ? dotplan_strerror(status) : text;
}

// Each phrase is completed by the number of megabytes that begin puts after it, so a new one must
// read well there.
const char* boundWords(dotplan_memory_bound bound) {
    switch (bound) {
        case DOTPLAN_MEMORY_PHYSICAL: return "this machine has";
        case DOTPLAN_MEMORY_CGROUP: return "the memory limit of the server's control group (cgroup) is";
        case DOTPLAN_MEMORY_ADDRESS_SPACE: return "the server's address space limit (ulimit -v) leaves";
        case DOTPLAN_MEMORY_DATA_SIZE: return "the server's data size limit (ulimit -d) leaves";
        default: break;
    }
    return "there is";
}

}  // namespace

// The library gets `this` as its progress context, so the object must stay at the same address
// while a stream is open. Returning 1 asks for cancellation; without a check function it never
// does.
int PageConversion::progress(void* self, long long, long long) {
    const auto& page = *static_cast<const PageConversion*>(self);
    return page.cancelled_ && page.cancelled_(page.context_) ? 1 : 0;
}

std::string PageConversion::begin(const dotplan_settings& settings, const PageShape& shape, CancelCheck cancelled,
                                  void* context) {
    // Drops a stream left from an earlier page and clears its status, so one object can convert
    // page after page. A refusal below then leaves no stream open.
    abort();
    const long limit = settings.compression == 2 ? DOTPLAN_MAX_ROW_DOTS_PACKBITS : DOTPLAN_MAX_ROW_DOTS_PAIRS;
    if (shape.dotsAcross <= 0 || shape.rows <= 0) return "the page has no pixels";
    if (shape.dotsAcross > limit) {
        std::string text = std::to_string(shape.dotsAcross) + " dots across; a row holds at most " +
                           std::to_string(limit) + " dots";
        if (settings.compression != 2)
            text += " with dot-compression=pairs (" + std::to_string(DOTPLAN_MAX_ROW_DOTS_PACKBITS) + " with packbits)";
        return text;
    }
    if (shape.rows > DOTPLAN_MAX_ROWS)
        return std::to_string(shape.rows) + " rows; a dot file holds at most " + std::to_string(DOTPLAN_MAX_ROWS);

    settings_ = settings;
    // The page's resolution replaces the one in the settings. The change is made in the member
    // copy, which finish also consults for the compression.
    settings_.resolution = shape.resolution;
    settings_.progress = progress;
    settings_.progress_context = this;
    shape_ = shape;
    cancelled_ = cancelled;
    context_ = context;
    const int dotsAcross = shape.resolution == 600 ? 1 : 0;

    // Refused from the page's size, before any row is taken, when its
    // halftoning needs more than the server may take.
    unsigned long long needed = 0, available = 0;
    dotplan_memory_bound bound = DOTPLAN_MEMORY_UNBOUNDED;
    constexpr unsigned long long kMegabyte = 1024 * 1024;
    // If either query fails, this check is skipped and dotplan_stream_begin decides.
    if (dotplan_memory_needed(&settings_, shape.dotsAcross, shape.rows, dotsAcross, &needed) == DOTPLAN_OK &&
        dotplan_memory_available(&settings_, &available, &bound) == DOTPLAN_OK && needed > available)
        return "its halftoning needs about " + std::to_string((needed + kMegabyte - 1) / kMegabyte) +
               " MB of memory, " + boundWords(bound) + " " + std::to_string(available / kMegabyte) + " MB";

    auto result = std::make_unique<dotplan_result>();
    result->struct_size = sizeof *result;
    status_ = dotplan_stream_begin(&settings_, shape.dotsAcross, shape.rows, 3, dotsAcross, &stream_, result.get());
    if (status_ != DOTPLAN_OK) {
        // Without a stream, pushRow returns false and finish reports that the page was not
        // started.
        stream_ = nullptr;
        return refusalText(*result, status_);
    }
    return {};
}

// `rgb` must hold three bytes for each dot across. The first failure stays in status_, so later
// rows are turned away without reaching the library, and finish reports that failure.
bool PageConversion::pushRow(const unsigned char* rgb) {
    if (!stream_ || status_ != DOTPLAN_OK) return false;
    status_ = dotplan_stream_push(stream_, rgb, 1, static_cast<size_t>(shape_.dotsAcross) * 3);
    return status_ == DOTPLAN_OK;
}

bool PageConversion::finish(dotplan_output& output, std::string& error, bool& cancelled) {
    output = dotplan_output{};
    cancelled = false;
    if (!stream_) {
        error = "the page was not started";
        return false;
    }
    auto result = std::make_unique<dotplan_result>();
    result->struct_size = sizeof *result;
    // The stream is ended even after a failed row, and the pointer is cleared so that a later
    // abort can't touch it again.
    const dotplan_status ended = dotplan_stream_end(stream_, &output, result.get());
    stream_ = nullptr;
    // A failed row comes first, as it is the earlier cause; the status of the ending counts only
    // when all rows went through.
    const dotplan_status status = status_ != DOTPLAN_OK ? status_ : ended;
    if (status == DOTPLAN_OK) return true;
    // On failure the output is released and emptied here, so only a successful call leaves the
    // caller data to free.
    dotplan_free(output.data);
    output = dotplan_output{};
    if (status == DOTPLAN_ERR_CANCELLED) {
        // Cancelling leaves `error` untouched, so callers must look at `cancelled` before showing
        // a reason.
        cancelled = true;
        return false;
    }
    error = refusalText(*result, status);
    if (status == DOTPLAN_ERR_HEADER_FIELD && settings_.compression != 2)
        error += "; dot-compression=packbits writes a revision-2 header, whose size fields hold up to 99999999";
    return false;
}

void PageConversion::abort() {
    dotplan_stream_abort(stream_);
    stream_ = nullptr;
    status_ = DOTPLAN_OK;
}

}  // namespace dotplan::printer
