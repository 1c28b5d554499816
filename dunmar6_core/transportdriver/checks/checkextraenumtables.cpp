// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "checkextraenumtables.h"

// Supplies the translated name and description of a check whose survey and repair are empty in the
// class itself; the driver is merely kept.
CheckExtraEnumTables::CheckExtraEnumTables(kr::SqlBase *driver, QObject *parent)
    : IConflictFunction(parent), m_driver(driver)
{
}

QString CheckExtraEnumTables::functionName()
{
    return QObject::tr("Проверка лишних перечислений");
}

QString CheckExtraEnumTables::functionDescription()
{
    return QObject::tr("Проверка наличия лишних таблиц перечислений в БД");
}

#include "moc_checkextraenumtables.cpp"
