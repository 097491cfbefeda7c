// The run's one final message.
#pragma once
#include "base/status.h"

void report_status(Status status);
