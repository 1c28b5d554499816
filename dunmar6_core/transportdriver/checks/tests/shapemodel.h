// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QJsonArray>

// Entities whose behaviour rules take each shape of the rule queries, added to the checks'
// model:
//   sh_meter      a main entity (title)
//   sh_reading    groups of sh_meter (meter_id, read_date); prev_value: the value of the
//                 preceding row of the group (a select query without condition)
//   sh_dose       person_id, dose_day, dose, 2nd_dose
//   sh_exam       person_id, exam_day; nearest_dose: the dose of the same person whose day is
//                 nearest to the exam's ("nearest_gap", a template function); second_dose: the
//                 same record's 2nd_dose (a source field starting with a digit)
//   sh_exam_line  groups of sh_exam (exam_id, line_date), line_day; line_dose: the dose of the
//                 exam's person given on the line's day (the line's day read as curr.line_day)
//   sh_loose      a multi-group entity without a main entity; mark "m" for the meters titled "x"
//   sh_flag       kind; status "hit" for kind 1 or kind 2 (a top "or" condition)
//   sh_base       kind, grade; no rules
//   sh_derived    inherits sh_base (kind, grade) and adds label; grade and label "top" and
//                 "big" for kind 5 and above
namespace ShapeModel {

QJsonArray entities();

} // namespace ShapeModel
