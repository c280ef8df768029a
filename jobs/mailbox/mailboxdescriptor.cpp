// SPDX-License-Identifier: MIT
#include "mailboxdescriptor.h"

#include <QDebug>

namespace Ostrel {

QDebug operator<<(QDebug debug, const MailBoxDescriptor &descriptor)
{
    const QDebugStateSaver saver(debug);
    debug.nospace() << "MailBoxDescriptor(" << descriptor.name << ", " << descriptor.separator << ')';
    return debug;
}

namespace {
// The list and namespace jobs hand these out through signals and QVariant; registered when the
// library is loaded, so that queued connections and QSignalSpy know them by name.
void registerMailBoxTypes()
{
    qRegisterMetaType<MailBoxDescriptor>();
    qRegisterMetaType<QList<MailBoxDescriptor>>();
    qRegisterMetaType<MailboxStatus>();
    qRegisterMetaType<QList<std::optional<MailboxStatus>>>();
    qRegisterMetaType<QList<QList<QByteArray>>>();
}
} // namespace
Q_CONSTRUCTOR_FUNCTION(registerMailBoxTypes)

} // namespace Ostrel
