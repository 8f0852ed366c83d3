#include "system/SystemQueries.h"

#include <cstdio>

#include "platform/RegistryStore.h"

namespace twk {

std::string OsVersionName(uint32_t major, uint32_t minor) {
  struct Row {
    uint32_t major;
    uint32_t minor;
    const char* name;
  };
  static const Row kNames[] = {
      {3, 3, "WindowsNT351"}, {4, 0, "Windows95"},   {4, 10, "Windows98"}, {4, 90, "WindowsME"}, {5, 0, "Windows2000"},
      {5, 1, "XP"},           {5, 2, "Server2003"}, {6, 0, "Vista"},      {6, 1, "Windows7"},
  };
  for (const Row& row : kNames) {
    if (row.major == major && row.minor == minor) return row.name;
  }
  return "UnknownVersion";
}

void QueryOsVersion(SystemInfo* system, OsVersionInfo* record) {
  if (record->queried) return;
  uint32_t major = 0;
  uint32_t minor = 0;
  if (system == nullptr || !system->QueryVersion(&major, &minor)) {
    major = 0;
    minor = 0;
  }
  record->name = OsVersionName(major, minor);
  record->queried = true;
}

bool IsUacEnabled(RegistryStore* registry) {
  uint32_t value = 0;
  return registry != nullptr &&
         registry->ReadDword(RegistryHive::LocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
                             "EnableLUA", &value) &&
         value != 0;
}

int GetElevationType(SystemInfo* system) {
  if (system == nullptr) return kElevationUnknown;
  int type = system->ElevationType();
  return type >= kElevationDefault && type <= kElevationLimited ? type : kElevationUnknown;
}

bool IsUserAdmin(SystemInfo* system) {
  return system != nullptr && system->IsAdministrator();
}

std::string FormatSid(const SecurityIdentifier& sid) {
  // The revision is always written as 1, whatever the identifier holds.
  std::string text = "S-1-";
  const uint8_t* a = sid.authority;
  if (a[0] != 0 || a[1] != 0) {
    // "0X", twelve digits and the terminator take 15 of the 16 bytes.
    char hex[16];
    std::snprintf(hex, sizeof hex, "0X%02x%02x%02x%02x%02x%02x", a[0], a[1], a[2], a[3], a[4], a[5]);
    text += hex;
  } else {
    // The last four bytes are read with the highest first: 0, 0, 0, 5 gives 5 and the text
    // "S-1-5".
    uint32_t value = (uint32_t{a[2]} << 24) | (uint32_t{a[3]} << 16) | (uint32_t{a[4]} << 8) | uint32_t{a[5]};
    text += std::to_string(value);
  }
  for (uint32_t sub : sid.subAuthorities) text += "-" + std::to_string(sub);
  return text;
}

std::string GetUserSidString(SystemInfo* system) {
  if (system == nullptr) return std::string();
  std::optional<SecurityIdentifier> sid = system->UserSid();
  // A valid identifier has revision 1 and at most 15 sub-authorities.
  if (!sid || sid->revision != 1 || sid->subAuthorities.size() > 15) return std::string();
  return FormatSid(*sid);
}

}  // namespace twk
