// SPDX-License-Identifier: MIT
#pragma once

#include "portway_export.h"

#include <QCryptographicHash>
#include <QList>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QSslCertificate>
#include <QSslError>
#include <QString>

class QSslSocket;
class TlsFaultReportData;

/// What went wrong in a TLS handshake, for an application to show and decide on: the host that was
/// asked for, the errors the handshake reported and the certificate chain the peer presented.
/// A value type; cheap to copy.
class PORTWAY_EXPORT TlsFaultReport
{
public:
    /// A null report: no host, no errors, no chain.
    TlsFaultReport();
    /// Taken from a socket whose handshake has finished (or failed).
    explicit TlsFaultReport(const QSslSocket *socket);
    /// Made of its parts; @p chain starts with the peer's own certificate.
    TlsFaultReport(const QString &host, const QList<QSslError> &errors, const QList<QSslCertificate> &chain);
    /// Shares @p other's data.
    TlsFaultReport(const TlsFaultReport &other);
    /// Takes over @p other's data; @p other may then only be assigned to or destroyed.
    TlsFaultReport(TlsFaultReport &&other) noexcept;
    /// Shares @p other's data.
    TlsFaultReport &operator=(const TlsFaultReport &other);
    /// Takes over @p other's data; @p other may then only be assigned to or destroyed.
    TlsFaultReport &operator=(TlsFaultReport &&other) noexcept;
    ~TlsFaultReport();

    /// True for a default-constructed report, which describes no handshake.
    bool isNull() const;

    /// The name the connection was made to (the name the certificate should be valid for).
    QString host() const;
    /// The errors the handshake reported; may be empty when the fault is a missing or null cipher.
    QList<QSslError> errors() const;
    /// The peer's chain, its own certificate first.
    QList<QSslCertificate> certificateChain() const;
    /// The first certificate of the chain; a null certificate when there is none.
    QSslCertificate peerCertificate() const;

    /// The digest of the peer certificate's DER form; empty without a certificate.
    QByteArray fingerprint(QCryptographicHash::Algorithm algorithm = QCryptographicHash::Sha256) const;
    /// The same as upper-case hexadecimal pairs separated by ":" ("AB:01:...").
    QString fingerprintText(QCryptographicHash::Algorithm algorithm = QCryptographicHash::Sha256) const;
    /// True when `fingerprint`, hexadecimal with or without ":", is the peer certificate's SHA-256
    /// digest.
    bool matchesFingerprint(const QString &fingerprint) const;

    /// One line per error, translated by Qt ("The certificate has expired", ...).
    QStringList errorTexts() const;

private:
    QSharedDataPointer<TlsFaultReportData> d;
};

Q_DECLARE_METATYPE(TlsFaultReport)
