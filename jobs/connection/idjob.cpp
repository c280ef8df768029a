// SPDX-License-Identifier: MIT
#include "idjob.h"

#include "job/job_p.h"
#include "job/lingo_p.h"
#include "session/session_p.h"
#include "values/imapwire_p.h"

#include <QMap>

namespace Ostrel {

// Turns a set of identification fields into one ID command. setField() fills a map, and doStart()
// quotes its entries into a parenthesised list, sends the command and keeps its tag. The map is
// read only at the start, so a field set later is not sent. One entry that cannot be quoted ends
// the job with an error before anything goes out.
class IdJobPrivate : public JobPrivate
{
public:
    explicit IdJobPrivate(Session *session)
        : JobPrivate(session, lingo("Id"))
    {}

    // Sorted by name in byte order, which is the order they are sent in.
    QMap<QByteArray, QByteArray> fields;
};

IdJob::IdJob(Session *session)
    : Job(*new IdJobPrivate(session))
{}

IdJob::~IdJob() = default;

void IdJob::setField(const QByteArray &name, const QByteArray &value)
{
    Q_D(IdJob);
    d->fields.insert(name, value);
}

void IdJob::doStart()
{
    Q_D(IdJob);
    QByteArray command = "ID ";
    if (d->fields.isEmpty()) {
        command += "()";
    } else {
        QByteArrayList pairs;
        for (auto it = d->fields.cbegin(); it != d->fields.cend(); ++it) {
            bool nameSendable = false;
            bool valueSendable = false;
            const QByteArray name = Wire::quoted(it.key(), &nameSendable);
            const QByteArray value = Wire::quoted(it.value(), &valueSendable);
            // The return leaves before sendCommand(), so no partial list is sent. The error text
            // repeats the field name only when the name itself could be quoted.
            if (!nameSendable || !valueSendable) {
                setError(UserDefinedError);
                setErrorText(nameSendable
                                 ? lingo("%1 failed: the value of the identification field \"%2\" holds a "
                                         "line break or a NUL byte and cannot be sent.",
                                         d->name, it.key())
                                 : lingo("%1 failed: an identification field name holds a line break or a "
                                         "NUL byte and cannot be sent.",
                                         d->name));
                emitResult();
                return;
            }
            pairs << name + ' ' + value;
        }
        // With name set to Mail and version set to 2, the command reads ID ("name" "Mail"
        // "version" "2").
        command += '(' + pairs.join(' ') + ')';
    }
    // The whole text is the command: ID takes no further arguments.
    d->tags << d->sessionPrivate()->sendCommand(command);
}

} // namespace Ostrel
