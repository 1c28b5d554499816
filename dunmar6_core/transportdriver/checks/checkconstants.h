// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

// Names of the progress indicators the checks open; the caller tells them apart by name.
namespace CheckConstants {

inline constexpr char multyProgress[] = "multyProg";
inline constexpr char fieldProgress[] = "fieldProgress";
inline constexpr char nanCheckProgress[] = "nanCheckProgress";
inline constexpr char resolveNanProgress[] = "resolveNanProgress";
inline constexpr char functionsProgress[] = "funcProc";
inline constexpr char functionRowsProgress[] = "subFuncProg";
inline constexpr char resolveFunctionsProgress[] = "funcResProg";
inline constexpr char behaviourProgress[] = "behProg";

} // namespace CheckConstants
