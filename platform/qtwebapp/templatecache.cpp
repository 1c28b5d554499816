// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "templatecache.h"
#include "qtwebapplogging.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSettings>
#include <QStringDecoder>

// Loads text templates by name, in the best available language, and keeps the decoded text in a
// cache for a limited time. A relative folder is taken relative to the settings file: "tpl" with
// "/etc/app/app.ini" means "/etc/app/tpl". getTemplate() turns the locales into candidate names
// and asks load() for one after the other. Between the two, a null string means not found, while
// an empty template is a valid result.
TemplateCache::TemplateCache(const QSettings *settings, QObject *parent) : QObject(parent)
{
    auto value = [settings](const char *key, const QVariant &fallback) {
        return settings ? settings->value(QLatin1String(key), fallback) : fallback;
    };
    const QString path = value("path", QStringLiteral(".")).toString();
    if (QDir::isAbsolutePath(path) || !settings) {
        m_path = QDir::cleanPath(path);
    } else {
        const QFileInfo settingsFile(settings->fileName());
        m_path = QDir::cleanPath(QFileInfo(settingsFile.absolutePath(), path).absoluteFilePath());
    }
    m_suffix = value("suffix", QStringLiteral(".tpl")).toString();
    m_encoding = value("encoding", QStringLiteral("UTF-8")).toString().toLatin1();
    m_cacheTimeout = value("cacheTime", 60000).toInt();
    m_cache.setMaxCost(value("cacheSize", 1000000).toLongLong());
}

TemplateCache::~TemplateCache() = default;

// Candidates follow the order of the list; weights are cut off, not compared. For "mail" and
// "de-AT;q=0.9, en" it tries "mail-de-AT", "mail-en" and then plain "mail".
QString TemplateCache::getTemplate(const QString &templateName, const QString &locales)
{
    QStringList names;
    const QStringList localeList = locales.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &locale : localeList) {
        const QString tag = locale.section(QLatin1Char(';'), 0, 0).trimmed();
        if (!tag.isEmpty())
            names.append(templateName + QLatin1Char('-') + tag);
    }
    names.append(templateName);
    for (const QString &name : std::as_const(names)) {
        const QString text = load(name);
        if (!text.isNull())
            return text;
    }
    qCWarning(lcQtWebApp) << "TemplateCache: cannot find template" << templateName;
    return QString();
}

QString TemplateCache::load(const QString &name)
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    {
        QMutexLocker locker(&m_mutex);
        if (const Entry *entry = m_cache.object(name)) {
            // A timeout of zero or less means that entries do not expire.
            if (m_cacheTimeout <= 0 || now - entry->loaded <= m_cacheTimeout)
                return entry->text;
            m_cache.remove(name);
        }
    }
    // Names come from code, but a stray "../" must still not leave the template folder.
    const QString fileName = QDir::cleanPath(m_path + QLatin1Char('/') + name + m_suffix);
    const QString root = QFileInfo(m_path).canonicalFilePath();
    const QString canonical = QFileInfo(fileName).canonicalFilePath();
    // The canonical path of a missing file is empty, so it ends here too. Misses are not cached,
    // and a template added later is found on the next call.
    if (root.isEmpty() || !canonical.startsWith(root + QLatin1Char('/')))
        return QString();
    QFile file(canonical);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QStringDecoder decoder(m_encoding.constData());
    // An unknown encoding name falls back to UTF-8.
    if (!decoder.isValid())
        decoder = QStringDecoder(QStringDecoder::Utf8);
    QString text = decoder.decode(file.readAll());
    // An empty file may decode to a null string, which getTemplate() would take for a missing
    // template.
    if (text.isNull())
        text = QLatin1String("");
    // The lock is not held while reading, so two threads may load the same template; the later
    // insert replaces the earlier one.
    QMutexLocker locker(&m_mutex);
    m_cache.insert(name, new Entry{text, now}, text.size());
    return text;
}

#include "moc_templatecache.cpp"
