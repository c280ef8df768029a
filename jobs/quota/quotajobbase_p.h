// SPDX-License-Identifier: MIT
// Internal, not installed.
#pragma once

#include "job/job_p.h"
#include "quotajobbase.h"

#include <QByteArray>
#include <QMap>
#include <QPair>
#include <QString>

namespace Ostrel {

struct Response;

// Resource name in upper case -> (usage, limit).
using QuotaTable = QMap<QByteArray, QPair<qint64, qint64>>;

class QuotaJobBasePrivate : public JobPrivate
{
public:
    QuotaJobBasePrivate(Session *session, const QString &name);
    ~QuotaJobBasePrivate() override;

    // The resource list of a QUOTA reply, "(STORAGE 10 512 MESSAGE 3 100)", read in triples;
    // leftover elements are ignored. A number that is not a plain decimal of at most 63 bits
    // reads as 0.
    static QuotaTable readQuotaList(const QList<QByteArray> &list);

    // The quota root as a command argument, encoded like a mailbox name. Refuses the job and
    // returns false when it cannot go on the wire.
    bool rootArgument(const QString &root, QByteArray &argument);

    // GETQUOTA and SETQUOTA: a "* QUOTA <root> (<resources>)" reply replaces the table; its root is
    // not compared with the one asked for.
    void readQuotaReply(const Response &response);

    QuotaTable quota; // of the root last reported
};

} // namespace Ostrel
