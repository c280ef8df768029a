// SPDX-License-Identifier: MIT
#include "lingo.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <libintl.h>

// glibc and GNU libintl bump this counter to drop their cache of looked-up texts; setLanguages()
// bumps it so that texts already looked up follow the new language.
extern "C" int _nl_msg_cat_cntr;

namespace Lingo {

namespace {

struct Registry
{
    QMutex mutex;
    QHash<QByteArray, QString> directories; // chosen by setCatalogDirectory()
    QHash<QByteArray, bool> bound;          // domains already handed to bindtextdomain()
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

void bindDomain(const QByteArray &domain, const QString &directory)
{
    bindtextdomain(domain.constData(), QFile::encodeName(directory).constData());
    bind_textdomain_codeset(domain.constData(), "UTF-8");
}

void ensureBound(const char *domain)
{
    Registry &r = registry();
    QMutexLocker locker(&r.mutex);
    const QByteArray key(domain);
    if (r.bound.value(key)) {
        return;
    }
    const QString directory = r.directories.value(key, QStringLiteral(LINGO_DEFAULT_LOCALEDIR));
    bindDomain(key, directory);
    r.bound.insert(key, true);
}

} // namespace

QString translate(const char *domain, const char *context, const char *source)
{
    if (!source || !*source) {
        return QString();
    }
    ensureBound(domain);
    if (!context) {
        return QString::fromUtf8(dgettext(domain, source));
    }
    // gettext keeps a text with a context under "context\004source".
    const QByteArray key = QByteArray(context) + '\004' + source;
    const char *found = dgettext(domain, key.constData());
    if (found == key.constData() || std::strcmp(found, key.constData()) == 0) {
        return QString::fromUtf8(source);
    }
    return QString::fromUtf8(found);
}

void setCatalogDirectory(const char *domain, const QString &directory)
{
    Registry &r = registry();
    QMutexLocker locker(&r.mutex);
    const QByteArray key(domain);
    r.directories.insert(key, directory);
    bindDomain(key, directory);
    r.bound.insert(key, true);
}

void setLanguages(const QStringList &languages)
{
    if (languages.isEmpty()) {
        unsetenv("LANGUAGE");
    } else {
        setenv("LANGUAGE", languages.join(QLatin1Char(':')).toUtf8().constData(), 1);
        // gettext ignores LANGUAGE under the "C" locale; C.UTF-8 keeps every other behaviour of "C".
        const char *current = std::setlocale(LC_MESSAGES, nullptr);
        if (!current || std::strcmp(current, "C") == 0 || std::strcmp(current, "POSIX") == 0) {
            std::setlocale(LC_MESSAGES, "C.UTF-8");
        }
    }
    ++_nl_msg_cat_cntr;
}

} // namespace Lingo
