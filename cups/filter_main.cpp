/*
 * Hands the arguments to runFilter and exits with its status.
 */
#include "raster_filter.h"

int main(int argc, char** argv) { return dotplan::cups::runFilter(argc, argv); }
