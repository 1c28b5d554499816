// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

// Names of the progress indicators the checks open; the caller tells them apart by name.
namespace CheckConstants {

inline constexpr char multyProgress[] = "multyProg";
inline constexpr char fieldProgress[] = "fieldProgress";
inline constexpr char nanCheckProgress[] = "nanCheckProgress";
inline constexpr char resolveNanProgress[] = "resolveNanProgress";

} // namespace CheckConstants
