/*
 * Passes the command line to runDotview, whose status becomes the exit code.
 */
#include "dot_view.h"

int main(int argc, char** argv) {
    return dotplan::runDotview(argc, argv);
}
