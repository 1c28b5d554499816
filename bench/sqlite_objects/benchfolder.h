// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "sqlitetransport/sqlitetransportdriver.h"

#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>

// A local driver on a new folder in a temporary directory, with the tables of a model given as
// JSON text and a session of its own user: what the local-folder benchmarks start from.
class BenchFolder
{
public:
    // Installs the model and makes the tables of the entities named (every entity of the model
    // when none); false after printing the reason.
    bool open(const char *modelJson, const QStringList &entities = QStringList());

    kr::SqliteTransportDriver &driver() { return m_driver; }
    // The folder of the database files.
    QString path() const;
    // The session's user.
    QUuid user() const { return m_user; }

private:
    QTemporaryDir m_dir;
    kr::SqliteTransportDriver m_driver;
    QUuid m_user = QUuid::createUuid();
};
