// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QJsonObject>
#include <QSet>
#include <QString>

class QSqlRecord;

// One row of a reference list as its JSON object: null columns left out, binary columns as
// base64 text, and no secret of a service, controller, camera or setting in the answer.
class CodifierRow
{
public:
    CodifierRow(const QString &codifier, const QSet<QString> &binaryFields);

    QJsonObject toJson(const QSqlRecord &record) const;

    // A JSON value without the members whose keys name secrets and without the user info of
    // URLs, at any depth (kr::SecretRule).
    static QJsonValue withoutSecrets(const QJsonValue &value);

private:
    // False when the column stays out of the answer; else *value is what it sends.
    bool columnValue(const QSqlRecord &record, int column, QJsonValue *value) const;

    QString m_codifier;
    QSet<QString> m_binaryFields;
};
