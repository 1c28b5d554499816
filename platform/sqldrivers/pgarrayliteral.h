// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

// Reads array text in PostgreSQL's literal form ("{a,\"b,c\",NULL}"), the form in which the
// local database stores array columns. Nested arrays are read flat, element by element.
class PgArrayLiteral
{
public:
    using Elements = QList<std::optional<QString>>; // std::nullopt is an SQL NULL element

    // False with the reason in *error when the text is not an array literal.
    static bool parse(QStringView text, Elements *elements, QString *error = nullptr);
};
