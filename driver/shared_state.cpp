/*
 * Holds the one run state, whose reset also leaves count_down_on_line unchanged.
 */
#include "driver/shared_state.h"

RunState run;

void reset_run_counters() {
    run.current_palette.fill(0);
    run.picture_counter = 0;
    run.damaged_items = 0;
}
