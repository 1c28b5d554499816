// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "datanode.h"

namespace kr {

struct DataNode::Data
{
    NodeType type = NoNode;
    QString text;
    QString alias;
    QString extra;
    ObjectField field;
    QVariant value;
    FieldType valueType = FieldTypeNone;
    QString linkClass;
    QString linkClassField;
    bool flag = false;
    DataNodeList children;
    std::shared_ptr<DataQuery> query; // of query nodes and joined sub-queries

    static Data &of(DataNode &node) { return *node.d; }
    static const Data &of(const DataNode &node) { return *node.d; }
    // The node as one of the kinds: sharing the data when the kind fits, else a null node.
    template <typename Node> static Node as(const DataNode &node, NodeType type)
    {
        Node result;
        static_cast<DataNode &>(result).d =
            node.d->type == type ? node.d : std::make_shared<Data>();
        return result;
    }
};

} // namespace kr
