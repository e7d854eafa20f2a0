#include "driver/entry.h"

int main(int argc, char** argv) { return run_dat2bmp(argc, argv); }
