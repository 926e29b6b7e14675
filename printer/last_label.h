// The last label each printer printed, kept in memory and shown on its web
// page as the picture of its dots (white paper, a cyan dot taking away red,
// magenta green, yellow blue: what dotview draws).
#pragma once

#include <pappl/pappl.h>

#include <mutex>
#include <vector>

namespace dotplan::printer {

class LastLabel {
public:
    void keep(const unsigned char* bytes, size_t size);
    std::vector<unsigned char> copy() const;

private:
    mutable std::mutex mutex_;
    std::vector<unsigned char> bytes_;
};

// The printer's LastLabel (its driver data's extension), or nullptr.
LastLabel* lastLabelOf(pappl_printer_t* printer);

// Adds the printer's "Last Label" page and its picture to the web
// interface, with a button on the printer's status page.
void addLastLabelPage(pappl_printer_t* printer);

// The picture of a dot file as a PNG, or empty.
std::vector<unsigned char> previewPng(const std::vector<unsigned char>& dotFile);

}  // namespace dotplan::printer
