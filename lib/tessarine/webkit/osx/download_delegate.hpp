// DownloadDelegate: the kit's download delegate of a web view. It saves every download in one
// folder (`downloads_path`, "~" allowed) under the name the server suggests, replacing a file of
// that name, and logs the download's start, end and failure.
//
// Contract:
// - Main thread, as the web view's download messages are; no state but the folder.
// - The suggested name is reduced to a plain file name first (safe_download_name), so a download
//   is only ever written inside the folder.
#pragma once

#include <string>

namespace tessarine {

// The suggested name as a plain file name: the part after its last "/" or "\", without control
// characters (C0, DEL and C1) and without leading dots or spaces, cut to 255 bytes (keeping a
// short extension); a name left empty becomes "download".
std::string safe_download_name(const std::string& suggested);
// The folder as an absolute path: "~" expanded, relative to the current folder, "." and ".."
// resolved, no trailing "/".
std::string expanded_downloads_folder(const std::string& folder);

// Defines DownloadDelegate.
void init_download_delegate();

}  // namespace tessarine
