// The raster filter as a function: what rastertodotplan's main runs, and
// what the fuzz target runs again and again in one process.
#pragma once

namespace dotplan::cups {

// Runs the filter with the scheduler's arguments (argv[0], job, user,
// title, copies, options and, optionally, the raster file): dot files on
// standard output, messages on standard error. Returns the exit status.
int runFilter(int argc, char** argv);

}  // namespace dotplan::cups
