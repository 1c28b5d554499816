// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>

namespace TestSupport {

// The build's and the source tree's folders, found at run time rather than compiled in, so that
// a second clone builds its tests from the compiler cache an earlier clone filled. Test programs
// are written to the build's bin/; the build records the source tree in its file source-root.
// relative names a path below the folder (empty: the folder itself).
QString buildPath(const char *relative = "");
QString sourcePath(const char *relative = "");

} // namespace TestSupport
