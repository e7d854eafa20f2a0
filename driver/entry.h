// The tool's entry: settles the archive and the output folder, allocates the
// working buffers, walks the archive and returns the exit status.
#pragma once

// 0 after a complete run, 1 when the run failed or the user gave no archive,
// 2 when the run completed but skipped damaged items.
int run_dat2bmp(int argc, char** argv);
