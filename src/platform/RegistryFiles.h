#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace twk {

// Where the three hives are kept: one .reg file each (see RegFile), all reached through the
// file system the store of them is given.
struct RegistryFiles {
  std::string localMachine;
  std::string currentUser;
  std::string users;
  // The current user's security identifier: HKEY_USERS\<it>\... is that user's own hive, the
  // currentUser file. Empty when unknown.
  std::string currentUserSid;
  // The own hive file of the user with another identifier (HKEY_USERS\<sid>\... reads it as
  // that user's HKEY_CURRENT_USER), with that user's numeric id when the system has them: the file
  // is read only when it is a regular file of that user's. An empty path when that user has none;
  // such a hive is only read, never written. Unset: every other identifier lives in the users file.
  struct UserHive {
    std::string path;
    std::optional<uint64_t> owner = std::nullopt;
  };
  std::function<UserHive(const std::string& sid)> userHive = nullptr;
};

}  // namespace twk
