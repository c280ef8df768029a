// SPDX-License-Identifier: MIT
#pragma once

#include "ostrel_export.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFlags>

namespace Ostrel {

/// Access rights of the IMAP ACL extension (RFC 4314), with the obsolete rights of RFC 2086 and the
/// annotation right of RFC 5257, and their one-letter wire form.
namespace Acl {

/// One access right; each comment starts with the right's letter on the wire.
enum Right {
    Lookup = 0x1,          ///< l: the mailbox is visible to LIST
    Read = 0x2,            ///< r: SELECT, FETCH, SEARCH, COPY from
    KeepSeen = 0x4,        ///< s: keep the seen state across sessions
    Write = 0x8,           ///< w: set flags other than seen and deleted
    Insert = 0x10,         ///< i: APPEND and COPY into
    Post = 0x20,           ///< p: post to the mailbox
    Create = 0x40,         ///< c: obsolete (RFC 2086) create
    CreateMailbox = 0x80,  ///< k: create child mailboxes
    DeleteMailbox = 0x100, ///< x: delete the mailbox
    DeleteMessage = 0x200, ///< t: set or clear the deleted flag
    Delete = 0x400,        ///< d: obsolete (RFC 2086) delete
    Admin = 0x800,         ///< a: administer, change the ACL
    Expunge = 0x1000,      ///< e: perform EXPUNGE
    WriteShared = 0x2000,  ///< n: write shared annotations (RFC 5257)
    Custom0 = 0x4000,      ///< 0 ... 9: site-defined rights
    Custom1 = 0x8000,      ///< 1: site-defined
    Custom2 = 0x10000,     ///< 2: site-defined
    Custom3 = 0x20000,     ///< 3: site-defined
    Custom4 = 0x40000,     ///< 4: site-defined
    Custom5 = 0x80000,     ///< 5: site-defined
    Custom6 = 0x100000,    ///< 6: site-defined
    Custom7 = 0x200000,    ///< 7: site-defined
    Custom8 = 0x400000,    ///< 8: site-defined
    Custom9 = 0x800000     ///< 9: site-defined
};
/// A set of rights.
Q_DECLARE_FLAGS(Rights, Right)

/// The rights named by the letters of `rights`. A leading "+" or "-" (the SETACL modifiers) is
/// skipped, and so is every byte that is not one of the 24 letters, upper-case letters included.
OSTREL_EXPORT Rights rightsFromString(QByteArrayView rights);

/// The letters of `rights` in the order of their flag values: "lrswipckxtdaen0123456789".
OSTREL_EXPORT QByteArray rightsToString(Rights rights);

/// `rights` with the obsolete "c" replaced by "k" and "x", and "d" by "t" and "e".
OSTREL_EXPORT Rights normalizedRights(Rights rights);

/// The normalized rights, plus "c" when "k" or "x" is set and "d" when "t" or "e" is set, for
/// servers that still speak RFC 2086.
OSTREL_EXPORT Rights denormalizedRights(Rights rights);

} // namespace Acl
} // namespace Ostrel

Q_DECLARE_OPERATORS_FOR_FLAGS(Ostrel::Acl::Rights)
