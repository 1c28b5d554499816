// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "jsonrpcanswer.h"

#include "jsonrpcmessage.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace {

const QString resultKey = QStringLiteral("result");
// How a compact text of an object whose last member is a null "result" ends.
constexpr char nullResultEnd[] = "\"result\":null}";
// The size of the rows' pieces, each sent as a part of its own.
constexpr qsizetype pieceBytes = 1024 * 1024;

} // namespace

JsonRpcAnswer::JsonRpcAnswer(const QJsonObject &object) : m_object(object) {}

JsonRpcAnswer JsonRpcAnswer::list(const QJsonValue &id)
{
    JsonRpcAnswer answer(JsonRpcMessage::makeResponce(QJsonValue(QJsonValue::Null), id));
    answer.m_isList = true;
    return answer;
}

void JsonRpcAnswer::appendRow(const QJsonObject &row)
{
    appendRowText(QJsonDocument(row).toJson(QJsonDocument::Compact));
}

void JsonRpcAnswer::appendRowText(const QByteArray &text)
{
    // The first piece grows as a short list needs; later ones are sized once.
    if (m_rows.isEmpty() ||
        (!m_rows.constLast().isEmpty() && m_rows.constLast().size() + text.size() >= pieceBytes)) {
        m_rows.append(QByteArray());
        if (m_rows.size() > 1)
            m_rows.last().reserve(std::max(pieceBytes, text.size() + 1));
    }
    QByteArray &piece = m_rows.last();
    if (m_rowCount > 0)
        piece.append(',');
    piece.append(text);
    ++m_rowCount;
}

QJsonObject JsonRpcAnswer::object() const
{
    if (!m_isList)
        return m_object;
    return QJsonDocument::fromJson(text(m_object)).object();
}

QByteArrayList JsonRpcAnswer::textParts(const QJsonObject &envelope) const
{
    QByteArray head = QJsonDocument(envelope).toJson(QJsonDocument::Compact);
    if (!m_isList)
        return {head};
    // Members are written in key order: "result" comes last in every response object. Any
    // other envelope gets the rows read back into it.
    const bool resultLast = !envelope.isEmpty() && (envelope.constEnd() - 1).key() == resultKey &&
                            envelope.value(resultKey).isNull();
    if (!resultLast || !head.endsWith(nullResultEnd)) {
        QJsonObject whole = envelope;
        whole.insert(resultKey, QJsonDocument::fromJson('[' + m_rows.join() + ']').array());
        return {QJsonDocument(whole).toJson(QJsonDocument::Compact)};
    }
    head.chop(int(sizeof("null}")) - 1);
    head.append('[');
    QByteArrayList parts;
    parts.reserve(m_rows.size() + 2);
    parts.append(head);
    parts += m_rows;
    parts.append(QByteArrayLiteral("]}"));
    return parts;
}

QByteArray JsonRpcAnswer::text(const QJsonObject &envelope) const
{
    const QByteArrayList parts = textParts(envelope);
    if (parts.size() == 1)
        return parts.first();
    QByteArray whole;
    qsizetype size = 0;
    for (const QByteArray &part : parts)
        size += part.size();
    whole.reserve(size);
    for (const QByteArray &part : parts)
        whole.append(part);
    return whole;
}
