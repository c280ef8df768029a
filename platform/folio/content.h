// SPDX-License-Identifier: MIT
#pragma once

#include "folio_export.h"
#include "headers.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>
#include <typeinfo>

namespace Folio {

class ContentPrivate;

/// One MIME entity: a header block and a body, and, for multiparts and encapsulated messages, child
/// contents. The raw forms and the parsed forms are kept apart on purpose:
/// - setHead(), setBody() and setContent() store raw bytes; parse() turns them into header objects
///   and child contents. Line ends may be LF or CR LF.
/// - Header objects are changed through the accessors; assemble() writes them back into head().
///
/// parse() replaces all header objects by what head() holds. It replaces the child contents only
/// when there is a body to split, so a tree built by hand (from a body structure, say) survives a
/// later parse() of a header block alone. Multipart bodies are split at their boundary; a
/// message/rfc822 body becomes one child Message. Nesting deeper than 100 levels is left unsplit,
/// and nested containers drop their body once their children hold the bytes (see body()).
/// A multipart body is split when its parts are first needed (contents() and the accessors that
/// read the parts), with the boundary parse() read; until then it costs no second copy. In the
/// same way a parsed field becomes its header object when it is first asked for (headerByType(),
/// headers() and the typed accessors), from the bytes parse() read.
///
/// A content owns its headers and its children. Not thread-safe, not even for const access, as
/// that may split a body or make a header; not copyable.
class FOLIO_EXPORT Content
{
public:
    /// An empty content: no head, no body, no headers, no children.
    Content();
    /// Deletes the header objects and the child contents.
    virtual ~Content();
    Content(const Content &) = delete;
    Content &operator=(const Content &) = delete;

    /// The raw header block as set (or as assemble() wrote it).
    QByteArray head() const;
    /// Stores the raw header block; parse() reads it into header objects.
    void setHead(const QByteArray &head);
    /// The raw body as set. Empty for a container below the top level that parse() has split; its
    /// encodedContent() and decodedContent() are then rebuilt from the children.
    QByteArray body() const;
    /// Stores the raw body; parse() splits it into children when it is a container.
    void setBody(const QByteArray &body);
    /// Splits `content` into head and body at the first empty line. Content that does not begin
    /// with a header line is all body.
    void setContent(const QByteArray &content);
    /// As above; the body keeps the bytes of `content` without copying them.
    void setContent(QByteArray &&content);
    /// The head, an empty line and the body; built from the children when the body is empty.
    QByteArray encodedContent() const;

    /// Reads head() into header objects and splits the body into child contents (see the class comment).
    void parse();
    /// Rebuilds head() from the header objects, in their order; empty headers are left out.
    void assemble();

    /// The body with its Content-Transfer-Encoding undone (base64, quoted-printable); other
    /// encodings give the body as it is. Without a body, the form rebuilt from the children.
    QByteArray decodedContent() const;
    /// decodedContent() read in the Content-Type charset (see decodeCharset()).
    QString decodedText() const;

    /// The child contents, in order; owned by this content.
    QList<Content *> contents() const;
    /// Appends `content` as the last child and takes ownership of it.
    void appendContent(Content *content);
    /// The content this one is a child of; null at the top.
    Content *parent() const;

    /// The first header named `name` (case-insensitive), or null.
    Headers::Base *headerByType(const char *name) const;
    /// Every header object, in order; owned by this content.
    QList<Headers::Base *> headers() const;
    /// Appends `header` and takes ownership of it.
    void appendHeader(Headers::Base *header);
    /// Deletes every header named `name`; returns whether there was one.
    bool removeHeader(const char *name);

    /// The Content-Type header (owned by the content), created when absent unless @p policy is DontCreate.
    Headers::ContentType *contentType(CreatePolicy policy = Create);
    /// The Content-Disposition header, as contentType() does it.
    Headers::ContentDisposition *contentDisposition(CreatePolicy policy = Create);
    /// The Content-Description header, as contentType() does it.
    Headers::ContentDescription *contentDescription(CreatePolicy policy = Create);
    /// The Content-Transfer-Encoding header, as contentType() does it.
    Headers::ContentTransferEncoding *contentTransferEncoding(CreatePolicy policy = Create);

protected:
    /// The typed header named `name`; when absent and `policy` is Create, a new T is appended.
    template<typename T>
    T *typedHeader(const char *name, CreatePolicy policy)
    {
        Headers::Base *found = headerByType(name);
        // A parsed field's header is of the very class asked for, which typeid settles without
        // the walk through the class hierarchy that dynamic_cast takes.
        if (found && typeid(*found) == typeid(T)) {
            return static_cast<T *>(found);
        }
        if (auto *header = dynamic_cast<T *>(found)) {
            return header;
        }
        if (policy == DontCreate) {
            return nullptr;
        }
        auto *header = new T;
        appendHeader(header);
        return header;
    }

private:
    friend class ContentPrivate;
    const std::unique_ptr<ContentPrivate> d;
};

} // namespace Folio
