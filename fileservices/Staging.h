#pragma once
// Staging of files that devices fetch, the URLs that name them, and the removal
// of staged configuration files no stored value names any more.
//
//   HttpService/wwwroot/Download/Firmware/<name>   firmware, served over HTTP (port 8086)
//   Download/ConfigUrl/<GUID>/<name>               configuration files, served over TFTP (port 69)
#include <optional>
#include <set>
#include <string>

// home + "/HttpService/wwwroot/Download/Firmware/" + name
std::string FirmwareStagingPath(const std::string& fileName);
// "http://<address>:8086/HttpService/wwwroot/Download/Firmware/<name>"
std::string BuildFirmwareUrl(const std::string& address, const std::string& fileName);
// Copies the chosen file to FirmwareStagingPath(FileNameOf(path)), replacing
// one of the same name through a temporary file renamed into place. false
// when the copy fails (logged).
bool StageFirmwareFile(const std::string& chosenPath);

// home + "/Download/ConfigUrl/"
std::string ConfigUrlFolder();
// "tftp://<GetHostAddress()>:69/Download/ConfigUrl/"
std::string BuildConfigUrlBase();

// The value to store for a file-choosing AutoP item: an absolute path is copied
// into a new GUID folder (created with its parents) and its TFTP URL returned;
// any other text is returned unchanged; nullopt when the copy fails (logged).
std::optional<std::string> StageConfigFile(const std::string& chosenPath);
// The AutoP file import's variant: the GUID folder is replaced, created (with
// Download/ConfigUrl/ when missing) and the file copied into it; returns the URL,
// nullopt when the copy fails (logged; the GUID folder is removed again).
// *folder (when given) receives the GUID folder, ending with "/".
std::optional<std::string> StageImportConfigFile(const std::string& chosenPath, std::string* folder = nullptr);

// Deletes every staged configuration file that no stored value names. A file is
// kept when some stored value holding "tftp://" contains its
// "Download/ConfigUrl/<GUID>/<name>" part (any letter case, stored escaping
// undone), whatever address precedes it. Files lying directly in
// Download/ConfigUrl/ are never touched.
void ClearStagedConfigFiles();
// The same, with the stored values given (tests; the store is not read).
void ClearStagedConfigFiles(const std::set<std::string>& storedValues);
