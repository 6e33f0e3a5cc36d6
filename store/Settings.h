#pragma once
// The SystemSetting table: one accessor for every key the programs keep there
// (the language, the schema version, the adapter allow-list).
#include <optional>
#include <string>
#include <vector>

// SystemSetting key of the adapter allow-list (names separated by commas or blanks).
inline constexpr char kAdapterSettingKey[] = "Interfaces";
// SystemSetting key of the largest file a device may upload over TFTP, in MB.
inline constexpr char kTftpUploadLimitKey[] = "TftpUploadLimitMB";
// SystemSetting key of the space, in MB, TFTP uploads must leave free on the home's file system.
inline constexpr char kTftpUploadReserveKey[] = "TftpUploadReserveMB";
// SystemSetting key of how many TFTP transfers one client address may hold at once.
inline constexpr char kTftpSlotsPerClientKey[] = "TftpSlotsPerClient";
// SystemSetting key of the most rows the Devices table holds (read once per process).
inline constexpr char kDeviceTableMaxRowsKey[] = "DeviceTableMaxRows";

// SystemSetting keys of the log file's rotation: the size of one file in MB
// and how many files are kept.
inline constexpr char kLogFileSizeKey[] = "LogFileSizeMB";
inline constexpr char kLogFilesKey[] = "LogFiles";
// Applies the log rotation settings (defaults when unset or not a whole
// number; unreadable: logged, defaults kept).
void ApplyLogFileSettings();

// The stored value of key; nothing when the row is missing. Store errors are thrown.
std::optional<std::string> ReadSetting(const std::string& key);
// Updates the row of key; when there is none, inserts it only if insertWhenMissing.
// True when a row changed. Store errors are thrown.
bool WriteSetting(const std::string& key, const std::string& value, bool insertWhenMissing);

// The adapter allow-list; empty when unset or unreadable (the error is logged).
std::vector<std::string> ReadAdapterAllowList();
