// SPDX-License-Identifier: MIT
#include "fetchreply_p.h"

#include "bodystructure_p.h"
#include "job/ostreldebug_p.h"
#include "session/response_p.h"

#include <Folio/codecs.h>
#include <Folio/content.h>
#include <Folio/headers.h>
#include <Folio/message.h>

#include <QDateTime>
#include <QMap>

#include <array>
#include <cstring>
#include <limits>

namespace Ostrel::FetchReply {

namespace {

using Mode = FetchJob::FetchScope::Mode;

bool isPartNumber(QByteArrayView text)
{
    if (text.isEmpty()) {
        return false;
    }
    qsizetype digits = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.') {
            if (digits == 0) {
                return false;
            }
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            // nz-number: no zero part, no leading zero; ten digits are beyond any real part.
            if ((digits == 0 && c == '0') || ++digits > 10) {
                return false;
            }
        } else {
            return false;
        }
    }
    return digits > 0;
}

bool hasPrefix(const QByteArray &text, QByteArrayView prefix)
{
    return text.size() >= prefix.size() &&
           std::memcmp(text.constData(), prefix.data(), size_t(prefix.size())) == 0;
}

// The flags of a FLAGS value, without \Recent.
QList<QByteArray> recordFlags(const QByteArray &value)
{
    QList<QByteArray> flags = readFlagList(value);
    flags.removeAll(QByteArrayLiteral("\\Recent"));
    return flags;
}

// The modes whose record always carries the message: they fetch header data for it.
bool deliversMessage(Mode mode)
{
    return mode == FetchJob::FetchScope::HeaderFields || mode == FetchJob::FetchScope::HeaderFieldsAndBody ||
           mode == FetchJob::FetchScope::WholeHeader || mode == FetchJob::FetchScope::HeaderFieldsAndBinary;
}

// A BINARY item carries content the server has already decoded: its part header must say 8bit, or
// decoding it again would garble it.
void rewriteAs8Bit(Folio::Content *part)
{
    Folio::Content temporary;
    temporary.setHead(part->head());
    temporary.parse();
    temporary.contentTransferEncoding(Folio::Create)->setEncoding(Folio::Headers::CE8Bit);
    temporary.assemble();
    part->setHead(temporary.head());
}

// State of one reply while its items are read. The MIME objects are made on first use, so a mode
// that fetches no MIME data allocates none.
class ItemReader
{
public:
    ItemReader(Mode mode, FlagLists *flagLists)
        : m_mode(mode)
        , m_flagLists(flagLists)
    {}

    Message read(const QList<QByteArray> &items);

    ItemsRead m_read;

private:
    Folio::Message *message()
    {
        if (!m_message) {
            m_message = Message::MessagePtr::create();
        }
        return m_message.get();
    }
    Folio::Content *part(const QByteArray &section, bool *created = nullptr)
    {
        auto it = m_sections.find(section);
        if (created) {
            *created = it == m_sections.end();
        }
        if (it == m_sections.end()) {
            it = m_sections.insert(section, Message::ContentPtr::create());
        }
        return it.value().get();
    }
    // The Date header from INTERNALDATE, added when the header objects are first looked at: a
    // header that is parsed afterwards replaces it anyway.
    void addInternalDateHeader()
    {
        if (m_internalDateHeader) {
            m_internalDateHeader = false;
            message()->date(Folio::Create)->setDateTime(internalDate());
        }
    }
    // INTERNALDATE, read when it is needed: most header blocks carry a date of their own.
    QDateTime internalDate()
    {
        if (!m_internalDateRead) {
            m_internalDateRead = true;
            // The IMAP date-time form, "05-Mar-2024 09:03:07 +0000", and RFC 2822 text alike.
            m_internalDate = Folio::parseDate(m_internalDateText);
        }
        return m_internalDate;
    }
    void readBodySection(QByteArrayView specifier, const QByteArray &value);
    void readBinarySection(QByteArrayView specifier, const QByteArray &value);

    const Mode m_mode;
    FlagLists *const m_flagLists;
    Message m_record;
    Message::MessagePtr m_message;
    bool m_deliverMessage = false; // an item filled the message
    bool m_needsParse = false;
    QMap<QByteArray, Message::ContentPtr> m_sections;
    QList<QByteArray> m_binarySections; // a handful at most
    QByteArrayView m_internalDateText;  // into the items, which outlive the reader
    QDateTime m_internalDate;
    bool m_hasInternalDate = false;
    bool m_internalDateRead = false;
    bool m_internalDateHeader = false; // the Date header for m_internalDate is still to be added
};

void ItemReader::readBodySection(QByteArrayView specifier, const QByteArray &value)
{
    qsizetype at = specifier.indexOf("HEADER");
    if (at < 0) {
        at = specifier.indexOf("MIME");
    }
    if (at >= 0) {
        if (at == 0 || specifier[at - 1] != '.') {
            // BODY[HEADER], BODY[HEADER.FIELDS ...]: the message's own header.
            message()->setHead(value);
            m_needsParse = true;
            m_deliverMessage = true;
            return;
        }
        // BODY[1.2.MIME], BODY[1.HEADER]: the header of a part.
        const QByteArray section = specifier.first(at - 1).toByteArray();
        Folio::Content *content = part(section);
        content->setHead(value);
        content->parse();
        if (m_binarySections.contains(section)) {
            rewriteAs8Bit(content);
            content->parse();
        }
        return;
    }
    if (specifier.isEmpty()) {
        // BODY[]: the whole message.
        message()->setContent(Folio::CRLFtoLF(value));
        m_needsParse = true;
        m_deliverMessage = true;
        return;
    }
    // BODY[1], BODY[2.3], BODY[TEXT]: the body of a part.
    Folio::Content *content = part(specifier.toByteArray());
    content->setBody(value);
    content->parse();
}

void ItemReader::readBinarySection(QByteArrayView specifier, const QByteArray &value)
{
    if (specifier.isEmpty()) {
        message()->setContent(Folio::CRLFtoLF(value));
        m_needsParse = true;
        m_deliverMessage = true;
        return;
    }
    const QByteArray section = specifier.toByteArray();
    bool created = false;
    Folio::Content *content = part(section, &created);
    if (!created) {
        // Its MIME header came first.
        rewriteAs8Bit(content);
        content->parse();
    }
    content->setBody(value);
    if (!m_binarySections.contains(section)) {
        m_binarySections.append(section);
    }
}

Message ItemReader::read(const QList<QByteArray> &items)
{
    const qsizetype count = items.size();
    qsizetype i = 0;
    while (i < count) {
        const QByteArray &name = items.at(i);
        const bool isBody = hasPrefix(name, "BODY[");
        const bool isBinary = !isBody && hasPrefix(name, "BINARY[");
        qsizetype valueIndex = i + 1;
        // The specifier between the brackets.
        QByteArrayView specifier;
        if (isBody || isBinary) {
            const QByteArrayView rest = QByteArrayView(name).sliced(isBody ? 5 : 7);
            const qsizetype close = rest.indexOf(']');
            if (close >= 0) {
                specifier = rest.first(close);
            } else {
                // The parser split the name at its field list: "BODY[HEADER.FIELDS", "(TO FROM)]",
                // then the value.
                specifier = rest;
                qsizetype end = i + 1;
                while (end < count && !items.at(end).endsWith(']')) {
                    ++end;
                }
                valueIndex = end + 1;
            }
        }
        if (valueIndex >= count) {
            qCWarning(OSTREL_LOG, "FETCH reply got truncated, skipping.");
            break;
        }
        const QByteArray &value = items.at(valueIndex);
        i = valueIndex + 1;

        if (isBody || isBinary) {
            // Inside a list NIL arrives as its three letters; for a section it means that the
            // server has no such data, not a body "NIL".
            static const QByteArray none;
            const QByteArray &section = isWord(value, "NIL") ? none : value;
            if (isBody) {
                readBodySection(specifier, section);
            } else {
                readBinarySection(specifier, section);
            }
        } else if (isWord(name, "UID")) {
            if (!readNumber(value, &m_record.uid)) {
                m_record.uid = 0;
            }
        } else if (isWord(name, "RFC822.SIZE")) {
            if (!readNumber(value, &m_record.size)) {
                m_record.size = 0;
            }
            m_read.size = true;
        } else if (isWord(name, "FLAGS")) {
            m_record.flags = m_flagLists ? m_flagLists->flagsOf(value) : recordFlags(value);
            m_read.flags = true;
        } else if (isWord(name, "INTERNALDATE")) {
            m_internalDateText = value;
            m_hasInternalDate = true;
            m_internalDateRead = false;
            message();
            m_internalDateHeader = true;
        } else if (isWord(name, "X-GM-LABELS") || isWord(name, "X-GM-THRID") || isWord(name, "X-GM-MSGID")) {
            m_record.attributes.insert(name, QVariant(value));
        } else if (isWord(name, "BODYSTRUCTURE")) {
            addInternalDateHeader();
            int pos = 0;
            readStructureNode(value, pos, message());
            message()->assemble();
            m_deliverMessage = true;
        }
        // Anything else (MODSEQ, BODY, ENVELOPE, ...) is skipped with its value.
    }

    if (m_needsParse) {
        // What the header objects held so far, the internal date's too, is replaced.
        m_internalDateHeader = false;
        m_message->parse();
        // The header replaced what INTERNALDATE set; a header without a date keeps the internal one.
        if (m_hasInternalDate) {
            Folio::Headers::Date *date = m_message->date(Folio::DontCreate);
            if ((!date || !date->dateTime().isValid()) && internalDate().isValid()) {
                m_message->date(Folio::Create)->setDateTime(internalDate());
            }
        }
    }
    addInternalDateHeader();
    m_read.message = m_deliverMessage;
    if (deliversMessage(m_mode)) {
        message();
        m_deliverMessage = true;
    }
    if (m_deliverMessage) {
        m_record.message = m_message;
    }
    m_record.parts = std::move(m_sections);
    return std::move(m_record);
}

} // namespace

QList<QByteArray> readFlagList(const QByteArray &value)
{
    QList<QByteArray> flags;
    if (value.size() >= 2 && value.startsWith('(') && value.endsWith(')')) {
        const QByteArrayView inner = QByteArrayView(value).sliced(1, value.size() - 2);
        qsizetype start = 0;
        while (start <= inner.size()) {
            qsizetype end = inner.indexOf(' ', start);
            if (end < 0) {
                end = inner.size();
            }
            if (end > start) {
                flags.append(inner.sliced(start, end - start).toByteArray());
            }
            start = end + 1;
        }
    } else if (!value.isEmpty()) {
        flags.append(value);
    }
    return flags;
}

bool isSectionSpecifier(QByteArrayView text, bool sectionWords)
{
    if (isPartNumber(text)) {
        return true;
    }
    if (!sectionWords) {
        return false;
    }
    const qsizetype dot = text.lastIndexOf('.');
    if (dot < 0) {
        return text == "HEADER" || text == "TEXT";
    }
    const QByteArrayView word = text.sliced(dot + 1);
    return isPartNumber(text.first(dot)) && (word == "HEADER" || word == "TEXT" || word == "MIME");
}

QList<QByteArray> FlagLists::flagsOf(const QByteArray &value)
{
    // Runs of messages mostly share their flags: the last hit is tried first.
    if (isWord(m_entries[m_lastHit].value, value)) {
        return m_entries[m_lastHit].flags;
    }
    for (int i = 0; i < int(m_entries.size()); ++i) {
        if (isWord(m_entries[i].value, value)) {
            m_lastHit = i;
            return m_entries[i].flags;
        }
    }
    QList<QByteArray> flags = recordFlags(value);
    constexpr qsizetype largestKeptValue = 256; // a hostile value is not kept
    if (value.size() <= largestKeptValue) {
        // A copy of its own: the value's bytes belong to a reply buffer that gets refilled.
        m_entries[m_next] = Entry{QByteArray(value.constData(), value.size()), flags};
        m_lastHit = m_next;
        m_next = (m_next + 1) % int(m_entries.size());
    }
    return flags;
}

Message readItems(const QList<QByteArray> &items, FetchJob::FetchScope::Mode mode, ItemsRead *read,
                  FlagLists *flagLists)
{
    ItemReader reader(mode, flagLists);
    Message record = reader.read(items);
    if (read) {
        *read = reader.m_read;
    }
    return record;
}

void mergeItems(Message &earlier, Message &&later, const ItemsRead &read)
{
    if (later.uid != -1) {
        earlier.uid = later.uid;
    }
    if (read.size) {
        earlier.size = later.size;
    }
    if (read.flags) {
        earlier.flags = std::move(later.flags);
    }
    for (auto it = later.attributes.cbegin(); it != later.attributes.cend(); ++it) {
        earlier.attributes.insert(it.key(), it.value());
    }
    for (auto it = later.parts.cbegin(); it != later.parts.cend(); ++it) {
        earlier.parts.insert(it.key(), it.value());
    }
    // The header modes hand an empty message object even to a FLAGS-only reply: it must not
    // replace one that holds what the command fetched.
    if (read.message || !earlier.message) {
        earlier.message = std::move(later.message);
    }
}

} // namespace Ostrel::FetchReply
