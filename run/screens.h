#pragma once
#include "base/status.h"

Status confirm_settings(void);
void show_about_screen(void);
// The screen the command line asked for (run_options.screen), if any.
void show_asked_screen(void);
void show_banner(void);
