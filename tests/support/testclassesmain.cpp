// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "testclasses.h"

// Passes the command line to the registry of test classes.
int main(int argc, char **argv)
{
    return TestClasses::run(argc, argv);
}
