#pragma once

#include <string>

namespace twk::test {

// The minisign program (Debian package minisign), the peer of our release signatures; under Wine
// the Linux host's, run through its shell.
struct MinisignKeys {
  std::string publicKeyFile;
  std::string secretKeyFile;  // without a password
  std::string publicKeyLine;  // the base64 line of the public key
};

// Makes a new key pair in folder (minisign -G -W).
MinisignKeys MakeMinisignKeys(const std::string& folder);
// Signs file into file.minisig (minisign -S; the legacy format when legacy is set).
void MinisignSign(const MinisignKeys& keys, const std::string& file, bool legacy = false);
// Whether minisign -V accepts file.minisig for file; output receives what it printed.
bool MinisignVerifies(const MinisignKeys& keys, const std::string& file, std::string* output = nullptr);

}  // namespace twk::test
