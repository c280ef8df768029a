// SPDX-License-Identifier: MIT
#include "tlsfaultreport.h"

#include <QSslSocket>

// Keeps the outcome of a TLS handshake in one implicitly shared block, which the constructors fill
// and the const accessors only read. The fingerprint methods build on each other:
// peerCertificate() takes the first chain entry, fingerprint() digests it, and the text and
// matching methods start from that digest. An empty chain therefore gives an empty digest, an
// empty text and no match.
class TlsFaultReportData : public QSharedData
{
public:
    QString host;
    QList<QSslError> errors;
    QList<QSslCertificate> chain;
    // Cleared whenever a socket or parts were given, even empty parts; a null socket leaves it
    // set.
    bool null = true;
};

TlsFaultReport::TlsFaultReport()
    : d(new TlsFaultReportData)
{}

TlsFaultReport::TlsFaultReport(const QSslSocket *socket)
    : d(new TlsFaultReportData)
{
    if (!socket) {
        return;
    }
    // A verify name, when set, is what Qt checks the certificate against in place of the peer
    // name.
    d->host = socket->peerVerifyName().isEmpty() ? socket->peerName() : socket->peerVerifyName();
    d->errors = socket->sslHandshakeErrors();
    d->chain = socket->peerCertificateChain();
    // Without this fallback peerCertificate() and the fingerprints would come out empty although
    // the socket knows the certificate.
    if (d->chain.isEmpty() && !socket->peerCertificate().isNull()) {
        d->chain.append(socket->peerCertificate());
    }
    d->null = false;
}

TlsFaultReport::TlsFaultReport(const QString &host, const QList<QSslError> &errors,
                               const QList<QSslCertificate> &chain)
    : d(new TlsFaultReportData)
{
    d->host = host;
    d->errors = errors;
    d->chain = chain;
    d->null = false;
}

// Defaulted here because QSharedDataPointer needs the complete TlsFaultReportData to copy or
// delete it.
TlsFaultReport::TlsFaultReport(const TlsFaultReport &other) = default;
TlsFaultReport::TlsFaultReport(TlsFaultReport &&other) noexcept = default;
TlsFaultReport &TlsFaultReport::operator=(const TlsFaultReport &other) = default;
TlsFaultReport &TlsFaultReport::operator=(TlsFaultReport &&other) noexcept = default;
TlsFaultReport::~TlsFaultReport() = default;

bool TlsFaultReport::isNull() const
{
    return d->null;
}

QString TlsFaultReport::host() const
{
    return d->host;
}

QList<QSslError> TlsFaultReport::errors() const
{
    return d->errors;
}

QList<QSslCertificate> TlsFaultReport::certificateChain() const
{
    return d->chain;
}

QSslCertificate TlsFaultReport::peerCertificate() const
{
    return d->chain.isEmpty() ? QSslCertificate() : d->chain.first();
}

QByteArray TlsFaultReport::fingerprint(QCryptographicHash::Algorithm algorithm) const
{
    const QSslCertificate certificate = peerCertificate();
    return certificate.isNull() ? QByteArray() : certificate.digest(algorithm);
}

QString TlsFaultReport::fingerprintText(QCryptographicHash::Algorithm algorithm) const
{
    return QString::fromLatin1(fingerprint(algorithm).toHex(':').toUpper());
}

bool TlsFaultReport::matchesFingerprint(const QString &text) const
{
    const QByteArray expected = fingerprint(QCryptographicHash::Sha256);
    QString hex = text.trimmed();
    hex.remove(QLatin1Char(':'));
    // SHA-256 gives 32 bytes, so 64 digits must remain without the colons. The emptiness test
    // stops an empty text from matching a report without a certificate.
    if (expected.isEmpty() || hex.size() != expected.size() * 2) {
        return false;
    }
    // fromHex() would skip stray characters; they must not make a match.
    for (const QChar c : std::as_const(hex)) {
        if (!c.isDigit() && !(c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))) {
            return false;
        }
    }
    // Comparing decoded bytes makes the digits' case irrelevant.
    return QByteArray::fromHex(hex.toLatin1()) == expected;
}

QStringList TlsFaultReport::errorTexts() const
{
    QStringList texts;
    texts.reserve(d->errors.size());
    for (const QSslError &error : d->errors) {
        texts.append(error.errorString());
    }
    return texts;
}
