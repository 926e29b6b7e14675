// The drivers: what each printer offers over IPP, and its raster
// callbacks, which turn every page into one dot file on the device.
#include "driver.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "job_settings.h"
#include "last_label.h"
#include "media.h"
#include "page_conversion.h"
#include "test_page.h"

namespace dotplan::printer {

// Both entries carry the same device ID, so a device's ID cannot tell the two resolutions apart.
// The order matters: autoAddCallback answers with the first entry.
pappl_pr_driver_t kDrivers[] = {
    {"dotplan_300dpi", "dotplan CMY label printer, 300 dpi", "MFG:dotplan;MDL:CMY label printer;", nullptr},
    {"dotplan_600x300dpi", "dotplan CMY label printer, 600 x 300 dpi", "MFG:dotplan;MDL:CMY label printer;", nullptr},
};
// Derived from the table, so a new entry is found by the search in driverCallback without another
// change.
const int kDriverCount = static_cast<int>(sizeof kDrivers / sizeof kDrivers[0]);

namespace {

// These bytes are all that a test page file holds. testPage writes them and testPageMimeType
// recognises them; the drawing itself is made later, in printTestPage.
constexpr const char* kTestPageHeader = "dotplan test page\n";

// Every name but the 600 dpi one gives 300. driverCallback turns unknown names away before it
// asks, so a new resolution needs a case here as well as an entry in kDrivers.
int dpiAcrossOf(const char* driverName) { return std::strcmp(driverName, "dotplan_600x300dpi") == 0 ? 600 : 300; }

// ---------------------------------------------------------------------
// Raster rows in, RGB rows out
// ---------------------------------------------------------------------

// How the rows of a page arrive and which of them make the dot file.
struct RasterLayout {
    // Grey and 8-bit black have the same size per pixel but opposite senses: 255 is white in kGrey
    // and full black in kBlack8. kBlack1 packs eight pixels into a byte.
    enum class Pixels { kRgb, kGrey, kBlack8, kBlack1 } pixels = Pixels::kRgb;
    int width = 0;         // pixels across the raster
    int height = 0;        // raster rows
    int rowStep = 1;       // 2: every second row (a 600x600 page at 600x300 dpi)
    // Measured in dots of the finished file, after rows are skipped and the width is padded, while
    // width and height above count the raster as it arrives.
    PageShape shape;
};

// Checks a page header against what the printer prints, or returns why not.
std::string layoutFor(const cups_page_header2_t& h, int dpiAcross, RasterLayout& layout) {
    using Pixels = RasterLayout::Pixels;
    const auto cs = h.cupsColorSpace;
    // toRgb reads the colours of a pixel side by side. Banded or planar data would pass the checks
    // on bits per pixel and still come out as wrong colours.
    if (h.cupsColorOrder != CUPS_ORDER_CHUNKED) return "the raster's colours are not chunky pixels";
    if ((cs == CUPS_CSPACE_SRGB || cs == CUPS_CSPACE_RGB || cs == CUPS_CSPACE_ADOBERGB) && h.cupsBitsPerPixel == 24)
        layout.pixels = Pixels::kRgb;
    else if ((cs == CUPS_CSPACE_SW || cs == CUPS_CSPACE_W) && h.cupsBitsPerPixel == 8)
        layout.pixels = Pixels::kGrey;
    else if (cs == CUPS_CSPACE_K && h.cupsBitsPerPixel == 8)
        layout.pixels = Pixels::kBlack8;
    else if (cs == CUPS_CSPACE_K && h.cupsBitsPerPixel == 1)
        layout.pixels = Pixels::kBlack1;
    else
        return "colour space " + std::to_string(cs) + " with " + std::to_string(h.cupsBitsPerPixel) +
               " bits per pixel; the printer takes 8-bit sRGB, 8-bit grey and black";
    const unsigned xdpi = h.HWResolution[0], ydpi = h.HWResolution[1];
    layout.rowStep = 1;
    // At 600 dpi across, both 600x300 and 600x600 pass; at 300 across, 300x300 alone does. A
    // 300x600 page is refused, since rows are skipped for the 600 dpi driver and no other.
    if (static_cast<int>(xdpi) != dpiAcross || (ydpi != 300 && !(dpiAcross == 600 && ydpi == 600))) {
        return "a resolution of " + std::to_string(xdpi) + "x" + std::to_string(ydpi) + " dpi; this printer prints " +
               (dpiAcross == 600 ? std::string("600x300 dpi (or 600x600 dpi, of which it prints every second row)")
                                 : std::string("300x300 dpi"));
    }
    if (ydpi == 600) layout.rowStep = 2;
    layout.width = static_cast<int>(h.cupsWidth);
    layout.height = static_cast<int>(h.cupsHeight);
    layout.shape.resolution = dpiAcross;
    // At 600 dpi the dots across are rounded up to an even number: 1201 pixels become 1202 dots,
    // and toRgb fills the extra one. At 300 dpi the width stays as it is.
    layout.shape.dotsAcross = dpiAcross == 600 ? layout.width + layout.width % 2 : layout.width;
    // Rounded up because writeLine keeps row 0 and every second row after it. Five raster rows at
    // step 2 give (5 + 1) / 2 = 3 rows: 0, 2 and 4.
    layout.shape.rows = (layout.height + layout.rowStep - 1) / layout.rowStep;
    return {};
}

// Brings each accepted pixel format to 8-bit RGB, so the page conversion has one format to deal
// with. rgb must hold dotsAcross * 3 bytes, not width * 3, because of the padding at the end;
// startPage sizes it so.
void toRgb(const RasterLayout& layout, const unsigned char* line, unsigned char* rgb) {
    using Pixels = RasterLayout::Pixels;
    const int w = layout.width;
    switch (layout.pixels) {
        case Pixels::kRgb: std::memcpy(rgb, line, static_cast<size_t>(w) * 3); break;
        case Pixels::kGrey:
            for (int x = 0; x < w; ++x) rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = line[x];
            break;
        case Pixels::kBlack8:
            // The black value counts ink and RGB counts light, so it is inverted: 255 becomes 0,
            // and 0 becomes 255.
            for (int x = 0; x < w; ++x) rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = static_cast<unsigned char>(255 - line[x]);
            break;
        case Pixels::kBlack1:
            for (int x = 0; x < w; ++x) {
                // The leftmost pixel sits in the highest bit. Pixel 10 is in byte 1, shifted right
                // by 7 - 2 = 5.
                const bool black = (line[x / 8] >> (7 - x % 8)) & 1;
                rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = black ? 0 : 255;
            }
            break;
    }
    // A page of odd width at 600 dpi gets one white pixel on its right.
    if (layout.shape.dotsAcross > w) std::memset(rgb + 3 * w, 255, static_cast<size_t>(layout.shape.dotsAcross - w) * 3);
}

// ---------------------------------------------------------------------
// A job's state
// ---------------------------------------------------------------------

struct JobState {
    dotplan_settings settings{};
    int dpiAcross = 300;
    RasterLayout layout;
    PageConversion page;
    // Sized anew by startPage for each page and reused for all of its rows, so writeLine allocates
    // nothing here.
    std::vector<unsigned char> rgb;  // one row
    // True from a successful startPage until endPage. writeLine and endPage refuse to work while
    // it is false, which keeps them off a conversion that was not begun.
    bool pageOpen = false;
};

// Null until startJob has succeeded and again after endJob, so the page callbacks check it before
// use.
JobState* stateOf(pappl_job_t* job) { return static_cast<JobState*>(papplJobGetData(job)); }

// Has the plain function and void pointer form that PageConversion::begin takes, with the job
// passed as its argument.
bool jobCancelled(void* job) { return papplJobIsCanceled(static_cast<pappl_job_t*>(job)); }

// The vendor options a job prints with: the printer's defaults, then the
// job's own.
struct VendorOptions {
    // count and options belong together: cupsAddOption may move the array and returns the new
    // count, and the destructor needs both to free it. Copying is ruled out because two owners
    // would free the same array twice.
    int count = 0;
    cups_option_t* options = nullptr;
    VendorOptions() = default;
    VendorOptions(const VendorOptions&) = delete;
    VendorOptions& operator=(const VendorOptions&) = delete;
    ~VendorOptions() { cupsFreeOptions(count, options); }
};

// cupsAddOption replaces the value of a name that is already there, so the order decides who wins.
// With a default of "packbits" and a job asking for "pairs", the list ends with "pairs" alone.
// Adding the job's options first would let the defaults override them.
void collectVendorOptions(pappl_printer_t* printer, const pappl_pr_options_t* options, VendorOptions& out) {
    pappl_pr_driver_data_t data;
    papplPrinterGetDriverData(printer, &data);
    // PAPPL returns a copy of the attributes, which is this function's to delete.
    ipp_t* attrs = papplPrinterGetDriverAttributes(printer);
    for (int i = 0; i < data.num_vendor; ++i) {
        const std::string defname = std::string(data.vendor[i]) + "-default";
        // A vendor option without a "-default" attribute is left out here and appears in the list
        // just when the job names it.
        if (ipp_attribute_t* attr = ippFindAttribute(attrs, defname.c_str(), IPP_TAG_ZERO)) {
            char value[256];
            ippAttributeString(attr, value, sizeof value);
            out.count = cupsAddOption(data.vendor[i], value, out.count, &out.options);
        }
    }
    ippDelete(attrs);
    for (int i = 0; i < options->num_vendor; ++i)
        out.count = cupsAddOption(options->vendor[i].name, options->vendor[i].value, out.count, &out.options);
}

// Records the failure in the log, in the job's message and in its reasons, and removes no earlier
// reason. It does not end the job by itself: the raster callbacks return false after calling it.
void failJob(pappl_job_t* job, pappl_jreason_t reason, const std::string& text) {
    papplLogJob(job, PAPPL_LOGLEVEL_ERROR, "%s", text.c_str());
    papplJobSetMessage(job, "%s", text.c_str());
    papplJobSetReasons(job, reason, PAPPL_JREASON_NONE);
}

// Writes a whole dot file to the device. The device buffers small writes
// and reports no error when it flushes them, so the bytes the device
// counts as written tell whether all of them went out.
bool writeDotFile(pappl_device_t* device, const unsigned char* bytes, size_t size) {
    pappl_devmetrics_t before, after;
    // Bytes still buffered from earlier writes must go out before the first count, or they would
    // be added to this file's. If the count goes from 1000 to 1500 for a file of 500 bytes, all of
    // it was written; at 1300 the file was cut short.
    papplDeviceFlush(device);
    papplDeviceGetMetrics(device, &before);
    if (papplDeviceWrite(device, bytes, size) < 0) return false;
    papplDeviceFlush(device);
    papplDeviceGetMetrics(device, &after);
    return after.write_bytes - before.write_bytes == size;
}

// ---------------------------------------------------------------------
// Raster callbacks
// ---------------------------------------------------------------------

bool startJob(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t* device) {
    pappl_printer_t* printer = papplJobGetPrinter(job);
    // The unique_ptr owns the state until the end of this function, so a refusal of the settings
    // frees it. After the release below, endJob is responsible for deleting it.
    auto state = std::make_unique<JobState>();
    state->dpiAcross = dpiAcrossOf(papplPrinterGetDriverName(printer));

    // request borrows the array of this list, so the list has to live until settingsForJob has
    // returned.
    VendorOptions vendor;
    collectVendorOptions(printer, options, vendor);
    JobRequest request;
    request.darknessConfigured = options->darkness_configured;
    request.darkness = options->print_darkness;
    request.quality = static_cast<int>(options->print_quality);
    request.numVendor = vendor.count;
    request.vendor = vendor.options;
    std::string error;
    // The settings are worked out once per job, before any page, so a bad option stops the job
    // before anything is sent to the device.
    if (!settingsForJob(request, state->settings, error)) {
        failJob(job, PAPPL_JREASON_ERRORS_DETECTED, "The job cannot be printed: " + error + ".");
        return false;
    }
    papplLogJob(job, PAPPL_LOGLEVEL_DEBUG,
                "Settings: compression %d, ink percent %d (%s), gamma %.2f (%s), make black %d (%s), add white %d (%s), "
                "trim %d/%d (%s)",
                state->settings.compression, state->settings.ink_percent, state->settings.ink_percent_given ? "on" : "off",
                static_cast<double>(state->settings.gamma), state->settings.gamma_given ? "on" : "off",
                state->settings.make_black, state->settings.make_black_given ? "on" : "off", state->settings.add_white,
                state->settings.add_white_given ? "on" : "off", state->settings.trim_header, state->settings.trim_footer,
                state->settings.trim_header_given ? "on" : "off");
    // A USB printer tells whether it has labels and is online.
    if (device && std::strncmp(papplPrinterGetDeviceURI(printer), "usb:", 4) == 0) {
        // The status is cut down to the two reasons handled here. Those reported are set and the
        // others cleared: with the media empty and the device online, MEDIA_EMPTY is added and
        // OFFLINE removed. Other reasons of the printer stay untouched.
        const pappl_preason_t reasons = papplDeviceGetStatus(device) & (PAPPL_PREASON_MEDIA_EMPTY | PAPPL_PREASON_OFFLINE);
        papplPrinterSetReasons(printer, reasons, (PAPPL_PREASON_MEDIA_EMPTY | PAPPL_PREASON_OFFLINE) & ~reasons);
    }
    // Last, when nothing can fail any more: the job now holds the sole pointer to the state.
    papplJobSetData(job, state.release());
    return true;
}

bool startPage(pappl_job_t* job, pappl_pr_options_t* options, pappl_device_t*, unsigned page) {
    JobState* state = stateOf(job);
    if (!state) return false;
    std::string refusal = layoutFor(options->header, state->dpiAcross, state->layout);
    // begin needs the shape that layoutFor fills in, so it runs after an accepted header. Both
    // answer with an empty string for yes and a reason for no, and the reason ends up in the job's
    // message.
    if (refusal.empty()) refusal = state->page.begin(state->settings, state->layout.shape, jobCancelled, job);
    if (!refusal.empty()) {
        failJob(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
                "Page " + std::to_string(page) + " cannot be printed: " + refusal + ".");
        return false;
    }
    // The size depends on the padded width that layoutFor has just set, so this cannot move to
    // startJob. Pages of one job may differ in width.
    state->rgb.assign(static_cast<size_t>(state->layout.shape.dotsAcross) * 3, 255);
    // Set after every check has passed. A refused page leaves it false, and any rows that still
    // arrive are turned away.
    state->pageOpen = true;
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Page %u: %d x %d dots at %dx300 dpi.", page, state->layout.shape.dotsAcross,
                state->layout.shape.rows, state->layout.shape.resolution);
    return true;
}

bool writeLine(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*, unsigned y, const unsigned char* line) {
    JobState* state = stateOf(job);
    if (!state || !state->pageOpen || papplJobIsCanceled(job)) return false;
    const int step = state->layout.rowStep;
    // A skipped row still answers true, because false would report a failure. With step 2, rows 0,
    // 2 and 4 are converted and rows 1 and 3 dropped; with step 1, none is.
    if (static_cast<int>(y) % step != 0) return true;
    toRgb(state->layout, line, state->rgb.data());
    return state->page.pushRow(state->rgb.data());
}

bool endPage(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t* device, unsigned page) {
    JobState* state = stateOf(job);
    if (!state || !state->pageOpen) return false;
    // Cleared before anything can fail, so that every way out below leaves the page closed and a
    // second call returns false.
    state->pageOpen = false;
    // A cancelled page is dropped whole: nothing of it reaches the device.
    if (papplJobIsCanceled(job)) {
        state->page.abort();
        papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Page %u cancelled; nothing of it was printed.", page);
        return false;
    }
    dotplan_output output{};
    std::string error;
    bool cancelled = false;
    const bool made = state->page.finish(output, error, cancelled);
    // Takes over the output whether finish succeeded or not, so each return below releases it with
    // dotplan_free. output starts zeroed, and a pointer left null is not passed to the deleter.
    std::unique_ptr<unsigned char, void (*)(void*)> bytes(output.data, dotplan_free);
    // A cancelled conversion is no error: it must not give the job an error message, so it is left
    // to the next check.
    if (!made && !cancelled) {
        failJob(job, PAPPL_JREASON_DOCUMENT_UNPRINTABLE_ERROR,
                "Page " + std::to_string(page) + " cannot be printed: " + error + ".");
        return false;
    }
    // The job may have been cancelled while finish was running. This is the last look before the
    // bytes go to the device; after it the file is sent whole.
    if (cancelled || papplJobIsCanceled(job)) {
        papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Page %u cancelled; nothing of it was printed.", page);
        return false;
    }
    pappl_printer_t* printer = papplJobGetPrinter(job);
    if (!writeDotFile(device, bytes.get(), output.size)) {
        // The reason stays on the printer after this job. It is cleared when a later page gets
        // through, or by startJob when a USB device reports that it is online.
        papplPrinterSetReasons(printer, PAPPL_PREASON_OFFLINE, PAPPL_PREASON_NONE);
        failJob(job, PAPPL_JREASON_JOB_COMPLETED_WITH_ERRORS,
                "Page " + std::to_string(page) + " could not be sent: the printer's device stopped taking data (" +
                    papplPrinterGetDeviceURI(printer) + ").");
        return false;
    }
    papplPrinterSetReasons(printer, PAPPL_PREASON_NONE, PAPPL_PREASON_OFFLINE);
    // Kept after a complete write, so a label that failed or was cancelled does not replace the
    // one before. The bytes are still owned here and are freed on return.
    if (LastLabel* last = lastLabelOf(printer)) last->keep(bytes.get(), output.size);
    papplLogJob(job, PAPPL_LOGLEVEL_INFO, "Page %u: a dot file of %lu bytes.", page, static_cast<unsigned long>(output.size));
    return true;
}

bool endJob(pappl_job_t* job, pappl_pr_options_t*, pappl_device_t*) {
    // Deleting null does nothing, so this also works without a state. Resetting the data
    // afterwards keeps stateOf from returning a freed pointer.
    delete stateOf(job);
    papplJobSetData(job, nullptr);
    return true;
}

void identify(pappl_printer_t* printer, pappl_identify_actions_t, const char* message) {
    papplLogPrinter(printer, PAPPL_LOGLEVEL_INFO, "Identify-Printer: %s", message ? message : "(no message)");
}

void setSupplies(pappl_printer_t* printer) {
    // Zeroed first, so that the fields not set in the loop have defined values when PAPPL copies
    // the array.
    pappl_supply_t supplies[3] = {};
    const struct {
        pappl_supply_color_t color;
        const char* name;
    } inks[3] = {{PAPPL_SUPPLY_COLOR_CYAN, "Cyan Ink"},
                 {PAPPL_SUPPLY_COLOR_MAGENTA, "Magenta Ink"},
                 {PAPPL_SUPPLY_COLOR_YELLOW, "Yellow Ink"}};
    for (int i = 0; i < 3; ++i) {
        supplies[i].color = inks[i].color;
        std::snprintf(supplies[i].description, sizeof supplies[i].description, "%s", inks[i].name);
        supplies[i].is_consumed = true;
        supplies[i].level = -1;  // the printer does not tell
        supplies[i].type = PAPPL_SUPPLY_TYPE_INK;
    }
    papplPrinterSetSupplies(printer, 3, supplies);
}

bool status(pappl_printer_t* printer) {
    pappl_supply_t current[PAPPL_MAX_SUPPLY];
    // Anything but three supplies means that the list is not the one setSupplies makes, so it is
    // set again. With three present nothing is written, and repeated status calls leave the list
    // alone.
    if (papplPrinterGetSupplies(printer, PAPPL_MAX_SUPPLY, current) != 3) setSupplies(printer);
    return true;
}

const char* testPage(pappl_printer_t* printer, char* buffer, size_t size) {
    // PAPPL writes the name of the new file into buffer, and that same buffer is returned on
    // success. Null tells the caller that there is no test page.
    const int fd = papplCreateTempFile(buffer, size, "testpage", "dtp");
    if (fd < 0) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "The test page's file could not be created: %s", std::strerror(errno));
        return nullptr;
    }
    const ssize_t n = write(fd, kTestPageHeader, std::strlen(kTestPageHeader));
    close(fd);
    // A short write counts as a failure as well: testPageMimeType needs the complete header to
    // recognise the file.
    if (n != static_cast<ssize_t>(std::strlen(kTestPageHeader))) {
        papplLogPrinter(printer, PAPPL_LOGLEVEL_ERROR, "The test page's file could not be written.");
        return nullptr;
    }
    return buffer;
}

// The counterpart of the allocation in driverCallback. Clearing the pointer makes a second call
// harmless, as deleting null does nothing.
void deleteDriverData(pappl_printer_t*, pappl_pr_driver_data_t* data) {
    delete static_cast<LastLabel*>(data->extension);
    data->extension = nullptr;
}

// Publishes a range as a pair of attributes, the limits under "-supported" and the fallback under
// "-default". collectVendorOptions later looks up the second by that exact suffix, so the two
// places must agree.
void addRange(ipp_t* attrs, const VendorRange& range) {
    ippAddRange(attrs, IPP_TAG_PRINTER, (std::string(range.name) + "-supported").c_str(), range.low, range.high);
    ippAddInteger(attrs, IPP_TAG_PRINTER, IPP_TAG_INTEGER, (std::string(range.name) + "-default").c_str(), range.fallback);
}

}  // namespace

bool driverCallback(pappl_system_t*, const char* driverName, const char*, const char*, pappl_pr_driver_data_t* data,
                    ipp_t** attrs, void*) {
    const pappl_pr_driver_t* driver = nullptr;
    for (int i = 0; i < kDriverCount; ++i)
        if (std::strcmp(driverName, kDrivers[i].name) == 0) driver = &kDrivers[i];
    // An unknown name is refused before anything is allocated, so there is neither a LastLabel nor
    // an attribute set to release.
    if (!driver) return false;
    const int dpiAcross = dpiAcrossOf(driverName);

    std::snprintf(data->make_and_model, sizeof data->make_and_model, "%s", driver->description);
    // The five raster callbacks work on one JobState: startJob creates it, startPage opens a page
    // in it, writeLine feeds the rows, endPage sends the result and endJob deletes the state.
    data->rstartjob_cb = startJob;
    data->rstartpage_cb = startPage;
    data->rwriteline_cb = writeLine;
    data->rendpage_cb = endPage;
    data->rendjob_cb = endJob;
    data->identify_cb = identify;
    data->status_cb = status;
    data->testpage_cb = testPage;
    // Each printer gets a LastLabel of its own, which endPage fills. The printer's driver data
    // owns it, so the delete callback below belongs with this line.
    data->extension = new LastLabel;
    data->delete_cb = deleteDriverData;

    data->ppm = 10;
    data->ppm_color = 10;
    data->kind = PAPPL_KIND_LABEL;
    data->has_supplies = true;
    data->input_face_up = true;
    data->output_face_up = true;
    // Portrait by default: IPP Everywhere has no default of 'none'; a client
    // asks for 'none' to have an image turned to fit the label.
    data->orient_default = IPP_ORIENT_PORTRAIT;
    data->color_supported = PAPPL_COLOR_MODE_AUTO | PAPPL_COLOR_MODE_COLOR | PAPPL_COLOR_MODE_MONOCHROME;
    data->color_default = PAPPL_COLOR_MODE_COLOR;
    data->content_default = PAPPL_CONTENT_AUTO;
    data->quality_default = IPP_QUALITY_NORMAL;
    data->scaling_default = PAPPL_SCALING_AUTO;
    // What clients are told they may send. layoutFor accepts more than this, black rasters among
    // them.
    data->raster_types = PAPPL_PWG_RASTER_TYPE_SRGB_8 | PAPPL_PWG_RASTER_TYPE_SGRAY_8;
    data->force_raster_type = PAPPL_PWG_RASTER_TYPE_NONE;
    data->duplex = PAPPL_DUPLEX_NONE;
    data->sides_supported = PAPPL_SIDES_ONE_SIDED;
    data->sides_default = PAPPL_SIDES_ONE_SIDED;
    data->finishings = PAPPL_FINISHINGS_NONE;
    data->identify_supported = PAPPL_IDENTIFY_ACTIONS_DISPLAY;
    data->identify_default = PAPPL_IDENTIFY_ACTIONS_DISPLAY;

    data->num_resolution = 1;
    data->x_resolution[0] = dpiAcross;
    // Rows are 300 to the inch for both drivers; just the resolution across differs. A 600x600
    // raster is accepted by layoutFor but not offered here.
    data->y_resolution[0] = 300;
    data->x_default = dpiAcross;
    data->y_default = 300;

    // Labels are printed edge to edge.
    data->borderless = true;
    data->left_right = 0;
    data->bottom_top = 0;

    // The label sizes, then the custom range. The names must outlive the
    // printer: PAPPL keeps the pointers.
    static const std::string customMin = customMinName();
    // Both maximum names exist side by side because printers of either driver can run in one
    // process. Static strings are built once and keep their address, which a local string would
    // not.
    static const std::string customMax300 = customMaxName(300);
    static const std::string customMax600 = customMaxName(600);
    data->num_media = 0;
    for (int i = 0; i < kLabelSizeCount; ++i) data->media[data->num_media++] = kLabelSizes[i].pwgName;
    data->media[data->num_media++] = customMin.c_str();
    data->media[data->num_media++] = dpiAcross == 600 ? customMax600.c_str() : customMax300.c_str();

    data->num_source = 1;
    data->source[0] = "main-roll";
    data->num_type = 2;
    data->type[0] = "labels";
    data->type[1] = "continuous";
    data->tracking_supported = PAPPL_MEDIA_TRACKING_GAP | PAPPL_MEDIA_TRACKING_CONTINUOUS;

    pappl_media_col_t& ready = data->media_ready[0];
    std::memset(&ready, 0, sizeof ready);
    // The default size must have a name that CUPS can parse, as its width and length are taken
    // straight from the result. They are in hundredths of a millimetre: 50 mm is 5000.
    const pwg_media_t* pwg = pwgMediaForPWG(kLabelSizes[kDefaultLabelSize].pwgName);
    std::snprintf(ready.size_name, sizeof ready.size_name, "%s", kLabelSizes[kDefaultLabelSize].pwgName);
    ready.size_width = pwg->width;
    ready.size_length = pwg->length;
    std::snprintf(ready.source, sizeof ready.source, "%s", data->source[0]);
    std::snprintf(ready.type, sizeof ready.type, "%s", data->type[0]);
    ready.tracking = PAPPL_MEDIA_TRACKING_GAP;
    // Copied when the entry is complete, so that the default and the loaded media start out the
    // same. A field set after this line would be missing from the default.
    data->media_default = ready;

    data->darkness_supported = kDarknessLevels;
    data->darkness_configured = kDarknessConfiguredDefault;
    data->darkness_default = 0;

    data->num_vendor = 0;
    // collectVendorOptions walks this list and looks for each name's "-default" attribute, so a
    // new option needs an entry here and its attributes below. The names are kept as pointers and
    // must outlive the printer.
    for (const char* name : {kDotCompression, kDotMakeBlack.name, kDotAddWhite.name, kDotGamma.name, kDotTrim,
                             kDotTrimTop.name, kDotTrimBottom.name})
        data->vendor[data->num_vendor++] = name;
    *attrs = ippNew();
    // IPP_CONST_TAG tells CUPS to keep the pointers instead of copying the strings, so the values
    // passed with it have to be constants that last as long as the attributes.
    static const char* const compressions[] = {"packbits", "pairs"};
    ippAddStrings(*attrs, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), "dot-compression-supported", 2, nullptr,
                  compressions);
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), "dot-compression-default", nullptr, "packbits");
    addRange(*attrs, kDotMakeBlack);
    addRange(*attrs, kDotAddWhite);
    addRange(*attrs, kDotGamma);
    ippAddBoolean(*attrs, IPP_TAG_PRINTER, "dot-trim-supported", 1);
    // Trimming is offered but off unless the printer's defaults or the job turn it on.
    ippAddBoolean(*attrs, IPP_TAG_PRINTER, "dot-trim-default", 0);
    addRange(*attrs, kDotTrimTop);
    addRange(*attrs, kDotTrimBottom);

    // Attributes IPP Everywhere clients look for that PAPPL leaves out: no
    // preferred attributes, no rendering intents but the printer's own, and
    // the overrides of the IPP Everywhere set (a label job is one page of
    // one document, so an override has nothing to change).
    ippAddBoolean(*attrs, IPP_TAG_PRINTER, "preferred-attributes-supported", 0);
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), "print-rendering-intent-default", nullptr, "auto");
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), "print-rendering-intent-supported", nullptr, "auto");
    // One-sided labels: the back of a sheet is never printed, named "normal".
    ippAddString(*attrs, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), "pwg-raster-document-sheet-back", nullptr, "normal");
    static const char* const overrides[] = {"document-number", "pages"};
    ippAddStrings(*attrs, IPP_TAG_PRINTER, IPP_CONST_TAG(IPP_TAG_KEYWORD), "overrides-supported", 2, nullptr, overrides);
    return true;
}

void printerCreated(pappl_printer_t* printer, void*) {
    // Set at creation so that the inks are known before the first status call.
    setSupplies(printer);
    addLastLabelPage(printer);
}

const char* autoAddCallback(const char*, const char*, const char* deviceId, void*) {
    // Without a device ID there is nothing to judge by, so no driver is proposed. The result is
    // either null or a name from kDrivers, which has static storage and need not be freed.
    if (!deviceId) return nullptr;
    cups_option_t* pairs = nullptr;
    const int count = papplDeviceParseID(deviceId, &pairs);
    const char* make = cupsGetOption("MFG", count, pairs);
    // Devices may spell the key either way; the short form is tried first.
    if (!make) make = cupsGetOption("MANUFACTURER", count, pairs);
    // make points into pairs, so the comparison has to be finished before the options are freed.
    // Case does not matter: "DOTPLAN" matches too.
    const bool ours = make && strcasecmp(make, "dotplan") == 0;
    cupsFreeOptions(count, pairs);
    return ours ? kDrivers[0].name : nullptr;
}

const char* testPageMimeType(const unsigned char* header, size_t size, void*) {
    const size_t n = std::strlen(kTestPageHeader);
    // The size is checked first, so that memcmp does not read past a header shorter than the text.
    return size >= n && std::memcmp(header, kTestPageHeader, n) == 0 ? kTestPageType : nullptr;
}

bool printTestPage(pappl_job_t* job, pappl_device_t* device, void*) {
    // One page, in colour. The options are created here and not passed in by PAPPL, so this
    // function also deletes them, whether the page was printed or not.
    pappl_pr_options_t* options = papplJobCreatePrintOptions(job, 1, true);
    if (!options) return false;
    papplJobSetImpressions(job, 1);
    // From here the raster callbacks are called by hand in the order a raster job needs: startJob,
    // startPage, writeLine for each row, endPage, endJob. The test page thus takes the same path
    // to the device, with the same settings and checks, as any other page.
    bool ok = startJob(job, options, device);
    if (ok) {
        // The page at the label's size, in 8-bit sRGB.
        cups_page_header2_t& h = options->header;
        // The drawing delivers three bytes per pixel, so the header has to say so whatever raster
        // type the options chose. layoutFor then picks kRgb. For a width of 600 a line has 1800
        // bytes.
        h.cupsColorSpace = CUPS_CSPACE_SRGB;
        h.cupsBitsPerColor = 8;
        h.cupsBitsPerPixel = 24;
        h.cupsBytesPerLine = h.cupsWidth * 3;
        ok = startPage(job, options, device, 1);
        if (ok) {
            const char* size = options->media.size_name;
            // The caption shows the label's own name where the size is a known one; a custom size
            // keeps its PWG name.
            for (int i = 0; i < kLabelSizeCount; ++i)
                if (std::strcmp(size, kLabelSizes[i].pwgName) == 0) size = kLabelSizes[i].label;
            const std::string caption =
                std::string(papplPrinterGetDriverName(papplJobGetPrinter(job))) + " " + size + " dotplan test page";
            const TestPage drawing(static_cast<int>(h.cupsWidth), static_cast<int>(h.cupsHeight),
                                   static_cast<int>(h.HWResolution[0]), caption);
            // As wide as the raster, without padding: toRgb adds the extra dot for an odd width in
            // its own buffer.
            std::vector<unsigned char> row(static_cast<size_t>(h.cupsWidth) * 3);
            for (unsigned y = 0; ok && y < h.cupsHeight; ++y) {
                drawing.drawRow(static_cast<int>(y), row.data());
                ok = writeLine(job, options, device, y, row.data());
            }
            // endPage stands first so that it runs even after a failed row and closes the page.
            // With the operands swapped, a false ok would skip it. The second operand keeps an
            // earlier failure from being hidden by a successful end.
            ok = endPage(job, options, device, 1) && ok;
            if (ok) papplJobSetImpressionsCompleted(job, 1);
        }
        // Runs whenever startJob succeeded, however the page ended, because the state is freed
        // here. After a failed startJob there is no state to free.
        endJob(job, options, device);
    }
    papplJobDeletePrintOptions(options);
    return ok;
}

}  // namespace dotplan::printer
