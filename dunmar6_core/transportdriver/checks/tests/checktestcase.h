// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "foldertestcase.h"

// A folder test of one check: m_check is the check built on the current test's folder (owned
// by the base, valid from init() to cleanup()).
template <class Check> class CheckTestCase : public FolderTestCase
{
protected:
    using FolderTestCase::FolderTestCase;

    std::unique_ptr<IConflictFunction> makeCheck(kr::SqliteTransportDriver *driver) override
    {
        auto check = std::make_unique<Check>(driver);
        m_check = check.get();
        return check;
    }

    Check *m_check = nullptr;
};
