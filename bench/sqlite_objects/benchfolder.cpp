// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "benchfolder.h"

#include <krcore/dbstructcollection.h>
#include <krcore/session.h>

#include <QFile>

#include <cstdio>

static bool failed(const QString &what)
{
    std::printf("%s\n", qPrintable(what));
    std::fflush(stdout);
    return false;
}

QString BenchFolder::path() const
{
    return m_dir.filePath(QStringLiteral("localdb"));
}

bool BenchFolder::open(const char *modelJson, const QStringList &entities)
{
    const QString modelPath = m_dir.filePath(QStringLiteral("model.json"));
    {
        QFile file(modelPath);
        if (!m_dir.isValid() || !file.open(QIODevice::WriteOnly) || file.write(modelJson) < 0)
            return failed(QStringLiteral("cannot write the model to ") + modelPath);
    }
    kr::DbStructCollection::setModelFile(modelPath);
    kr::DbStructCollection::reset();
    if (!m_driver.open(path(), QString(), QString(), QString(), 0, QString()))
        return failed(QStringLiteral("cannot open the folder: ") + m_driver.lastError().text());
    const QStringList names =
        entities.isEmpty() ? kr::DbStructCollection::completeEntitiesList() : entities;
    for (const QString &entity : names) {
        if (!m_driver.restoreClassScheme(entity))
            return failed(QStringLiteral("cannot make ") + entity + QStringLiteral(": ") +
                          m_driver.lastError().text());
    }
    m_driver.setCurrentSession(kr::Session(m_user, QStringLiteral("bench"), QStringLiteral("bench"),
                                           QUuid::createUuid(), QUuid(), {}));
    return true;
}
