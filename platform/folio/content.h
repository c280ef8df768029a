// SPDX-License-Identifier: MIT
#pragma once

#include "folio_export.h"
#include "headers.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <memory>

namespace Folio {

class ContentPrivate;

// One MIME entity: a header block and a body, and, for multiparts and encapsulated messages, child
// contents. The raw forms and the parsed forms are kept apart on purpose:
// - setHead(), setBody() and setContent() store raw bytes; parse() turns them into header objects
//   and child contents. Line ends may be LF or CR LF.
// - Header objects are changed through the accessors; assemble() writes them back into head().
//
// parse() replaces all header objects by what head() holds. It replaces the child contents only
// when there is a body to split, so a tree built by hand (from a body structure, say) survives a
// later parse() of a header block alone. Multipart bodies are split at their boundary; a
// message/rfc822 body becomes one child Message. Nesting deeper than 100 levels is left unsplit,
// and nested containers drop their body once their children hold the bytes (see body()).
//
// A content owns its headers and its children. Not thread-safe; not copyable.
class FOLIO_EXPORT Content
{
public:
    Content();
    virtual ~Content();
    Content(const Content &) = delete;
    Content &operator=(const Content &) = delete;

    QByteArray head() const;
    void setHead(const QByteArray &head);
    // The raw body as set. Empty for a container below the top level that parse() has split; its
    // encodedContent() and decodedContent() are then rebuilt from the children.
    QByteArray body() const;
    void setBody(const QByteArray &body);
    // Splits `content` into head and body at the first empty line. Content that does not begin
    // with a header line is all body.
    void setContent(const QByteArray &content);
    // The head, an empty line and the body; built from the children when the body is empty.
    QByteArray encodedContent() const;

    void parse();
    // Rebuilds head() from the header objects, in their order; empty headers are left out.
    void assemble();

    // The body with its Content-Transfer-Encoding undone (base64, quoted-printable); other
    // encodings give the body as it is. Without a body, the form rebuilt from the children.
    QByteArray decodedContent() const;
    // decodedContent() read in the Content-Type charset (see decodeCharset()).
    QString decodedText() const;

    QList<Content *> contents() const;
    // Appends `content` as the last child and takes ownership of it.
    void appendContent(Content *content);
    Content *parent() const;

    // The first header named `name` (case-insensitive), or null.
    Headers::Base *headerByType(const char *name) const;
    QList<Headers::Base *> headers() const;
    // Appends `header` and takes ownership of it.
    void appendHeader(Headers::Base *header);
    // Deletes every header named `name`; returns whether there was one.
    bool removeHeader(const char *name);

    Headers::ContentType *contentType(CreatePolicy policy = Create);
    Headers::ContentDisposition *contentDisposition(CreatePolicy policy = Create);
    Headers::ContentDescription *contentDescription(CreatePolicy policy = Create);
    Headers::ContentTransferEncoding *contentTransferEncoding(CreatePolicy policy = Create);

protected:
    // The typed header named `name`, created with `make` when absent and `policy` says so.
    template<typename T>
    T *typedHeader(const char *name, CreatePolicy policy)
    {
        if (auto *header = dynamic_cast<T *>(headerByType(name))) {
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
