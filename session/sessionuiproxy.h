// SPDX-License-Identifier: MIT
#pragma once

#include "ostrel_export.h"

class TlsFaultReport;

namespace Ostrel {

/// Implemented by the application to decide about TLS handshakes that reported errors (an untrusted
/// or mismatched certificate, for instance). Called in the session's thread; the connection waits,
/// without blocking the session's event loop, until the answer.
///
/// Given to the session with Session::setUiProxy(). The proxy may take its time (show a dialog and
/// run a local event loop): the session and its jobs may even be destroyed meanwhile, and the answer
/// is then dropped.
class OSTREL_EXPORT SessionUiProxy
{
public:
    virtual ~SessionUiProxy();

    /// True to go on with the connection despite the faults, false to drop it.
    virtual bool ignoreTlsFaults(const TlsFaultReport &report) = 0;
};

} // namespace Ostrel
