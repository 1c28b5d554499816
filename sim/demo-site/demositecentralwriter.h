// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "demositerows.h"

#include <QString>

// Writes the site's rows into a central PostgreSQL database, the way a site's central database
// holds them: the database is opened through the "pgsql" transport driver (which sets up a new
// one from its seed) and brought in line with the model, then every entity's rows are upserted
// in one transaction, every value bound. The site's local copy is then the loader's business.
class DemoSiteCentralWriter
{
public:
    // A central database named by "postgresql://USER@HOST[:PORT]/DATABASE"; the password is
    // never part of it: it comes from PGPASSWORD.
    struct Address
    {
        QString host;
        int port = 5432;
        QString database;
        QString user;
        QString password;

        // The address as given, without password.
        QString text() const;
    };

    // False with *error for a malformed address or one that carries a password.
    static bool parseAddress(const QString &text, Address *address, QString *error);

    static bool write(const Address &address, const QList<DemoSiteRows::EntityRows> &rows,
                      QString *error);
};
