// The last label's page and picture.
#include "last_label.h"

#include <png.h>

#include <cstring>
#include <string>

#include "dotplan/dotplan.h"

namespace dotplan::printer {

// Replaces the previous label with a copy of the bytes, so the caller's buffer need not outlive
// the call.
void LastLabel::keep(const unsigned char* bytes, size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_.assign(bytes, bytes + size);
}

// Returns a copy made while the lock is held. Callers can then check and draw it at leisure
// without holding up keep, and a label arriving meanwhile doesn't change what they read.
std::vector<unsigned char> LastLabel::copy() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
}

// The cast is unchecked, so the extension of a printer passed here must be a LastLabel or nullptr.
// The caller only borrows the pointer.
LastLabel* lastLabelOf(pappl_printer_t* printer) {
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    return static_cast<LastLabel*>(data.extension);
}

std::vector<unsigned char> previewPng(const std::vector<unsigned char>& dotFile) {
    dotplan_dot_file_info info{};
    // The file is checked before anything is allocated, because its dimensions size the buffer
    // below. A preview 800 wide with 1200 rows has a stride of 2400 bytes and takes 2,880,000
    // bytes.
    if (dotFile.empty() || dotplan_check_dot_file(dotFile.data(), dotFile.size(), &info, nullptr) != DOTPLAN_OK ||
        info.preview_width <= 0 || info.rows <= 0)
        return {};
    const size_t stride = static_cast<size_t>(info.preview_width) * 3;
    std::vector<unsigned char> rgb(stride * static_cast<size_t>(info.rows));
    if (dotplan_render_preview(dotFile.data(), dotFile.size(), rgb.data(), rgb.size(), stride) != DOTPLAN_OK) return {};
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(info.preview_width);
    image.height = static_cast<png_uint_32>(info.rows);
    image.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With no buffer, libpng only reports the size needed in `size`; the second call writes the
    // PNG into a buffer of that size.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb.data(), static_cast<png_int_32>(stride), nullptr))
        return {};
    std::vector<unsigned char> png(size);
    if (!png_image_write_to_memory(&image, png.data(), &size, 0, rgb.data(), static_cast<png_int_32>(stride), nullptr))
        return {};
    // The second call sets `size` to the bytes actually written, so anything beyond them is cut
    // off.
    png.resize(size);
    return png;
}

namespace {

// `data` is the printer given at registration. The PNG is drawn afresh for each request, and an
// empty one, whether from no label or a failed step, is answered with 404.
bool servePicture(pappl_client_t* client, void* data) {
    auto* printer = static_cast<pappl_printer_t*>(data);
    const LastLabel* last = lastLabelOf(printer);
    const std::vector<unsigned char> png = last ? previewPng(last->copy()) : std::vector<unsigned char>{};
    if (png.empty()) return papplClientRespond(client, HTTP_STATUS_NOT_FOUND, nullptr, nullptr, 0, 0);
    // The length announced here must be that of the body written next, or the client would wait
    // for missing bytes or misread extra ones.
    if (!papplClientRespond(client, HTTP_STATUS_OK, nullptr, "image/png", 0, png.size())) return false;
    return httpWrite2(papplClientGetHTTP(client), reinterpret_cast<const char*>(png.data()), png.size()) ==
           static_cast<ssize_t>(png.size());
}

bool servePage(pappl_client_t* client, void* data) {
    auto* printer = static_cast<pappl_printer_t*>(data);
    // The header answers the request (200, text/html) itself.
    papplClientHTMLPrinterHeader(client, printer, "Last Label", 0, nullptr, nullptr);
    const LastLabel* last = lastLabelOf(printer);
    const std::vector<unsigned char> bytes = last ? last->copy() : std::vector<unsigned char>{};
    dotplan_dot_file_info info{};
    char path[256];
    // Must use the same resource name as addLastLabelPage registers for the picture, since the
    // browser fetches the image from this path in a second request.
    papplPrinterGetPath(printer, "last-label.png", path, sizeof path);
    if (!bytes.empty() && dotplan_check_dot_file(bytes.data(), bytes.size(), &info, nullptr) == DOTPLAN_OK) {
        // The text is a printf format, which is why the percent sign in the style is doubled.
        papplClientHTMLPrintf(client,
                              "<div class=\"row\"><div class=\"col-12\">\n"
                              "<p>The dots of the last page printed: %lld rows of %lld dots at %d x %d dpi, %lld "
                              "bytes; cyan %lld, magenta %lld, yellow %lld dots.</p>\n"
                              "<p><img id=\"last-label\" src=\"%s\" alt=\"The dots of the last label\" "
                              "style=\"max-width: 100%%; border: thin solid #888;\"></p></div></div>\n",
                              info.rows, info.dots_per_row, info.horizontal_dpi, info.vertical_dpi, info.total_size,
                              info.dots_set[0], info.dots_set[1], info.dots_set[2], path);
    } else {
        papplClientHTMLPuts(client,
                            "<div class=\"row\"><div class=\"col-12\">\n"
                            "<p>No label printed since the server started.</p></div></div>\n");
    }
    papplClientHTMLPrinterFooter(client);
    return true;
}

}  // namespace

// Both callbacks get the printer pointer itself as their data, so the printer must stay valid for
// as long as these resources can be requested.
void addLastLabelPage(pappl_printer_t* printer) {
    pappl_system_t* system = papplPrinterGetSystem(printer);
    char path[256];
    papplPrinterGetPath(printer, "last-label", path, sizeof path);
    papplSystemAddResourceCallback(system, path, "text/html", servePage, printer);
    papplPrinterAddLink(printer, "Last Label", path, PAPPL_LOPTIONS_STATUS | PAPPL_LOPTIONS_NAVIGATION);
    papplPrinterGetPath(printer, "last-label.png", path, sizeof path);
    papplSystemAddResourceCallback(system, path, "image/png", servePicture, printer);
}

}  // namespace dotplan::printer
