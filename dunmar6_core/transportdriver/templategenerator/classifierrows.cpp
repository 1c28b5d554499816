// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "classifierrows.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtEndian>

namespace ClassifierRows {

// Parses a file into its top-level object. A valid document whose top level is an array gives true
// with an empty object, so the caller must check for the content it needs.
static bool readJson(const QString &path, QJsonObject *object, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("can't read %1").arg(path);
        return false;
    }
    QJsonParseError parse;
    *object = QJsonDocument::fromJson(file.readAll(), &parse).object();
    if (parse.error == QJsonParseError::NoError)
        return true;
    *error = QStringLiteral("%1: %2").arg(path, parse.errorString());
    return false;
}

// Reads a compiled gettext file into a map from original to translation. An unreadable, short or
// foreign file gives an empty map, and countries() then keeps the original names.
QHash<QString, QString> gettextCatalogue(const QString &path)
{
    QHash<QString, QString> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    const QByteArray data = file.readAll();
    // The header words read below end at byte 20, so a shorter file can't hold them.
    if (data.size() < 20)
        return messages;
    const auto *bytes = reinterpret_cast<const uchar *>(data.constData());
    // The magic number tells the byte order of the whole file.
    const bool little = qFromLittleEndian<quint32>(bytes) == 0x950412deU;
    if (!little && qFromBigEndian<quint32>(bytes) != 0x950412deU)
        return messages;
    // Reads a 32-bit word in the file's byte order, or gives -1 if it would reach past the data.
    const auto word = [&](qsizetype offset) -> qsizetype {
        if (offset < 0 || offset + 4 > data.size())
            return -1;
        return little ? qFromLittleEndian<quint32>(bytes + offset)
                      : qFromBigEndian<quint32>(bytes + offset);
    };
    // Each table entry takes 8 bytes, a length and then an offset. For a table at 28, entry 2 has
    // its length at 44 and its offset at 48. Both are checked against the file's size before the
    // text is copied.
    const auto text = [&](qsizetype table, qsizetype index, QString *out) {
        const qsizetype length = word(table + index * 8);
        const qsizetype offset = word(table + index * 8 + 4);
        if (length < 0 || offset < 0 || offset + length > data.size())
            return false;
        *out = QString::fromUtf8(data.constData() + offset, length);
        return true;
    };
    const qsizetype count = word(8);
    const qsizetype originals = word(12);
    const qsizetype translations = word(16);
    for (qsizetype i = 0; i < count; ++i) {
        QString original;
        QString translation;
        // A damaged entry ends the reading, but the pairs found so far are kept.
        if (!text(originals, i, &original) || !text(translations, i, &translation))
            break;
        // The entry with an empty original holds the catalogue's own header, and an empty
        // translation means untranslated; neither may replace a name.
        if (!original.isEmpty() && !translation.isEmpty())
            messages.insert(original, translation);
    }
    return messages;
}

// Appends one row per country to rows and leaves it unchanged on failure, when error is set.
bool countries(const QString &isoJson, const QHash<QString, QString> &translations,
               QList<TemplateRow> *rows, QString *error)
{
    QJsonObject root;
    if (!readJson(isoJson, &root, error))
        return false;
    const QJsonArray list = root.value(QStringLiteral("3166-1")).toArray();
    if (list.isEmpty()) {
        *error = QStringLiteral("%1 holds no country").arg(isoJson);
        return false;
    }
    const auto translated = [&](const QString &text) { return translations.value(text, text); };
    const QString entity = QStringLiteral("oksm");
    for (const QJsonValue &value : list) {
        const QJsonObject country = value.toObject();
        const QString name = country.value(QStringLiteral("name")).toString();
        // A missing official or common name falls back to the plain name, and translated() falls
        // back to the untranslated text, so a gap in either source doesn't blank a name.
        const QString official = country.value(QStringLiteral("official_name")).toString(name);
        const QString common = country.value(QStringLiteral("common_name")).toString(name);
        QVariantMap values = TemplateRows::systemColumns(entity);
        // Goes in after the system columns and so wins where a key occurs in both. The numeric
        // code loses its leading zeros as an id: "004" becomes 4.
        values.insert(
            {{QStringLiteral("id"), country.value(QStringLiteral("numeric")).toString().toInt()},
             {QStringLiteral("alfa2"), country.value(QStringLiteral("alpha_2")).toString()},
             {QStringLiteral("alfa3"), country.value(QStringLiteral("alpha_3")).toString()},
             {QStringLiteral("name"), translated(official)},
             {QStringLiteral("short_name"), translated(common)}});
        rows->append({entity, values});
    }
    return true;
}

} // namespace ClassifierRows
