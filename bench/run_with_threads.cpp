// A whole dotplan run with the halftoner's thread count forced:
//   dotplan_threads N [dotplan arguments...]
// N is 1 to 8, or 0 for the count dotplan picks itself. The run is the
// product's own run sequence, in this process.
#include <cstdio>
#include <cstdlib>

#include "app/command_line.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: dotplan_threads N [dotplan arguments...]\n");
        return 2;
    }
    dotplan::RunOptions options;
    options.halftoneThreads = std::atoi(argv[1]);
    argv[1] = argv[0];
    return dotplan::runDotplan(argc - 1, argv + 1, options);
}
