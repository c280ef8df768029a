// SPDX-License-Identifier: MIT
#include "ostreldebug_p.h"

// Defines the logging category, whose debug and info output is off by default.
Q_LOGGING_CATEGORY(OSTREL_LOG, "ostrel", QtWarningMsg)
