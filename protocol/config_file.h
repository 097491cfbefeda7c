/*
 * Feeds hvn.cfg to the restarted modem, echoing answers.
 */
#pragma once

/* Returns at once if hvn.cfg won't open. */
void run_config_file(void);
