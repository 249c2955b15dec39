#include "platform/user_root_store.h"

// clang-format off
#include <windows.h>
#include <wincrypt.h>
// clang-format on

#include <memory>

#include "wide_text.h"

namespace platform {
namespace {

constexpr int kMostCopies = 16;

struct StoreCloser {
  void operator()(void* store) const { CertCloseStore(static_cast<HCERTSTORE>(store), 0); }
};
using Store = std::unique_ptr<void, StoreCloser>;

struct ContextFreer {
  void operator()(const CERT_CONTEXT* context) const { CertFreeCertificateContext(context); }
};
using Context = std::unique_ptr<const CERT_CONTEXT, ContextFreer>;

std::string Failure(const char* what) {
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = std::string(what) + " (error 0x" + [code] {
    char hex[16];
    snprintf(hex, sizeof hex, "%08lx", static_cast<unsigned long>(code));
    return std::string(hex);
  }() + ")";
  if (text) {
    std::string said = win::Narrow(text);
    LocalFree(text);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == '.')) said.pop_back();
    if (!said.empty()) message += ": " + said;
  }
  return message;
}

// The user's "Root" system store: what it shows includes the machine's
// roots; what is added or deleted is the user's own.
Store OpenRoot(std::string& error) {
  Store store(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root"));
  if (!store) error = Failure("cannot open the user's root certificate store");
  return store;
}

// Writes what was changed through the store now rather than when its last
// reference goes (Wine's registry store writes a delete only then, and a
// context can keep the store alive past our close).
bool Commit(HCERTSTORE store, std::string& error) {
  if (CertControlStore(store, 0, CERT_STORE_CTRL_COMMIT, nullptr)) return true;
  error = Failure("the user's root store did not keep the change");
  return false;
}

Context Decoded(std::span<const uint8_t> der, std::string& error) {
  Context context(CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size())));
  if (!context) error = Failure("not a certificate the system can read");
  return context;
}

}  // namespace

bool ListUserRoots(std::vector<std::vector<uint8_t>>& out, std::string& error) {
  out.clear();
  Store store = OpenRoot(error);
  if (!store) return false;
  for (const CERT_CONTEXT* c = CertEnumCertificatesInStore(store.get(), nullptr); c;
       c = CertEnumCertificatesInStore(store.get(), c))
    out.emplace_back(c->pbCertEncoded, c->pbCertEncoded + c->cbCertEncoded);
  return true;
}

bool AddUserRoot(std::span<const uint8_t> der, const std::string& friendlyName, std::string& error) {
  Store store = OpenRoot(error);
  if (!store) return false;
  const CERT_CONTEXT* added = nullptr;
  if (!CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                        CERT_STORE_ADD_USE_EXISTING, &added)) {
    error = Failure("the certificate was not added to the user's root store");
    return false;
  }
  Context context(added);
  std::wstring name = win::Widen(friendlyName);
  CRYPT_DATA_BLOB blob{static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)), reinterpret_cast<BYTE*>(name.data())};
  // Only the name the certificate manager shows: a failure changes no trust.
  CertSetCertificateContextProperty(context.get(), CERT_FRIENDLY_NAME_PROP_ID, 0, &blob);
  return Commit(store.get(), error);
}

bool DeleteUserRoot(std::span<const uint8_t> der, std::string& error) {
  Context wanted = Decoded(der, error);
  if (!wanted) return false;
  Store store = OpenRoot(error);
  if (!store) return false;
  // The same certificate may stand more than once (in the user's own store
  // and another it shows); a store that keeps showing it after a delete
  // stops the loop.
  for (int round = 0; round < kMostCopies; ++round) {
    const CERT_CONTEXT* found =
        CertFindCertificateInStore(store.get(), X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, wanted.get(), nullptr);
    if (!found) return Commit(store.get(), error);
    // The delete frees the context it is given, also when it fails.
    if (!CertDeleteCertificateFromStore(found)) {
      error = Failure("the certificate was not deleted from the user's root store");
      return false;
    }
  }
  error = "the certificate is still in the user's root store after being deleted";
  return false;
}

}  // namespace platform
