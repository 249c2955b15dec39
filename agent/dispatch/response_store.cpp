#include "dispatch/response_store.h"

#include <openssl/crypto.h>

#include "base/return_codes.h"

namespace zk {
namespace {

void Wipe(std::string& s) {
  if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
  s.clear();
}

}  // namespace

ResponseDataStore::~ResponseDataStore() {
  Wipe(encRspData_);
  Wipe(encPwd_);
}

int ResponseDataStore::SetRespData(std::string_view bytes) {
  respData_.assign(bytes);
  return respData_.empty() ? rc::kNoStorage : 0;
}

int ResponseDataStore::GetRespData(std::string& out) const {
  if (respData_.empty()) return rc::kNoStorage;
  out = respData_;
  return 0;
}

int ResponseDataStore::SetEncRspData(std::string_view bytes) {
  Wipe(encRspData_);
  encRspData_.assign(bytes);
  return encRspData_.empty() ? rc::kNoStorage : 0;
}

int ResponseDataStore::GetEncRspData(std::string& out) {
  if (encRspData_.empty()) return rc::kNoStorage;
  out = encRspData_;
  Wipe(encRspData_);
  return 0;
}

int ResponseDataStore::SetEncPwd(std::string_view bytes) {
  Wipe(encPwd_);
  encPwd_.assign(bytes);
  return 0;
}

int ResponseDataStore::GetEncPwd(std::string& out) {
  if (encPwd_.empty()) return rc::kNoStorage;
  out = encPwd_;
  Wipe(encPwd_);
  return 0;
}

}  // namespace zk
