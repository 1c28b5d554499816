// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QJsonArray>

// Entities with behaviour-governed fields, added to the checks' model:
//   beh_item   kind, note and the governed fields
//              status       "open" for kind 1, "closed" for kind 2 (first rule wins),
//                           "late" for kind 4 over "closed" (replace)
//              copy_note    the record's own note (reads note)
//              status_copy  the record's own status (reads status)
//              cleared      emptied for kind 3
//              broken_mix   "ok" for kind 1, then a rule whose query fails
//              unused_rule  a rule switched off in the model
//   beh_visit  person_id; last_weight: the weight of the same person's beh_weight record
//   beh_weight person_id, weight
//   beh_plain  no rules at all
//   beh_numbered mark: "x" for every record, then a rule reading beh_plain, which shares no
//              person or group with it (its query cannot be built)
//   beh_house  short_address: the address of src_address cut to street and house
//   address    (replaces the model's) with the parts an address is assembled from
namespace BehaviorModel {

QJsonArray entities();

} // namespace BehaviorModel
