/*
 * Answers system queries straight from public fields, so a test can change a field at any point
 * and the next query reports the new value.
 */
#pragma once

#include <optional>
#include <string>

#include "platform/SystemInfo.h"

namespace twk::test {

// Answers every SystemInfo question with the value set in its fields.
class FakeSystemInfo final : public SystemInfo {
 public:
  bool versionKnown = true;
  uint32_t major = 6;
  uint32_t minor = 1;
  int elevationType = 1;
  bool administrator = false;
  std::optional<SecurityIdentifier> userSid;
  std::string documentsFolder;
  std::string elevationCommand;
  unsigned usableProcessors = 4;
  int versionQueries = 0;

  bool QueryVersion(uint32_t* majorOut, uint32_t* minorOut) override {
    // Counted before the versionKnown check, so failed queries count too. On failure both outputs
    // are left untouched, and the caller keeps whatever it had there.
    ++versionQueries;
    if (!versionKnown) return false;
    *majorOut = major;
    *minorOut = minor;
    return true;
  }
  int ElevationType() override { return elevationType; }
  bool IsAdministrator() override { return administrator; }
  std::optional<SecurityIdentifier> UserSid() override { return userSid; }
  std::string DocumentsFolder() override { return documentsFolder; }
  std::string ElevationCommand() override { return elevationCommand; }
  unsigned UsableProcessors() override { return usableProcessors; }
};

}  // namespace twk::test
