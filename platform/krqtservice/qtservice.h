// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "qtservicebase.h"

// The service wrapper for one application class (QCoreApplication or a subclass). The
// application is created by exec() and deleted with the service.
template <typename Application> class QtService : public QtServiceBase
{
public:
    QtService(int argc, char **argv, const QString &name) : QtServiceBase(argc, argv, name) {}
    ~QtService() override { delete m_application; }

protected:
    Application *application() const { return m_application; }

    void createApplication(int &argc, char **argv) override
    {
        delete m_application;
        m_application = new Application(argc, argv);
    }

    int executeApplication() override { return Application::exec(); }

private:
    Application *m_application = nullptr;
};
