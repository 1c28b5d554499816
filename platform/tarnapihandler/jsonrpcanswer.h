// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnapihandler_export.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QJsonObject>
#include <QJsonValue>

// A controller's answer as the fronts send it: a JSON object, or a list whose rows are written
// as compact JSON text while they are read, so a long list is never held as objects beside
// its text. The text a front sends is the one the same answer built as one object gives.
class TARNAPIHANDLER_EXPORT JsonRpcAnswer
{
public:
    JsonRpcAnswer() = default;                // nothing to send
    JsonRpcAnswer(const QJsonObject &object); // NOLINT(google-explicit-constructor)
    // A list answering the request with this id; its rows follow.
    static JsonRpcAnswer list(const QJsonValue &id);

    bool isEmpty() const { return !m_isList && m_object.isEmpty(); }
    bool isList() const { return m_isList; }

    // The row's compact text after the rows before it.
    void appendRow(const QJsonObject &row);
    // A row already written as compact JSON text.
    void appendRowText(const QByteArray &text);
    qsizetype rowCount() const { return m_rowCount; }

    // The answer as an object: as given, or for a list the response with the rows read back.
    QJsonObject object() const;
    // The response object; a list's "result" is null there.
    QJsonObject envelope() const { return m_object; }
    // The compact text of an envelope (the list's envelope with members added before
    // "result") with the rows as its "result", in parts sent one after the other.
    QByteArrayList textParts(const QJsonObject &envelope) const;
    QByteArray text(const QJsonObject &envelope) const;

private:
    QJsonObject m_object;
    // The rows' texts, comma separated, in pieces of about a megabyte: a long list grows by
    // adding a piece, never by moving what it holds.
    QByteArrayList m_rows;
    qsizetype m_rowCount = 0;
    bool m_isList = false;
};
