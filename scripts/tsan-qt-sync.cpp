// SPDX-License-Identifier: MIT
// Preloaded into the tests of the ThreadSanitizer stage (scripts/sanitize.sh). Qt from Debian is
// not instrumented, so ThreadSanitizer cannot see that a queued signal or a posted event orders
// what the sending thread did before it against what the receiving thread does in the slot: Qt
// passes events under its own futex-based mutex. Every such hand-over would be reported as a race.
//
// Two hooks that Qt calls in every thread restore an ordering: the start of every signal emission
// (the sender's side of a queued connection) and the delivery of every event (the receiver's
// side). Both release and acquire one synchronisation point. That orders more than Qt does (any
// emission against any later delivery), so a race can hide behind unrelated traffic, but accesses
// that truly overlap are still reported. The rest of the known false positives is in tsan.supp.
//
// The library is preloaded into every process under ctest, so it depends on nothing: it finds the
// ThreadSanitizer runtime and Qt in the process and does nothing where either is missing.
#include <dlfcn.h>

namespace {

using Annotation = void (*)(void *addr);
using BeginCallback = void (*)(void *caller, int signalOrMethodIndex, void **argv);
using EndCallback = void (*)(void *caller, int signalOrMethodIndex);
using EventCallback = bool (*)(void **data);

// Qt's private signal spy interface (QSignalSpyCallbackSet in qobject_p.h); the signal members are
// set.
struct SignalSpyCallbacks
{
    BeginCallback signalBegin;
    BeginCallback slotBegin;
    EndCallback signalEnd;
    EndCallback slotEnd;
};

Annotation tsanAcquire;
Annotation tsanRelease;
char syncPoint;

void handOver()
{
    tsanRelease(&syncPoint);
    tsanAcquire(&syncPoint);
}

void signalBegin(void *, int, void **)
{
    handOver();
}

// After the arguments of a queued call have been copied into its event.
void signalEnd(void *, int)
{
    handOver();
}

bool eventNotify(void **)
{
    handOver();
    return false; // the event is delivered as usual
}

__attribute__((constructor)) void install()
{
    tsanAcquire = reinterpret_cast<Annotation>(dlsym(RTLD_DEFAULT, "__tsan_acquire"));
    tsanRelease = reinterpret_cast<Annotation>(dlsym(RTLD_DEFAULT, "__tsan_release"));
    // qt_register_signal_spy_callbacks(QSignalSpyCallbackSet *)
    auto *registerSpy = reinterpret_cast<void (*)(SignalSpyCallbacks *)>(
        dlsym(RTLD_DEFAULT, "_Z32qt_register_signal_spy_callbacksP21QSignalSpyCallbackSet"));
    // QInternal::registerCallback(QInternal::Callback, qInternalCallback)
    auto *registerCallback = reinterpret_cast<bool (*)(int, EventCallback)>(
        dlsym(RTLD_DEFAULT, "_ZN9QInternal16registerCallbackENS_8CallbackEPFbPPvE"));
    if (!tsanAcquire || !tsanRelease || !registerSpy || !registerCallback) {
        return;
    }
    static SignalSpyCallbacks callbacks{signalBegin, nullptr, signalEnd, nullptr};
    registerSpy(&callbacks);
    constexpr int EventNotifyCallback = 0; // QInternal::EventNotifyCallback
    registerCallback(EventNotifyCallback, eventNotify);
}

} // namespace
