// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "datanode.h"
#include "dataquery.h"
#include "krcore_export.h"

#include <QHash>
#include <QString>
#include <QStringList>

namespace kr {

// A data-source function: the SQL of a computed field of an entity for one driver type.
class KRCORE_EXPORT DataSourceFunction
{
public:
    enum Kind { NoKind = 0, SqlTextKind = 1, QueryKind = 2, FunctionNodeKind = 3 };

    DataSourceFunction() = default;
    DataSourceFunction(const QString &className, const QString &fieldName,
                       const QString &driverType);

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString className() const { return m_className; }
    // The entity whose computed field this is, empty for a function of its own.
    QString ownerEntityName() const { return m_className; }
    // The computed field of its owner entity.
    bool isComputedField() const { return !m_className.isEmpty() && !m_fieldName.isEmpty(); }
    QString fieldName() const { return m_fieldName; }
    QString driverType() const { return m_driverType; }
    int kind() const { return m_kind; }
    // Its SQL text (kind 1), query (kind 2) or function node (kind 3).
    QString sqlText() const { return m_sqlText; }
    void setSqlText(const QString &sql);
    // The stored SQL text (kind 1) for a driver type: its own text, else sqlText() when the
    // function is of that driver type.
    QString sqlText(const QString &driverType) const;
    void setDriverText(const QString &driverType, const QString &sql);
    DataQuery query() const { return m_query; }
    void setQuery(const DataQuery &query);
    DataNode functionNode() const { return m_function; }
    void setFunctionNode(const DataNode &node);
    // The root node: the query (kind 2) or the function (kind 3); null for kind 1.
    DataNode rootNode() const;
    // Object fields whose names stand as placeholders in the function's text.
    DataNodeList paramNodes() const { return m_params; }
    void setParamNodes(const DataNodeList &params) { m_params = params; }
    // Object fields naming the function's results (name and data type).
    DataNodeList outputNodes() const { return m_outputs; }
    void setOutputNodes(const DataNodeList &outputs) { m_outputs = outputs; }
    // Fields whose :name: placeholders the text uses; empty means the class's fields.
    QStringList fieldNames() const { return m_fieldNames; }
    void setFieldNames(const QStringList &names) { m_fieldNames = names; }

private:
    QString m_name;
    QString m_className;
    QString m_fieldName;
    QString m_driverType;
    int m_kind = NoKind;
    QString m_sqlText;
    DataQuery m_query;
    DataNode m_function;
    QStringList m_fieldNames;
    DataNodeList m_params;
    DataNodeList m_outputs;
    QHash<QString, QString> m_driverTexts;
};

} // namespace kr
