/*
 * Calls the tool's entry function inside the test process with a hand-built argv, and returns its
 * status with the captured standard output.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "app/command_line.h"
#include "test_support.h"

namespace dotplan::test {

RunResult runInProcess(const std::vector<std::string>& args, int debug) {
    std::vector<std::string> storage;
    storage.push_back("dotplan");
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // Pointers are taken once storage is complete, as a later growth could leave them dangling.
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    RunOptions options;
    options.debug = debug;
    int status = runDotplan(static_cast<int>(storage.size()), argv.data(), options);
    std::fflush(stdout);
    return {status, testing::internal::GetCapturedStdout()};
}

}  // namespace dotplan::test
