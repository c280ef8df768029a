// SPDX-License-Identifier: MIT
// Internal, not installed.
#pragma once

#include <QLoggingCategory>

// The library's one logging category, "ostrel": qCDebug for protocol events, qCWarning for
// replies that should not have come.
Q_DECLARE_LOGGING_CATEGORY(OSTREL_LOG)
