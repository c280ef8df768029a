// SPDX-License-Identifier: MIT
// Internal, not installed.
#pragma once

#include "ostrel_export.h"

#include <QByteArray>
#include <QList>
#include <QMetaType>

#include <cstring>
#include <variant>

namespace Ostrel {

// `text == word`, lengths first and the bytes compared inline: every reply passes tests like these,
// and QByteArray's operator== calls out of line whenever the lengths match.
inline bool isWord(const QByteArray &text, QByteArrayView word)
{
    return text.size() == word.size() && std::memcmp(text.constData(), word.data(), size_t(word.size())) == 0;
}

// What a part of the other kind gives. At namespace scope: a static inside the accessors would be
// checked for its initialisation at every call, and replies are asked for their parts many times.
inline const QByteArray noPartString;
inline const QList<QByteArray> noPartList;

// One server message: a line with its literals, read into strings and parenthesized lists, and the
// items between "[" and "]" taken out into responseCode. NIL arrives as an empty list part.
//
// The first content part is the tag ("*", "+" or a command tag), the second the status or keyword.
// Every container is implicitly shared, so handing a Response through a queued signal copies no bytes.
struct OSTREL_TESTS_EXPORT Response
{
    class Part
    {
        // One of the two at a time: a part takes 32 bytes instead of 56, and a message's parts
        // fewer cache lines, which both threads read.
        using Value = std::variant<QByteArray, QList<QByteArray>>;

    public:
        // The index of the alternative in Value.
        enum Kind { String = 0, List = 1 };

        // An empty string part.
        Part() = default;

        explicit Part(const QByteArray &string)
            : m_value(std::in_place_index<String>, string)
        {}
        explicit Part(const QList<QByteArray> &list)
            : m_value(std::in_place_index<List>, list)
        {}
        explicit Part(QByteArray &&string)
            : m_value(std::in_place_index<String>, std::move(string))
        {}
        explicit Part(QList<QByteArray> &&list)
            : m_value(std::in_place_index<List>, std::move(list))
        {}

        Kind kind() const { return Kind(m_value.index()); }
        // For the reader that refills spent responses in place: the storage of a kind, which turns
        // the part into one of that kind, empty unless it was of that kind already.
        QByteArray &stringStorage() { return storage<String>(); }
        QList<QByteArray> &listStorage() { return storage<List>(); }
        // The string of a string part; empty for a list part.
        const QByteArray &toString() const
        {
            const QByteArray *string = std::get_if<String>(&m_value);
            return string ? *string : noPartString;
        }
        // The elements of a list part (nested lists keep their parentheses); empty for a string part.
        const QList<QByteArray> &toList() const
        {
            const QList<QByteArray> *list = std::get_if<List>(&m_value);
            return list ? *list : noPartList;
        }

        friend bool operator==(const Part &a, const Part &b) { return a.m_value == b.m_value; }

    private:
        template<Kind kind>
        std::variant_alternative_t<kind, Value> &storage()
        {
            if (m_value.index() != kind) {
                m_value.template emplace<kind>();
            }
            return *std::get_if<kind>(&m_value);
        }

        Value m_value;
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
