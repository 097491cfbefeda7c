#pragma once
#include "base/status.h"

// Prints the usage text; the run is then done.
Status show_usage(void);
