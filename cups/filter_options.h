// The job options of the dotplan driver: each PPD keyword mapped to the
// conversion setting of the same meaning.
#pragma once

#include <string>

#include "dotplan/dotplan.h"

namespace dotplan::cups {

// Where a job's option values come from, first match wins: the options
// given to the filter (argument 5, "name=value name=value ..."), then the
// defaults of the queue's PPD file (the file named by $PPD; an empty name
// reads none), then the defaults dotplan.ppd ships with. DotGamma is also
// read under its former name Gamma: from the PPD of a queue added before the
// rename, and from the job when the value is Off or 1.0 to 3.0 (any other,
// such as gamma=1800, is CUPS's own image gamma and left to it).
//
// Fills `settings` (resolution 300; the page header decides it later) and
// returns true, or returns false with the reason in `error` (an option
// value the driver does not take, or a PPD file that cannot be read).
bool readJobOptions(const char* optionsArgument, const std::string& ppdPath, dotplan_settings& settings,
                    std::string& error);

}  // namespace dotplan::cups
