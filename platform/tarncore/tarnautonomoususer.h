// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnautonomoususergroup.h"
#include "tarncard.h"
#include "tarnfinger.h"

#include <QList>
#include <QUuid>

#include <memory>

// One client as an autonomous device stores him: his numeric id is the device's user number.
// With lockCardsIfBiometricsPresented the device refuses his cards alone once it holds his
// fingerprints.
struct TarnAutonomousUser
{
    quint32 id = 0;
    QUuid clientId;
    bool lockCardsIfBiometricsPresented = false;
    QList<std::shared_ptr<TarnFinger>> fingers;
    QList<std::shared_ptr<TarnCard>> cards;
    QList<std::shared_ptr<TarnAutonomousUserGroup>> groups;
};
