// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "structurechecks.h"

// Supplies the names and descriptions under which four structure checks are listed: tables and
// schemas, triggers, enumerations and stored functions. Each constructor accepts a driver, as the
// other driver checks do, but leaves the parameter unnamed and keeps nothing of it, so these
// objects do not depend on the driver's lifetime. They also pass a null parent to the base class,
// so no QObject parent will delete them unless one is set later.
FunctionCheckTablePresence::FunctionCheckTablePresence(kr::SqlBase *) : IConflictFunction(nullptr)
{
}

QString FunctionCheckTablePresence::functionName()
{
    return QObject::tr("Наличие таблиц и схем");
}

QString FunctionCheckTablePresence::functionDescription()
{
    return QObject::tr("Проверяет наличие всех таблиц и схем в БД");
}

FunctionCheckTriggers::FunctionCheckTriggers(kr::SqlBase *) : IConflictFunction(nullptr) {}

QString FunctionCheckTriggers::functionName()
{
    return QObject::tr("Проверка триггеров");
}

QString FunctionCheckTriggers::functionDescription()
{
    return QObject::tr("Проверяет наличие всех триггеров в БД");
}

FunctionCheckEnums::FunctionCheckEnums(kr::SqlBase *) : IConflictFunction(nullptr) {}

QString FunctionCheckEnums::functionName()
{
    return QObject::tr("Проверка перечислений");
}

QString FunctionCheckEnums::functionDescription()
{
    return QObject::tr("Проверяет наличие всех значений всех перечислений");
}

FunctionCheckFunctions::FunctionCheckFunctions(kr::SqlBase *) : IConflictFunction(nullptr) {}

QString FunctionCheckFunctions::functionName()
{
    return QObject::tr("Проверка хранимых функций");
}

QString FunctionCheckFunctions::functionDescription()
{
    return QObject::tr("Проверяет все харнимые функции в БД");
}
