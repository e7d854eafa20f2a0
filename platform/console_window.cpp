/*
 * Decides purely from facts gathered beforehand, asking the system nothing itself.
 */
#include "platform/console_window.h"

bool window_closes_with_process(const ConsoleFacts& facts) {
    return facts.processes_on_console == 1 && facts.input_is_console && facts.output_is_console &&
           facts.error_is_console;
}
