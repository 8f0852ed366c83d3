#pragma once

#include "platform/RegistryFiles.h"

namespace twk {

// The hive files of this user. With TWK_REGISTRY_DIR=<folder> all three live there
// (HKEY_LOCAL_MACHINE.reg, HKEY_CURRENT_USER.reg, HKEY_USERS.reg). Otherwise the machine-wide
// hives are /etc/tarnwick/HKEY_LOCAL_MACHINE.reg and /etc/tarnwick/HKEY_USERS.reg, and the user's
// own is $XDG_CONFIG_HOME/tarnwick/HKEY_CURRENT_USER.reg (~/.config when unset). The user's
// identifier is S-1-22-1-<uid>; HKEY_USERS\S-1-22-1-<other uid> is that user's own hive,
// ~/.config/tarnwick/HKEY_CURRENT_USER.reg of the home the user database names, read only (an
// elevated copy finds the installation of the user who started it there).
RegistryFiles PosixRegistryFiles();

}  // namespace twk
