#pragma once

#include <string>

#include "platform/SystemInfo.h"

namespace twk {

class RegistryStore;

// Small questions about the operating system and the process's rights, answered from the
// SystemInfo and registry given (either may be null). None throws; a fact that cannot be had gives
// the "no" or empty answer.

// The operating system's version name, asked once per record.
struct OsVersionInfo {
  bool queried = false;
  // "WindowsNT351", "Windows95", "Windows98", "WindowsME", "Windows2000", "XP", "Server2003",
  // "Vista", "Windows7" or "UnknownVersion".
  std::string name;
};

// Elevation types, as SystemInfo::ElevationType reports them.
enum ElevationTypeValue : int {
  kElevationUnknown = 0,
  kElevationDefault = 1,
  kElevationFull = 2,
  kElevationLimited = 3,
};

// Fills record unless it was queried already. An unknown version is "UnknownVersion".
void QueryOsVersion(SystemInfo* system, OsVersionInfo* record);

// The version name for major.minor ("UnknownVersion" when no name is known).
std::string OsVersionName(uint32_t major, uint32_t minor);

// True when the machine's "EnableLUA" policy value is a number other than 0.
bool IsUacEnabled(RegistryStore* registry);

// One of ElevationTypeValue.
int GetElevationType(SystemInfo* system);

// True when the process has the rights of the administrators group.
bool IsUserAdmin(SystemInfo* system);

// The textual identifier of the user who owns the process ("S-1-22-1-1000"); empty when unknown.
std::string GetUserSidString(SystemInfo* system);

// The textual form of sid: "S-1-", the authority (in decimal, or as "0X" and twelve hexadecimal
// digits when it does not fit 32 bits) and "-" before each sub-authority.
std::string FormatSid(const SecurityIdentifier& sid);

}  // namespace twk
