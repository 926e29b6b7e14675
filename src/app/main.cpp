/*
 * Passes the command line to runDotplan and exits with its result.
 */
#include "app/command_line.h"

int main(int argc, char** argv) {
    return dotplan::runDotplan(argc, argv);
}
