// SPDX-License-Identifier: MIT
#pragma once

#include "folio_export.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QString>

namespace Folio {

/// `text` with every CR LF pair turned into LF; lone CRs stay.
FOLIO_EXPORT QByteArray CRLFtoLF(const QByteArray &text);

/// The date of an RFC 5322 date-time (obsolete forms included: zone names, two-digit years,
/// comments) or of an IMAP date-time ("05-Mar-2024 09:03:07 +0000"), with its zone offset; invalid
/// when it cannot be read.
FOLIO_EXPORT QDateTime parseDate(QByteArrayView text);

/// `bytes` decoded in `charset` (a MIME charset name, case-insensitive, RFC 2231 "*language"
/// suffix allowed). When the charset is empty or unknown, well-formed UTF-8 is read as UTF-8 and
/// anything else as Latin-1, so the bytes stay readable.
FOLIO_EXPORT QString decodeCharset(const QByteArray &bytes, QByteArrayView charset);

/// Header text with its RFC 2047 encoded words decoded: B and Q encodings, any charset
/// decodeCharset() reads; white space between adjacent encoded words is dropped and their bytes are
/// joined before decoding, so a character split over two words survives. Malformed words are kept
/// as they are; other bytes are read as UTF-8 when well-formed, else as Latin-1.
FOLIO_EXPORT QString decodeEncodedWords(QByteArrayView text);

/// Quoted-printable content (RFC 2045, section 6.7) decoded: "=XX" in either case, soft line breaks
/// after "=" (CR LF or LF), white space at line ends dropped; an "=" that starts no valid sequence
/// is kept.
FOLIO_EXPORT QByteArray decodeQuotedPrintable(QByteArrayView text);

} // namespace Folio
