#pragma once
#include "base/status.h"

Status confirm_settings(void);
Status show_about_screen(const char* text); // text from the switch letter on
void show_banner(void);
