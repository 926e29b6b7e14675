// dotview: checks every byte of a dot file with the library's checker and
// can draw a PNG preview of the label it would print.
#pragma once

#include <cstdint>
#include <string>

#include "dotfile/dot_check.h"

namespace dotplan {

// Writes the preview of a checked file as a PNG (8-bit palette of RGB
// colours). Returns 1 on success, 0 with a reason in `problem`.
int writePreviewPng(const char* path, const uint8_t* bytes, const DotFileSummary& summary,
                    std::string& problem);

// The command: dotview FILE [-o PREVIEW.png]. Returns the exit status.
int runDotview(int argc, char** argv);

}  // namespace dotplan
