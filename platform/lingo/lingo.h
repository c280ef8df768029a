// SPDX-License-Identifier: MIT
#pragma once

#include "lingo_export.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <concepts>

/// Translated user-visible texts, looked up with gettext in a text domain.
///
/// Source texts are English; a context (gettext's msgctxt) tells apart equal source texts with
/// different meanings. Placeholders `%1`, `%2`, ... are replaced in one pass, so a substituted
/// value that itself contains `"%2"` is left alone.
namespace Lingo {

/// The translated text of `source` in `domain`, or `source` itself when the catalogue has none.
/// `context` may be null. Thread-safe.
LINGO_EXPORT QString translate(const char *domain, const char *context, const char *source);

/// Where the compiled catalogues of `domain` live:
/// `<directory>/<language>/LC_MESSAGES/<domain>.mo`. Without a call the installation's locale
/// directory is used. Call before the first lookup in that domain, or texts already looked up may
/// stay in the old language.
LINGO_EXPORT void setCatalogDirectory(const char *domain, const QString &directory);

/// Chooses the languages to translate to, in order of preference ("de", "pt_BR"), in place of the
/// environment's LANGUAGE/LC_ALL/LC_MESSAGES/LANG. An empty list returns to the environment's choice.
/// Changes process-wide state (the LANGUAGE variable and, under the "C" locale, the LC_MESSAGES
/// category), so call it from the main thread while no other thread looks up texts.
LINGO_EXPORT void setLanguages(const QStringList &languages);

namespace Detail {
inline QString toArgument(const QString &value)
{
    return value;
}
inline QString toArgument(const QByteArray &value)
{
    return QString::fromUtf8(value);
}
inline QString toArgument(const char *value)
{
    return QString::fromUtf8(value);
}
template<std::integral T>
QString toArgument(T value)
{
    return QString::number(value);
}
} // namespace Detail

/// translate() followed by the substitution of `%1`, `%2`, ... with `arguments` (strings, byte arrays
/// read as UTF-8, or integers).
template<typename... Arguments>
QString text(const char *domain, const char *context, const char *source, const Arguments &...arguments)
{
    const QString translated = translate(domain, context, source);
    if constexpr (sizeof...(Arguments) == 0) {
        return translated;
    } else {
        return translated.arg(Detail::toArgument(arguments)...);
    }
}

} // namespace Lingo
