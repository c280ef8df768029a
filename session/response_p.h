// SPDX-License-Identifier: MIT
// Internal, not installed.
#pragma once

#include "ostrel_export.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>

#include <cstring>

namespace Ostrel {

// `text == word`, lengths first and the bytes compared inline: every reply passes tests like these,
// and QByteArray's operator== calls out of line whenever the lengths match.
inline bool isWord(const QByteArray &text, QByteArrayView word)
{
    return text.size() == word.size() && std::memcmp(text.constData(), word.data(), size_t(word.size())) == 0;
}

// One server message: a line with its literals, read into strings and parenthesized lists, and the
// items between "[" and "]" taken out into responseCode. NIL arrives as an empty list part.
//
// The first content part is the tag ("*", "+" or a command tag), the second the status or keyword.
// Every container is implicitly shared, so handing a Response through a queued signal copies no bytes.
struct OSTREL_TESTS_EXPORT Response
{
    class Part
    {
    public:
        enum Kind { String = 0, List = 1 };

        // An empty string part.
        Part() = default;

        explicit Part(const QByteArray &string)
            : m_kind(String)
            , m_string(string)
        {}
        explicit Part(const QList<QByteArray> &list)
            : m_kind(List)
            , m_list(list)
        {}
        explicit Part(QByteArray &&string)
            : m_kind(String)
            , m_string(std::move(string))
        {}
        explicit Part(QList<QByteArray> &&list)
            : m_kind(List)
            , m_list(std::move(list))
        {}

        Kind kind() const { return m_kind; }
        // For the reader that refills spent responses in place: the kind with its own storage (the
        // other one must be empty).
        void setKind(Kind kind) { m_kind = kind; }
        QByteArray &stringStorage() { return m_string; }
        QList<QByteArray> &listStorage() { return m_list; }
        // The string of a string part; empty for a list part.
        const QByteArray &toString() const { return m_string; }
        // The elements of a list part (nested lists keep their parentheses); empty for a string part.
        const QList<QByteArray> &toList() const { return m_list; }

        friend bool operator==(const Part &a, const Part &b)
        {
            return a.m_kind == b.m_kind && a.m_string == b.m_string && a.m_list == b.m_list;
        }

    private:
        Kind m_kind = String;
        QByteArray m_string;
        QList<QByteArray> m_list;
    };

    // The form used in logs and error texts: "* OK UIDs valid [ UIDVALIDITY 123  ]".
    QByteArray toString() const;

    friend bool operator==(const Response &a, const Response &b)
    {
        return a.content == b.content && a.responseCode == b.responseCode;
    }

    QList<Part> content;
    QList<Part> responseCode;
    // What the session's reader counted for it when it read it (see SessionThread::responseSize()).
    qint64 readSize = 0;
};

} // namespace Ostrel

// Only members that Qt moves in memory: lists of responses grow and shrink without moving each one.
Q_DECLARE_TYPEINFO(Ostrel::Response::Part, Q_RELOCATABLE_TYPE);
Q_DECLARE_TYPEINFO(Ostrel::Response, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(Ostrel::Response)
