// SPDX-License-Identifier: MIT
#pragma once

#include "folio_export.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>

namespace Folio {

/// Whether a header accessor creates the header when the content has none.
enum CreatePolicy {
    DontCreate, ///< return null when the header is absent
    Create,     ///< create an empty header when absent
};

namespace Headers {

/// Content-Transfer-Encoding values (RFC 2045, section 6).
enum contentEncoding {
    CE7Bit = 0,            ///< 7bit, the default
    CE8Bit = 1,            ///< 8bit
    CEQuotedPrintable = 2, ///< quoted-printable
    CEBase64 = 3,          ///< base64
    CEBinary = 4,          ///< binary
};

/// Content-Disposition types (RFC 2183); CDinvalid when none or an unknown one is set.
enum contentDisposition {
    CDinvalid = 0,    ///< none, or one Folio does not know
    CDinline = 1,     ///< inline
    CDattachment = 2, ///< attachment
};

class HeaderPrivate;

/// One header field. Values are read from and written as the field body in its 7-bit wire form:
/// unfolded, without the name and the colon. Reading never fails: what cannot be understood is kept
/// as text. The wire form never holds CR, LF or NUL, so no value can smuggle in another field.
class FOLIO_EXPORT Base
{
public:
    virtual ~Base();
    Base(const Base &) = delete;
    Base &operator=(const Base &) = delete;

    /// The field name, such as "Content-Type".
    virtual const char *type() const = 0;
    /// True when the field name is `name`, compared without regard to case.
    bool is(const char *name) const;

    /// Replaces the value by what the field body `text` says.
    virtual void from7BitString(const QByteArray &text) = 0;
    /// The field body, with "Name: " before it when `withHeaderType` is true; no line end.
    QByteArray as7BitString(bool withHeaderType = true) const;
    /// The value as readable text: encoded words and charsets decoded.
    virtual QString asUnicodeString() const = 0;
    /// True when the field holds no value; assemble() leaves such headers out.
    virtual bool isEmpty() const = 0;

protected:
    /// For the subclasses: a field without a value.
    Base();
    /// The field body in its wire form; as7BitString() strips CR, LF and NUL from it.
    virtual QByteArray encodedBody() const = 0;

    /// The field's data, shared by every kind of field.
    const std::unique_ptr<HeaderPrivate> d;
};

/// Free text (RFC 5322 unstructured) in which RFC 2047 encoded words are decoded.
class FOLIO_EXPORT Unstructured : public Base
{
public:
    void from7BitString(const QByteArray &text) override;
    QString asUnicodeString() const override;
    bool isEmpty() const override;
    /// Stores `text`, as RFC 2047 encoded words (UTF-8) when it is not plain printable ASCII.
    void fromUnicodeString(const QString &text);

protected:
    QByteArray encodedBody() const override;
};

/// A field Folio has no special knowledge of, kept as unstructured text under its own name.
class FOLIO_EXPORT Generic : public Unstructured
{
public:
    /// A field named @p name, without a value.
    explicit Generic(const QByteArray &name);
    const char *type() const override;
};

/// The Subject field.
class FOLIO_EXPORT Subject : public Unstructured
{
public:
    /// An empty Subject field.
    Subject();
    const char *type() const override;
};

/// The Content-Description field (RFC 2045).
class FOLIO_EXPORT ContentDescription : public Unstructured
{
public:
    /// An empty Content-Description field.
    ContentDescription();
    const char *type() const override;
};

/// One address of an address list; `name` is empty when the address has no display name.
struct Mailbox
{
    /// The display name, decoded; empty when there is none.
    QString name;
    /// The address, "local@domain", without angle brackets.
    QString address;
};

/// An address list (From, To): mailboxes with display names, groups flattened into their members.
class FOLIO_EXPORT AddressList : public Base
{
public:
    void from7BitString(const QByteArray &text) override;
    /// "Name <address>" per mailbox, joined by ", "; the decoded text when no address was found.
    QString asUnicodeString() const override;
    bool isEmpty() const override;
    /// The mailboxes in order; entries with neither name nor address are left out.
    QList<Mailbox> mailboxes() const;

protected:
    QByteArray encodedBody() const override;
};

/// The From field.
class FOLIO_EXPORT From : public AddressList
{
public:
    /// An empty From field.
    From();
    const char *type() const override;
};

/// The To field.
class FOLIO_EXPORT To : public AddressList
{
public:
    /// An empty To field.
    To();
    const char *type() const override;
};

/// Message identifiers (Message-ID, References, In-Reply-To).
class FOLIO_EXPORT Ident : public Base
{
public:
    void from7BitString(const QByteArray &text) override;
    /// The identifiers in angle brackets, separated by spaces; the decoded text when none was found.
    QString asUnicodeString() const override;
    bool isEmpty() const override;
    /// The identifiers without their angle brackets, in order.
    QList<QByteArray> identifiers() const;

protected:
    QByteArray encodedBody() const override;
};

/// The Message-ID field.
class FOLIO_EXPORT MessageID : public Ident
{
public:
    /// An empty Message-ID field.
    MessageID();
    const char *type() const override;
    /// The first identifier without angle brackets; empty when there is none.
    QByteArray identifier() const;
};

/// The References field: the identifiers of the thread, oldest first.
class FOLIO_EXPORT References : public Ident
{
public:
    /// An empty References field.
    References();
    const char *type() const override;
};

/// The In-Reply-To field.
class FOLIO_EXPORT InReplyTo : public Ident
{
public:
    /// An empty In-Reply-To field.
    InReplyTo();
    const char *type() const override;
};

/// The Date field. RFC 5322 dates, including obsolete zone names, two-digit years and comments;
/// an unreadable date gives an invalid QDateTime.
class FOLIO_EXPORT Date : public Base
{
public:
    /// An empty Date field.
    Date();
    const char *type() const override;
    void from7BitString(const QByteArray &text) override;
    QString asUnicodeString() const override;
    bool isEmpty() const override;
    /// The date with its zone offset; invalid when unreadable or unset.
    QDateTime dateTime() const;
    /// Replaces the value; written in the RFC 5322 form.
    void setDateTime(const QDateTime &dateTime);

protected:
    QByteArray encodedBody() const override;
};

/// A field with a leading token and "; name=value" parameters (RFC 2045), including RFC 2231
/// continuations and charset-tagged values.
class FOLIO_EXPORT Parametrized : public Base
{
public:
    bool isEmpty() const override;
    /// The decoded value of parameter `name` (case-insensitive): RFC 2231 continuations joined and
    /// charsets applied; RFC 2047 encoded words in plain values decoded too, as mailers write them.
    QString parameter(const char *name) const;
    /// True when a parameter `name` (case-insensitive) is set, in any form.
    bool hasParameter(const char *name) const;
    /// Sets parameter `name` to the raw `value` (no decoding). A plain name replaces every earlier
    /// form of the parameter, RFC 2231 sections included; a section or charset-tagged name
    /// ("name*1", "name*") replaces only the same one.
    void setParameter(const QByteArray &name, const QByteArray &value);

protected:
    /// Parses "token; parameters" into the token (returned) and the parameters.
    QByteArray parseToken(const QByteArray &text);
    /// The parameters in their wire form, each as "; name=value".
    QByteArray encodedParameters() const;
};

/// The Content-Type field (RFC 2045): a media type and its parameters.
class FOLIO_EXPORT ContentType : public Parametrized
{
public:
    /// An empty Content-Type field.
    ContentType();
    const char *type() const override;
    void from7BitString(const QByteArray &text) override;
    QString asUnicodeString() const override;
    bool isEmpty() const override;

    /// "type/subtype" as it was set or read (the case is kept).
    QByteArray mimeType() const;
    /// Sets "type/subtype"; the parameters stay.
    void setMimeType(const QByteArray &mimeType);
    /// Case-insensitive comparisons with the media type.
    bool isMimeType(const char *mimeType) const;
    /// True for multipart/ types.
    bool isMultipart() const;
    /// True for text/ types.
    bool isText() const;

    /// The "boundary" parameter of a multipart type.
    QByteArray boundary() const;
    /// Sets the "boundary" parameter.
    void setBoundary(const QByteArray &boundary);
    /// The "charset" parameter; empty when there is none.
    QByteArray charset() const;
    /// Sets the "charset" parameter.
    void setCharset(const QByteArray &charset);
    /// The "name" parameter, decoded.
    QString name() const;

protected:
    QByteArray encodedBody() const override;
};

/// The Content-Disposition field (RFC 2183): inline or attachment, and the file name.
class FOLIO_EXPORT ContentDisposition : public Parametrized
{
public:
    /// An empty Content-Disposition field.
    ContentDisposition();
    const char *type() const override;
    void from7BitString(const QByteArray &text) override;
    QString asUnicodeString() const override;
    bool isEmpty() const override;

    /// The disposition type; CDinvalid when none or an unknown one is set.
    contentDisposition disposition() const;
    /// Sets the disposition type; the parameters stay.
    void setDisposition(contentDisposition disposition);
    /// The "filename" parameter, decoded.
    QString filename() const;
    /// Stored as a quoted value when it is printable ASCII, else in the RFC 2231 UTF-8 form.
    void setFilename(const QString &filename);

protected:
    QByteArray encodedBody() const override;
};

/// The Content-Transfer-Encoding field (RFC 2045).
class FOLIO_EXPORT ContentTransferEncoding : public Base
{
public:
    /// An empty Content-Transfer-Encoding field.
    ContentTransferEncoding();
    const char *type() const override;
    void from7BitString(const QByteArray &text) override;
    QString asUnicodeString() const override;
    bool isEmpty() const override;

    /// CE7Bit when none is set (the RFC 2045 default) and for unknown mechanisms, whose content is
    /// then left as it is.
    contentEncoding encoding() const;
    /// Sets the mechanism.
    void setEncoding(contentEncoding encoding);

protected:
    QByteArray encodedBody() const override;
};

} // namespace Headers
} // namespace Folio
