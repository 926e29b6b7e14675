#include <gtest/gtest.h>

#include <cstdio>

#include "app/run.h"
#include "test_support.h"

namespace dotplan::test {

RunResult runInProcess(const std::vector<std::string>& args) {
    std::vector<std::string> storage;
    storage.push_back("dotplan");
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    int status = runDotplan(static_cast<int>(storage.size()), argv.data());
    std::fflush(stdout);
    return {status, testing::internal::GetCapturedStdout()};
}

}  // namespace dotplan::test
