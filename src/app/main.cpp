#include "app/run.h"

int main(int argc, char** argv) {
    return dotplan::runDotplan(argc, argv);
}
