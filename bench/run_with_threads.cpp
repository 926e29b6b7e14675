// A whole dotplan run with the halftoner's thread count forced:
//   dotplan_threads N [dotplan arguments...]
// N is 1 to 8, or 0 for the count dotplan picks itself. The run is the
// product's own run sequence, in this process. With DOTPLAN_STAGE_TIMES=1
// in the environment it also prints, to standard error, where the run's
// time went: "stage NAME MILLISECONDS" for every stage (summed over the
// threads) and for the whole run inside the process.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/command_line.h"
#include "halftone/halftone.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: dotplan_threads N [dotplan arguments...]\n");
        return 2;
    }
    dotplan::RunOptions options;
    options.halftoneThreads = std::atoi(argv[1]);
    const char* wanted = std::getenv("DOTPLAN_STAGE_TIMES");
    const bool timed = wanted != nullptr && std::strcmp(wanted, "1") == 0;
    dotplan::StageTimes times;
    if (timed) options.stageTimes = &times;
    argv[1] = argv[0];
    const int64_t start = dotplan::stageClock();
    const int status = dotplan::runDotplan(argc - 1, argv + 1, options);
    const int64_t whole = dotplan::stageClock() - start;
    if (timed) {
        static const char* const kNames[] = {"open", "read", "separate", "walk", "encode", "write", "commit"};
        for (int i = 0; i < static_cast<int>(dotplan::Stage::kCount); ++i)
            std::fprintf(stderr, "stage %s %.3f\n", kNames[i], static_cast<double>(times.nanoseconds[i].load()) / 1e6);
        std::fprintf(stderr, "stage whole %.3f\n", static_cast<double>(whole) / 1e6);
    }
    return status;
}
