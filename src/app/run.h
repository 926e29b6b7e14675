// The run sequence: one conversion from command line to exit status.
#pragma once

namespace dotplan {

// Runs the whole tool and returns the process exit status
// (0 done, 1 input refused, -1 output not written).
int runDotplan(int argc, char** argv);

}  // namespace dotplan
