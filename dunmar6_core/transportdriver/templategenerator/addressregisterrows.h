// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "templaterows.h"

#include <QList>

// Rows of the address register's own classifiers: the federal districts and the subjects of
// the Russian Federation. No Debian package carries the subjects' codes, OKATO codes or
// districts, so they are kept here, written from the public classifiers.
namespace AddressRegisterRows {

// "okrug": ids and codes 0 to 9; 0 is no district, 1 to 9 the districts in the order the
// decrees made them (the Crimean one ended in 2016).
QList<TemplateRow> districts();

// "region": one row per subject, its id the subject's code of the address register (1 to 95,
// and 99 for the territories outside the subjects), with its formal name (without its kind),
// full name, OKATO code, district and the code of its territorial medical insurance fund.
QList<TemplateRow> regions();

} // namespace AddressRegisterRows
