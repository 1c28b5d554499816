// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QJsonArray>
#include <QString>

// Entities with computed fields, added to the checks' model:
//   calc_order  (title, price, qty; total = price * qty, label = title:qty)
//   calc_line   multi-group of calc_order (amount; line_total = amount * the order's price)
//   calc_part   multi-group of calc_line (n; path = order title/line amount/n)
//   calc_void   (x; blank: a script without a value)
//   calc_bad    (x; broken = x, a script that throws for x > 1)
//   calc_loop_a / calc_loop_b: multi-group entities whose main entities are each other
//                (hops = parents.length)
namespace ComputedModel {

QString defaultTotalScript();
QJsonArray entities(const QString &totalScript = defaultTotalScript());

} // namespace ComputedModel
