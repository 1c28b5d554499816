// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarntemporarycards.h"

#include "tarnrowcolumns.h"

// Maps a temporary card to and from a row of column values. The base class goes first in both
// directions, then the shared table moves the card's uid and number, so a new stored field needs
// only its member and a table entry, besides any accessors.
TarnTemporaryCards::TarnTemporaryCards(const QUuid &id, QObject *parent)
    : TarnAbstractUuidDataObject(id, parent)
{
}

TarnTemporaryCards::~TarnTemporaryCards() = default;

QString TarnTemporaryCards::entityName() const
{
    return QStringLiteral("temporary_cards");
}

const TarnTemporaryCards::Columns &TarnTemporaryCards::columns()
{
    // Filled inside the initialiser, so no caller can see a half-built table.
    static const Columns table = [] {
        Columns columns;
        columns.add("card_uid", &TarnTemporaryCards::m_cardUid)
            .add("card_number", &TarnTemporaryCards::m_cardNumber);
        return columns;
    }();
    return table;
}

void TarnTemporaryCards::readColumns(const QVariantHash &row)
{
    TarnAbstractUuidDataObject::readColumns(row);
    columns().read(*this, row);
}

void TarnTemporaryCards::writeColumns(QVariantHash &row) const
{
    TarnAbstractUuidDataObject::writeColumns(row);
    columns().write(*this, row);
}

#include "moc_tarntemporarycards.cpp"
