// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>
#include <QTest>

#include <optional>

namespace TestSupport {

// The throwaway PostgreSQL server that scripts/test.sh starts on loopback.
struct PostgresAddress
{
    QString host;
    int port = 0;
    QString user;
    QString password;
    QString database;
};

bool isCi();
// Read from TARN_TEST_PG_HOST/PORT/USER/PASSWORD/DB; empty when the server is absent.
std::optional<PostgresAddress> postgresAddress();

// Opens a fresh, uniquely named QPSQL connection; returns its name (empty on failure,
// with the reason in *error).
QString openPostgres(const PostgresAddress &address, QString *error = nullptr);

} // namespace TestSupport

// Fills `addr` or ends the test: a failure under CI=true, a skip elsewhere.
#define TARN_REQUIRE_POSTGRES(addr)                                                                \
    do {                                                                                           \
        const auto found_ = TestSupport::postgresAddress();                                        \
        if (!found_) {                                                                             \
            if (TestSupport::isCi())                                                               \
                QFAIL("PostgreSQL test server missing (TARN_TEST_PG_* not set) under CI");         \
            QSKIP("PostgreSQL test server not available (run scripts/test.sh)");                   \
        }                                                                                          \
        addr = *found_;                                                                            \
    } while (false)
