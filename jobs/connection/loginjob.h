// SPDX-License-Identifier: MIT
#pragma once

#include "job.h"
#include "ostrel_export.h"

#include <QString>

namespace Ostrel {

class LoginJobPrivate;

/// LOGIN (RFC 3501, 6.2.3) or AUTHENTICATE (RFC 3501, 6.2.2, with SASL-IR of RFC 4959), after
/// STARTTLS (RFC 3501, 6.2.1) or on an implicit TLS connection (RFC 8314) when asked; then
/// ENABLE UTF8=ACCEPT (RFC 6855) when the server offers it.
///
/// Takes a NotAuthenticated session to Authenticated in one job. A job asking for TLS never falls
/// back to plaintext: when the encryption cannot be had, the job fails without sending any
/// credential. For SSLorTLS the job must be started before the session has connected, since the
/// session begins TLS right after the TCP connection, before the greeting.
///
/// Failures are error 100 with a translated text, except a plain loss of the connection: 123.
class OSTREL_EXPORT LoginJob : public Job
{
    Q_OBJECT
    Q_DECLARE_PRIVATE(LoginJob)

public:
    /// How the connection is encrypted before any credential is sent.
    enum EncryptionMode {
        Unencrypted = 0, ///< no TLS
        SSLorTLS = 1,    ///< TLS from the start of the connection
        STARTTLS = 2     ///< a plain connection upgraded with STARTTLS
    };
    Q_ENUM(EncryptionMode)

    /// The SASL mechanism used; ClearText means the LOGIN command.
    enum AuthenticationMode {
        ClearText = 0,   ///< the LOGIN command, no SASL
        Login = 1,       ///< "LOGIN"
        Plain = 2,       ///< "PLAIN"
        CramMD5 = 3,     ///< "CRAM-MD5"
        DigestMD5 = 4,   ///< "DIGEST-MD5"
        NTLM = 5,        ///< "NTLM"
        GSSAPI = 6,      ///< "GSSAPI"
        Anonymous = 7,   ///< "ANONYMOUS"
        XOAuth2 = 8,     ///< "XOAUTH2"
        ScramSHA1 = 9,   ///< "SCRAM-SHA-1"
        ScramSHA256 = 10 ///< "SCRAM-SHA-256"
    };
    Q_ENUM(AuthenticationMode)

    /// A job of @p session, which becomes its QObject parent.
    explicit LoginJob(Session *session);
    ~LoginJob() override;

    /// The user name set with setUserName().
    QString userName() const;
    /// The user to log in as; the session reports it as Session::userName().
    void setUserName(const QString &userName);

    /// The identity to authenticate as when it differs from userName() (SASL only); empty by default.
    QString authorizationName() const;
    /// See authorizationName().
    void setAuthorizationName(const QString &authorizationName);

    /// The password set with setPassword().
    QString password() const;
    /// The password (for XOAuth2 the access token); the protocol log never shows it.
    void setPassword(const QString &password);

    /// The mode set with setEncryptionMode(); Unencrypted by default.
    EncryptionMode encryptionMode() const;
    /// How to encrypt the connection; see the class comment for SSLorTLS.
    void setEncryptionMode(EncryptionMode mode);

    /// Any value outside the enumeration means ClearText.
    void setAuthenticationMode(AuthenticationMode mode);

    /// The text of the tagged OK that completed the login, without its response code.
    QString serverGreeting() const;

protected:
    void doStart() override;
    void handleResponse(const Ostrel::Response &response) override;
    void connectionLost() override;
};

} // namespace Ostrel
