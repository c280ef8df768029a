// SPDX-License-Identifier: MIT
#include "content.h"
#include "codecs.h"
#include "folio_p.h"
#include "message.h"

#include <QVarLengthArray>

#include <utility>

namespace Folio {

class ContentPrivate
{
public:
    ~ContentPrivate()
    {
        qDeleteAll(headers);
        qDeleteAll(contents);
    }

    static void parse(Content *content, int depth);
    // Splits a multipart body into its children when parse() left that for later.
    static void split(Content *content);
    // The split left for later, done when the body of this part depends on it: below the top
    // level a split container has no body of its own.
    static void settle(const Content *content)
    {
        if (content->d->splitPending && content->d->pendingDepth > 0) {
            split(const_cast<Content *>(content));
        }
    }
    // The body, or, when it is empty, the form rebuilt from the children (already decoded).
    static QByteArray bodyOrChildren(const Content *content);

    // The header at @p index, made from its field first if parse() left that for later.
    Headers::Base *headerAt(qsizetype index);
    // Makes every header that parse() left for later.
    void makeHeaders();

    QByteArray head;
    QByteArray body;
    // The headers in their order, null where parse() left the field for later: most readers of
    // many messages look at a few headers of each (a message list at subject and sender), and a
    // header object costs several allocations of its own. A field that waits is in pendingFields,
    // at the same index; its name and value point into pendingHead, the bytes that parse() read.
    struct PendingField
    {
        QByteArrayView name;
        QByteArrayView value; // as it stands, folded
    };
    // Both held in place for a typical header block: no allocations of their own for most messages.
    QVarLengthArray<Headers::Base *, 8> headers;
    QVarLengthArray<PendingField, 8> pendingFields;
    QByteArray pendingHead;
    QList<Content *> contents;
    Content *parent = nullptr;
    // A multipart body waits to be split until its parts are asked for: most callers of a whole
    // message want its bytes, and splitting would copy every part once more. The boundary is the
    // one parse() read; the depth is the nesting depth that parse() was at.
    QByteArray pendingBoundary;
    int pendingDepth = 0;
    bool splitPending = false;
};

namespace {

bool isAllWhiteSpace(QByteArrayView text)
{
    return std::all_of(text.begin(), text.end(), Internal::isWhiteSpace);
}

// The parts of a multipart body between its delimiter lines (RFC 2046, section 5.1.1); the preamble
// and the epilogue are not parts.
QList<QByteArrayView> splitMultipart(QByteArrayView body, QByteArrayView boundary)
{
    QList<QByteArrayView> parts;
    const QByteArray delimiter = "--" + boundary.toByteArray();
    const qsizetype size = body.size();
    qsizetype partStart = -1;
    qsizetype lineStart = 0;
    while (lineStart < size) {
        const qsizetype newline = body.indexOf('\n', lineStart);
        const qsizetype lineEnd = newline < 0 ? size : newline;
        const qsizetype next = newline < 0 ? size : newline + 1;
        const QByteArrayView line = body.sliced(lineStart, lineEnd - lineStart);
        if (line.startsWith(delimiter)) {
            QByteArrayView rest = line.sliced(delimiter.size());
            const bool close = rest.startsWith("--");
            if (close) {
                rest = rest.sliced(2);
            }
            // Only transport padding may follow: "--b1x" is not a delimiter of "b1", which
            // matters when a nested boundary extends the outer one.
            if (isAllWhiteSpace(rest)) {
                if (partStart >= 0) {
                    // The line break before a delimiter belongs to the delimiter.
                    qsizetype end = lineStart;
                    if (end > partStart && body[end - 1] == '\n') {
                        --end;
                    }
                    if (end > partStart && body[end - 1] == '\r') {
                        --end;
                    }
                    parts.append(body.sliced(partStart, end - partStart));
                }
                if (close) {
                    return parts;
                }
                partStart = next;
            }
        }
        lineStart = next;
    }
    // Tolerated: a missing close delimiter; the last part runs to the end of the body.
    if (partStart >= 0 && partStart < size) {
        parts.append(body.sliced(partStart));
    }
    return parts;
}

// `head` ending in exactly one line end; empty stays empty. IMAP delivers header blocks with
// their empty line, which must not turn into the first line of the body.
QByteArray normalizedHead(const QByteArray &head)
{
    QByteArray result = head;
    while (result.endsWith('\n') || result.endsWith('\r')) {
        result.chop(1);
    }
    if (!result.isEmpty()) {
        result += '\n';
    }
    return result;
}

template<typename T>
const T *constHeader(const Content *content, const char *name)
{
    return dynamic_cast<const T *>(content->headerByType(name));
}

} // namespace

void ContentPrivate::parse(Content *content, int depth)
{
    ContentPrivate *d = content->d.get();
    // A split left for later first happens as the last parse() would have done it.
    split(content);
    qDeleteAll(d->headers);
    d->headers.clear();
    d->pendingFields.clear();
    // Shared, not copied: the fields point into it, whatever becomes of the head.
    d->pendingHead = d->head;
    // Every header waits for its field. Appended one by one: resizing the list costs more than a
    // typical header block's appends.
    Internal::readHeaderFields(d->pendingHead, [d](QByteArrayView name, QByteArrayView value) {
        d->headers.append(nullptr);
        d->pendingFields.append(PendingField{name, value});
    });
    if (d->pendingFields.isEmpty()) {
        d->pendingHead.clear();
    }
    if (d->body.isEmpty()) {
        return;
    }
    qDeleteAll(d->contents);
    d->contents.clear();
    if (depth >= Internal::maxNestingDepth) {
        return;
    }
    const Headers::ContentType *type = constHeader<Headers::ContentType>(content, "Content-Type");
    if (!type) {
        return;
    }
    if (type->isMultipart()) {
        QByteArray boundary = type->boundary();
        if (boundary.isEmpty()) {
            return;
        }
        d->pendingBoundary = std::move(boundary);
        d->pendingDepth = depth;
        d->splitPending = true;
        return;
    }
    if (!type->isMimeType("message/rfc822") && !type->isMimeType("message/global")) {
        return;
    }
    auto *child = new Message;
    child->setContent(content->decodedContent());
    content->appendContent(child);
    // The child holds the bytes now. Below the top level the container lets go of its copy
    // before the child is parsed, so deep nesting costs about twice the message, not once per level.
    if (depth > 0) {
        d->body.clear();
    }
    parse(child, depth + 1);
}

void ContentPrivate::split(Content *content)
{
    ContentPrivate *d = content->d.get();
    if (!d->splitPending) {
        return;
    }
    d->splitPending = false;
    const QByteArray boundary = std::exchange(d->pendingBoundary, QByteArray());
    const int depth = d->pendingDepth;
    for (QByteArrayView part : splitMultipart(d->body, boundary)) {
        auto *child = new Content;
        child->setContent(part.toByteArray());
        child->d->parent = content;
        d->contents.append(child);
    }
    // As above: below the top level the parts are the only copy.
    if (depth > 0) {
        d->body.clear();
    }
    for (Content *child : std::as_const(d->contents)) {
        parse(child, depth + 1);
    }
}

QByteArray ContentPrivate::bodyOrChildren(const Content *content)
{
    settle(content);
    const ContentPrivate *d = content->d.get();
    if (!d->body.isEmpty() || d->contents.isEmpty()) {
        return d->body;
    }
    const auto *type = constHeader<Headers::ContentType>(content, "Content-Type");
    if (type && type->isMultipart()) {
        const QByteArray boundary = type->boundary();
        if (boundary.isEmpty()) {
            return {};
        }
        QByteArray result;
        for (const Content *child : d->contents) {
            result += "--" + boundary + '\n' + child->encodedContent() + '\n';
        }
        return result + "--" + boundary + "--\n";
    }
    return d->contents.first()->encodedContent();
}

Headers::Base *ContentPrivate::headerAt(qsizetype index)
{
    Headers::Base *header = headers.at(index);
    if (!header) {
        const PendingField &field = pendingFields.at(index);
        header = Headers::createHeader(field.name);
        header->from7BitString(Internal::unfoldedValue(field.value));
        headers[index] = header;
    }
    return header;
}

void ContentPrivate::makeHeaders()
{
    if (pendingFields.isEmpty()) {
        return;
    }
    for (qsizetype i = 0; i < headers.size(); ++i) {
        headerAt(i);
    }
    pendingFields.clear();
    pendingHead.clear();
}

Content::Content()
    : d(std::make_unique<ContentPrivate>())
{}

Content::~Content() = default;

QByteArray Content::head() const
{
    return d->head;
}

void Content::setHead(const QByteArray &head)
{
    d->head = head;
}

QByteArray Content::body() const
{
    ContentPrivate::settle(this);
    return d->body;
}

void Content::setBody(const QByteArray &body)
{
    ContentPrivate::split(this);
    d->body = body;
}

void Content::setContent(const QByteArray &content)
{
    setContent(QByteArray(content));
}

void Content::setContent(QByteArray &&content)
{
    ContentPrivate::split(this);
    const qsizetype firstNewline = content.indexOf('\n');
    QByteArrayView firstLine =
        QByteArrayView(content).first(firstNewline < 0 ? content.size() : firstNewline);
    if (firstLine.endsWith('\r')) {
        firstLine.chop(1);
    }
    // The body keeps the bytes of `content`: a message of many megabytes is not copied again.
    const auto takeBody = [this, &content](qsizetype from) {
        d->body = std::move(content);
        d->body.remove(0, from);
    };
    if (!Internal::isFieldLine(firstLine)) {
        // No header block: an empty first line, or text that does not start with a field.
        d->head.clear();
        takeBody(firstLine.isEmpty() && firstNewline >= 0 ? firstNewline + 1 : 0);
        return;
    }
    qsizetype pos = 0;
    while (pos < content.size()) {
        const qsizetype newline = content.indexOf('\n', pos);
        if (newline < 0) {
            break;
        }
        const qsizetype next = newline + 1;
        if (next < content.size() && content[next] == '\n') {
            d->head = content.first(next);
            takeBody(next + 1);
            return;
        }
        if (next + 1 < content.size() && content[next] == '\r' && content[next + 1] == '\n') {
            d->head = content.first(next);
            takeBody(next + 2);
            return;
        }
        pos = next;
    }
    d->head = std::move(content);
    d->body.clear();
}

QByteArray Content::encodedContent() const
{
    return normalizedHead(d->head) + '\n' + ContentPrivate::bodyOrChildren(this);
}

void Content::parse()
{
    ContentPrivate::parse(this, 0);
}

void Content::assemble()
{
    d->makeHeaders();
    QByteArray head;
    for (const Headers::Base *header : std::as_const(d->headers)) {
        if (!header->isEmpty()) {
            head += header->as7BitString() + '\n';
        }
    }
    d->head = head;
}

QByteArray Content::decodedContent() const
{
    ContentPrivate::settle(this);
    if (d->body.isEmpty()) {
        return ContentPrivate::bodyOrChildren(this);
    }
    const auto *encoding = constHeader<Headers::ContentTransferEncoding>(this, "Content-Transfer-Encoding");
    switch (encoding ? encoding->encoding() : Headers::CE7Bit) {
    case Headers::CEBase64:
        return QByteArray::fromBase64(d->body);
    case Headers::CEQuotedPrintable:
        return decodeQuotedPrintable(d->body);
    case Headers::CE7Bit:
    case Headers::CE8Bit:
    case Headers::CEBinary:
        break;
    }
    return d->body;
}

QString Content::decodedText() const
{
    const auto *type = constHeader<Headers::ContentType>(this, "Content-Type");
    return decodeCharset(decodedContent(), type ? type->charset() : QByteArray());
}

QList<Content *> Content::contents() const
{
    ContentPrivate::split(const_cast<Content *>(this));
    return d->contents;
}

void Content::appendContent(Content *content)
{
    ContentPrivate::split(this);
    // An ancestor as child would be a cycle, deleted twice.
    for (const Content *ancestor = this; ancestor; ancestor = ancestor->d->parent) {
        if (!content || ancestor == content) {
            return;
        }
    }
    if (content->d->parent) {
        content->d->parent->d->contents.removeOne(content);
    }
    content->d->parent = this;
    d->contents.append(content);
}

Content *Content::parent() const
{
    return d->parent;
}

Headers::Base *Content::headerByType(const char *name) const
{
    const QByteArrayView wanted(name);
    for (qsizetype i = 0; i < d->headers.size(); ++i) {
        const Headers::Base *header = d->headers.at(i);
        const QByteArrayView own = header ? QByteArrayView(header->type()) : d->pendingFields.at(i).name;
        if (Internal::isFieldName(own, wanted)) {
            return d->headerAt(i);
        }
    }
    return nullptr;
}

QList<Headers::Base *> Content::headers() const
{
    d->makeHeaders();
    return QList<Headers::Base *>(d->headers.cbegin(), d->headers.cend());
}

void Content::appendHeader(Headers::Base *header)
{
    d->makeHeaders();
    if (header && !d->headers.contains(header)) {
        d->headers.append(header);
    }
}

bool Content::removeHeader(const char *name)
{
    d->makeHeaders();
    bool removed = false;
    for (qsizetype i = d->headers.size() - 1; i >= 0; --i) {
        if (d->headers[i]->is(name)) {
            delete d->headers.at(i);
            d->headers.remove(i);
            removed = true;
        }
    }
    return removed;
}

Headers::ContentType *Content::contentType(CreatePolicy policy)
{
    return typedHeader<Headers::ContentType>("Content-Type", policy);
}

Headers::ContentDisposition *Content::contentDisposition(CreatePolicy policy)
{
    return typedHeader<Headers::ContentDisposition>("Content-Disposition", policy);
}

Headers::ContentDescription *Content::contentDescription(CreatePolicy policy)
{
    return typedHeader<Headers::ContentDescription>("Content-Description", policy);
}

Headers::ContentTransferEncoding *Content::contentTransferEncoding(CreatePolicy policy)
{
    return typedHeader<Headers::ContentTransferEncoding>("Content-Transfer-Encoding", policy);
}

} // namespace Folio
