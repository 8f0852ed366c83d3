/*
 * Answers questions about the running system by asking Windows afresh at each call, with nothing
 * kept between calls. The elevation type and the user's SID come from the process token through
 * one helper that hands back raw bytes, whose size each caller checks before reading them. A query
 * that fails becomes a neutral answer, such as false, 0, an empty string or no value.
 */
#include "platform/win32/Win32SystemInfo.h"

#include <windows.h>
#include <shlobj.h>

#include <cstring>
#include <vector>

#include "platform/win32/Win32Text.h"

namespace twk {
namespace {

// The token's information of one class, or empty when it cannot be read.
std::vector<unsigned char> TokenInformation(TOKEN_INFORMATION_CLASS type) {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  // The first call only asks for the size and is expected to fail; the second fills a buffer of
  // that size.
  DWORD size = 0;
  ::GetTokenInformation(token, type, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !::GetTokenInformation(token, type, buffer.data(), size, &size)) buffer.clear();
  ::CloseHandle(token);
  return buffer;
}

class Win32SystemInfo final : public SystemInfo {
 public:
  bool QueryVersion(uint32_t* major, uint32_t* minor) override {
    using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
    // ntdll is mapped into every Win32 process, so its handle needs neither a load nor a release.
    HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return false;
    auto query = reinterpret_cast<RtlGetVersionFunction>(
        reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (query == nullptr || query(&info) != 0) return false;
    *major = info.dwMajorVersion;
    *minor = info.dwMinorVersion;
    return true;
  }

  int ElevationType() override {
    std::vector<unsigned char> data = TokenInformation(TokenElevationType);
    // 0 means that the type could not be read or is none of the three known ones.
    if (data.size() < sizeof(TOKEN_ELEVATION_TYPE)) return 0;
    TOKEN_ELEVATION_TYPE type;
    std::memcpy(&type, data.data(), sizeof type);
    switch (type) {
      case TokenElevationTypeDefault: return 1;
      case TokenElevationTypeFull: return 2;
      case TokenElevationTypeLimited: return 3;
    }
    return 0;
  }

  bool IsAdministrator() override {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!::AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                    &administrators)) {
      return false;
    }
    // With a null token the check uses the caller's effective token, where a deny-only group does
    // not count: an administrator's process that runs unelevated gets false.
    BOOL member = FALSE;
    if (!::CheckTokenMembership(nullptr, administrators, &member)) member = FALSE;
    ::FreeSid(administrators);
    return member != FALSE;
  }

  std::optional<SecurityIdentifier> UserSid() override {
    std::vector<unsigned char> data = TokenInformation(TokenUser);
    if (data.size() < sizeof(TOKEN_USER)) return std::nullopt;
    // The SID lies inside data's own buffer, so its parts are copied into result before data goes.
    PSID sid = reinterpret_cast<TOKEN_USER*>(data.data())->User.Sid;
    if (sid == nullptr || !::IsValidSid(sid)) return std::nullopt;
    SecurityIdentifier result;
    result.revision = static_cast<SID*>(sid)->Revision;
    const SID_IDENTIFIER_AUTHORITY* authority = ::GetSidIdentifierAuthority(sid);
    for (int i = 0; i < 6; ++i) result.authority[i] = authority->Value[i];
    const unsigned count = *::GetSidSubAuthorityCount(sid);
    for (unsigned i = 0; i < count; ++i) result.subAuthorities.push_back(*::GetSidSubAuthority(sid, i));
    return result;
  }

  std::string DocumentsFolder() override {
    wchar_t buffer[MAX_PATH];
    if (::SHGetFolderPathW(nullptr, CSIDL_PERSONAL, nullptr, SHGFP_TYPE_CURRENT, buffer) != S_OK) return std::string();
    return Utf8Text(buffer);
  }

  std::string ElevationCommand() override {
    DWORD value = 0;
    DWORD size = sizeof value;
    const LSTATUS status =
        ::RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System",
                       L"EnableLUA", RRF_RT_REG_DWORD, nullptr, &value, &size);
    // A missing value counts like 0: no command is offered.
    return status == ERROR_SUCCESS && value != 0 ? "runas" : std::string();
  }

  unsigned UsableProcessors() override {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0) {
      unsigned count = 0;
      // Each round clears the lowest set bit: binary 1011 becomes 1010, 1000, then 0, which counts
      // 3 processors.
      for (; process != 0; process &= process - 1) ++count;
      return count;
    }
    // A process spread over several processor groups reports no mask: count the machine's.
    const DWORD active = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return active > 0 ? active : 1;
  }
};

}  // namespace

std::unique_ptr<SystemInfo> MakeWin32SystemInfo() { return std::make_unique<Win32SystemInfo>(); }

}  // namespace twk
