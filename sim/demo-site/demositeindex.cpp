// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "demositeindex.h"

#include "demositeids.h"

#include <QRegularExpression>
#include <QSet>

namespace DemoSiteIndex {

namespace {

// Rows every site shares: the people and what admits them, not where.
bool isShared(const QString &entity)
{
    static const QSet<QString> shared{
        QStringLiteral("zones"),       QStringLiteral("client"),
        QStringLiteral("cards"),       QStringLiteral("temporary_cards"),
        QStringLiteral("skud_groups"), QStringLiteral("skud_roles"),
        QStringLiteral("schedule"),    QStringLiteral("schedule_detail"),
        QStringLiteral("guest_memo"),  QStringLiteral("client_skud_groups"),
        QStringLiteral("client_roles")};
    return shared.contains(entity);
}

// Compares everything but the last four bytes, which hold the serial. The two bytes before them
// must be zero, so an id that already carries a site number is not taken for a demo id and is
// never renumbered.
bool isDemoId(const QUuid &id)
{
    const QUuid demo = DemoSiteIds::siteId(0);
    return id.data1 == demo.data1 && id.data2 == demo.data2 && id.data3 == demo.data3 &&
           id.data4[0] == demo.data4[0] && id.data4[1] == demo.data4[1] && id.data4[2] == 0 &&
           id.data4[3] == 0;
}

// Rewrites one field value at a time for a given site. Ids outside the demo's pattern and ids of
// shared rows come back unchanged.
class Mapper
{
public:
    Mapper(const QSet<QUuid> &shared, int index) : m_shared(shared), m_index(index) {}

    QUuid id(const QUuid &demoId) const
    {
        return isDemoId(demoId) && !m_shared.contains(demoId) ? siteId(demoId, m_index) : demoId;
    }

    QVariant value(const QVariant &value) const
    {
        // Works by the type held: ids directly, texts by searching them, lists item by item.
        // Numbers, dates, flags and byte arrays pass through as they are.
        switch (value.typeId()) {
        case QMetaType::QUuid:
            return id(value.toUuid());
        case QMetaType::QString:
            return text(value.toString());
        case QMetaType::QVariantList: {
            QVariantList items = value.toList();
            // The recursion reaches ids inside lists, such as a zone's "ladder".
            for (QVariant &item : items)
                item = this->value(item);
            return items;
        }
        default:
            return value;
        }
    }

private:
    // The ids within a text: the settings name devices and check point devices by id.
    QString text(const QString &source) const
    {
        static const QRegularExpression uuidText(QStringLiteral(
            "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}"));
        QString result;
        qsizetype from = 0;
        QRegularExpressionMatchIterator matches = uuidText.globalMatch(source);
        while (matches.hasNext()) {
            const QRegularExpressionMatch match = matches.next();
            result += QStringView(source).mid(from, match.capturedStart() - from);
            const QUuid found = QUuid::fromString(match.capturedView());
            // A shared demo id found in a text goes through id() as well and keeps its value. Text
            // that is no demo id is copied exactly as it was written.
            result += isDemoId(found) ? id(found).toString(QUuid::WithoutBraces) : match.captured();
            from = match.capturedEnd();
        }
        // A match is 36 characters long, so from stays 0 only when nothing matched.
        if (from == 0)
            return source;
        return result + QStringView(source).mid(from);
    }

    QSet<QUuid> m_shared;
    int m_index = 0;
};

} // namespace

QUuid siteId(const QUuid &demoId, int index)
{
    QUuid id = demoId;
    // High byte first: site 300 gives 0x01 and 0x2c. The header's maximum, 9999, is 0x270f and
    // fits.
    id.data4[2] = uchar(index >> 8);
    id.data4[3] = uchar(index);
    return id;
}

void apply(QList<DemoSiteRows::EntityRows> *rows, int index)
{
    if (index == 0)
        return;
    // The shared ids are gathered in a pass of their own, before any field changes, because rows
    // of other entities refer to them: a check point names its zone, a rule its group.
    QSet<QUuid> shared;
    for (const DemoSiteRows::EntityRows &entity : std::as_const(*rows)) {
        if (!isShared(entity.first))
            continue;
        for (const QVariantHash &row : entity.second)
            shared.insert(row.value(QStringLiteral("id")).toUuid());
    }
    const Mapper mapper(shared, index);
    for (DemoSiteRows::EntityRows &entity : *rows) {
        for (QVariantHash &row : entity.second) {
            // The row's own id and its references go through the same mapping, so links between
            // rows still match afterwards.
            for (auto field = row.begin(); field != row.end(); ++field)
                field.value() = mapper.value(field.value());
        }
    }
}

} // namespace DemoSiteIndex
