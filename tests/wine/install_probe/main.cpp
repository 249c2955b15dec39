// install_probe roots                 one line per root of ours in the user's
//                                     root store: "root SHA1 SUBJECT"
// install_probe add-root FILE        adds the certificate in FILE (DER) to the
//                                     user's root store: one that is not ours
// install_probe acl PATH              "owner SID", "dacl SDDL" and
//                                     "others-change yes|no": whether an
//                                     allowing entry for an account other than
//                                     the owner, LocalSystem, Administrators
//                                     and TrustedInstaller grants a right to
//                                     change or delete
// install_probe get [--any-name] URL  WinHTTP GET with the system's chain
//                                     engine: "status N" and the body, or
//                                     "error N" (12175: the certificate was
//                                     refused, 12038 or 12157: its name does
//                                     not match) with the failure flags.
//                                     --any-name waives the name check alone:
//                                     the chain must still end in a trusted
//                                     root (Wine 8's SSL policy matches no
//                                     IP address of a certificate's names)
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
#include <wincrypt.h>
#include <winhttp.h>
// clang-format on

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(size, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

int Roots() {
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  if (!store) {
    std::printf("error %lu\n", GetLastError());
    return 1;
  }
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c; c = CertEnumCertificatesInStore(store, c)) {
    wchar_t subject[512];
    CertNameToStrW(X509_ASN_ENCODING, &c->pCertInfo->Subject, CERT_X500_NAME_STR, subject, 512);
    if (std::wstring(subject).find(L"ZynKolvar") == std::wstring::npos) continue;
    BYTE hash[20];
    DWORD size = sizeof hash;
    if (!CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, hash, &size)) continue;
    std::printf("root ");
    for (DWORD i = 0; i < size; ++i) std::printf("%02X", hash[i]);
    std::printf(" %s\n", Narrow(subject).c_str());
  }
  CertCloseStore(store, 0);
  return 0;
}

int AddRoot(const wchar_t* file) {
  FILE* in = _wfopen(file, L"rb");
  if (!in) {
    std::printf("error: cannot read the file\n");
    return 1;
  }
  std::vector<BYTE> der;
  for (int c; (c = std::fgetc(in)) != EOF;) der.push_back(static_cast<BYTE>(c));
  std::fclose(in);
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
  bool ok = store &&
            CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                             CERT_STORE_ADD_REPLACE_EXISTING, nullptr) &&
            CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr);
  if (!ok) std::printf("error %lu\n", GetLastError());
  if (store) CertCloseStore(store, 0);
  return ok ? 0 : 1;
}

bool TrustedAccount(PSID sid) {
  for (WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinBuiltinAdministratorsSid})
    if (IsWellKnownSid(sid, type)) return true;
  LPWSTR text = nullptr;
  bool trusted = false;
  if (ConvertSidToStringSidW(sid, &text)) {
    trusted = std::wstring(text).rfind(L"S-1-5-80-956008885-", 0) == 0;  // NT SERVICE\TrustedInstaller
    LocalFree(text);
  }
  return trusted;
}

int Acl(const wchar_t* path) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  DWORD rc = GetNamedSecurityInfoW(path, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                   nullptr, &dacl, nullptr, &sd);
  if (rc != ERROR_SUCCESS) {
    std::printf("error %lu\n", rc);
    return 1;
  }
  LPWSTR text = nullptr;
  if (owner && ConvertSidToStringSidW(owner, &text)) {
    std::printf("owner %s\n", Narrow(text).c_str());
    LocalFree(text);
  }
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                           nullptr)) {
    std::printf("dacl %s\n", Narrow(text).c_str());
    LocalFree(text);
  }
  constexpr DWORD kChange = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | DELETE |
                            WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
  bool others = dacl == nullptr;  // no list: everyone may do everything
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header)) || header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;
    auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    PSID sid = &ace->SidStart;
    if ((ace->Mask & kChange) && !TrustedAccount(sid) && !(owner && EqualSid(sid, owner))) others = true;
  }
  std::printf("others-change %s\n", others ? "yes" : "no");
  LocalFree(sd);
  return 0;
}

DWORD g_secureFailure = 0;

void CALLBACK OnStatus(HINTERNET, DWORD_PTR, DWORD status, void* info, DWORD) {
  if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && info) g_secureFailure = *static_cast<DWORD*>(info);
}

int Get(const wchar_t* url, bool anyName) {
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  wchar_t host[256], path[2048];
  parts.lpszHostName = host;
  parts.dwHostNameLength = 256;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 2048;
  wchar_t extra[2048];
  parts.lpszExtraInfo = extra;
  parts.dwExtraInfoLength = 2048;
  if (!WinHttpCrackUrl(url, 0, 0, &parts)) {
    std::printf("error %lu (address)\n", GetLastError());
    return 2;
  }
  std::wstring object = std::wstring(path) + extra;
  HINTERNET session = WinHttpOpen(L"Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/120.0",
                                  WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  HINTERNET connection = session ? WinHttpConnect(session, host, parts.nPort, 0) : nullptr;
  HINTERNET request = connection ? WinHttpOpenRequest(connection, L"GET", object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                                      WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE)
                                 : nullptr;
  int result = 1;
  if (request) {
    WinHttpSetStatusCallback(request, OnStatus, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
    WinHttpSetTimeouts(request, 10000, 10000, 10000, 20000);
    DWORD flags = SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    if (anyName) WinHttpSetOption(request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
  }
  if (request && WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
      WinHttpReceiveResponse(request, nullptr)) {
    DWORD status = 0, size = sizeof status;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                        &status, &size, WINHTTP_NO_HEADER_INDEX);
    std::string body;
    for (;;) {
      char buffer[4096];
      DWORD read = 0;
      if (!WinHttpReadData(request, buffer, sizeof buffer, &read) || read == 0) break;
      body.append(buffer, read);
    }
    std::printf("status %lu\n%s\n", status, body.c_str());
    result = 0;
  } else {
    const DWORD error = GetLastError();
    std::printf("error %lu secure-failure 0x%lx\n", error, g_secureFailure);
  }
  if (request) WinHttpCloseHandle(request);
  if (connection) WinHttpCloseHandle(connection);
  if (session) WinHttpCloseHandle(session);
  return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv);  // the entry point (-municode)

int wmain(int argc, wchar_t** argv) {
  const std::wstring command = argc > 1 ? argv[1] : L"";
  if (command == L"roots" && argc == 2) return Roots();
  if (command == L"add-root" && argc == 3) return AddRoot(argv[2]);
  if (command == L"acl" && argc == 3) return Acl(argv[2]);
  if (command == L"get" && argc == 3) return Get(argv[2], false);
  if (command == L"get" && argc == 4 && std::wstring(argv[2]) == L"--any-name") return Get(argv[3], true);
  std::fprintf(stderr, "usage: install_probe roots | add-root FILE | acl PATH | get [--any-name] URL\n");
  return 2;
}
