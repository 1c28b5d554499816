// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnfinger.h"

#include "tarnrowcolumns.h"
#include <QCoreApplication>

// Converts a fingerprint template record to and from a row and supplies readable finger names. Row
// access runs the base class first and then the static column table, which pairs each column name
// with a member. fingerName() stands apart from this: it depends only on the finger number passed
// in, not on a record.
TarnFinger::TarnFinger(const QUuid &id, QObject *parent) : TarnAbstractUuidDataObject(id, parent) {}

TarnFinger::~TarnFinger() = default;

QString TarnFinger::entityName() const
{
    return QStringLiteral("template");
}

const TarnFinger::Columns &TarnFinger::columns()
{
    static const Columns table = [] {
        Columns columns;
        // Among the integer columns only num_finger is added with NullWhenZero; quality,
        // template_type_id and template_source_id are not. The names "template" and "finger_image"
        // also appear in TarnFingerCache::excludedColumns(), so renaming one here means renaming
        // it there.
        columns.add("client_id", &TarnFinger::m_clientId)
            .add("num_finger", &TarnFinger::m_numFinger, Columns::NullWhenZero)
            .add("is_active", &TarnFinger::m_isActive)
            .add("template", &TarnFinger::m_templateData)
            .add("finger_image", &TarnFinger::m_fingerImage)
            .add("template_hash", &TarnFinger::m_templateHash)
            .add("quality", &TarnFinger::m_quality)
            .add("template_type_id", &TarnFinger::m_templateTypeId)
            .add("template_source_id", &TarnFinger::m_templateSourceId)
            .add("old_system_template_id", &TarnFinger::m_oldSystemTemplateId)
            .add("template_creator_id", &TarnFinger::m_templateCreatorId)
            .add("template_eraser_id", &TarnFinger::m_templateEraserId);
        return columns;
    }();
    return table;
}

void TarnFinger::readColumns(const QVariantHash &row)
{
    // The base class handles its own columns; without this call they would be left out of the
    // record.
    TarnAbstractUuidDataObject::readColumns(row);
    columns().read(*this, row);
}

void TarnFinger::writeColumns(QVariantHash &row) const
{
    TarnAbstractUuidDataObject::writeColumns(row);
    columns().write(*this, row);
}

QString TarnFinger::fingerName(Tarn::NumFingerType finger)
{
    // There is no default label, so compilers that check enum switches can warn when a new
    // enumerator has no case. Numbers without a case leave the switch and get the numbered name
    // below.
    switch (finger) {
    case Tarn::UnknownFinger:
        break;
    case Tarn::RightThumbFinger:
        // The text must stay a literal inside the translate() call, because Qt's extraction tool
        // collects it from the source. The Russian text itself is shown when no translation is
        // installed.
        return QCoreApplication::translate("TarnFinger", "Большой палец правой руки");
    case Tarn::RightIndexFinger:
        return QCoreApplication::translate("TarnFinger", "Указательный палец правой руки");
    case Tarn::RightMiddleFinger:
        return QCoreApplication::translate("TarnFinger", "Средний палец правой руки");
    case Tarn::RightRingFinger:
        return QCoreApplication::translate("TarnFinger", "Безымянный палец правой руки");
    case Tarn::RightLittleFinger:
        return QCoreApplication::translate("TarnFinger", "Мизинец правой руки");
    case Tarn::LeftThumbFinger:
        return QCoreApplication::translate("TarnFinger", "Большой палец левой руки");
    case Tarn::LeftIndexFinger:
        return QCoreApplication::translate("TarnFinger", "Указательный палец левой руки");
    case Tarn::LeftMiddleFinger:
        return QCoreApplication::translate("TarnFinger", "Средний палец левой руки");
    case Tarn::LeftRingFinger:
        return QCoreApplication::translate("TarnFinger", "Безымянный палец левой руки");
    case Tarn::LeftLittleFinger:
        return QCoreApplication::translate("TarnFinger", "Мизинец левой руки");
    }
    // Reached for UnknownFinger and for numbers without a case, which are possible because
    // numFinger() casts a stored integer unchecked. Such a number 42 gives "Палец 42"; a
    // translation has to keep the %1.
    return QCoreApplication::translate("TarnFinger", "Палец %1").arg(int(finger));
}

#include "moc_tarnfinger.cpp"
