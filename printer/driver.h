// The printer application's drivers for PAPPL: dotplan_300dpi and
// dotplan_600x300dpi.
#pragma once

#include <pappl/pappl.h>

namespace dotplan::printer {

extern pappl_pr_driver_t kDrivers[];
extern const int kDriverCount;

// The MIME type of the test page's job file, and its filter (the page is
// drawn row by row into the driver).
constexpr const char* kTestPageType = "application/vnd.dotplan-test-page";
const char* testPageMimeType(const unsigned char* header, size_t size, void* data);
bool printTestPage(pappl_job_t* job, pappl_device_t* device, void* data);

// PAPPL's driver callback: fills in the driver data of a printer.
bool driverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri, const char* deviceId,
                    pappl_pr_driver_data_t* data, ipp_t** attrs, void* context);

// Called for each printer created: the three inks as its supplies.
void printerCreated(pappl_printer_t* printer, void* context);

// The driver for a printer that reports `deviceId` (a USB printer), if any.
const char* autoAddCallback(const char* deviceInfo, const char* deviceUri, const char* deviceId, void* context);

}  // namespace dotplan::printer
