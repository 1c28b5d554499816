// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

// Entities of the file store.
namespace kr::fileservice {

// A stored file: name, size, SHA-1 and its latest signature (last_eds).
inline constexpr char FILEINFO_ENTITY[] = "fileinfo";
// The link of a stored file to the record it belongs to.
inline constexpr char FILELINKOBJECT_ENTITY[] = "filelinkobject";

} // namespace kr::fileservice
