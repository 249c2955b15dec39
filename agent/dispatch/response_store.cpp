/*
 * Keeps values that one command leaves for later getters, with an empty value meaning that nothing
 * is stored.
 */
#include "dispatch/response_store.h"

#include "base/return_codes.h"

namespace zk {

int ResponseDataStore::SetRespData(std::string_view bytes, bool secret) {
  respData_.assign(bytes);
  // Set with every store, so the flag always describes the present bytes.
  respDataSecret_ = secret;
  return respData_.empty() ? rc::kNoStorage : 0;
}

int ResponseDataStore::GetRespData(std::string& out) const {
  if (respData_.empty()) return rc::kNoStorage;
  out.assign(respData_.view());
  return 0;
}

int ResponseDataStore::SetEncRspData(std::string_view bytes) {
  encRspData_.assign(bytes);
  return encRspData_.empty() ? rc::kNoStorage : 0;
}

int ResponseDataStore::GetEncRspData(std::string& out) {
  if (encRspData_.empty()) return rc::kNoStorage;
  out.assign(encRspData_.view());
  // Cleared only after the copy, because the view reads the stored text.
  encRspData_.clear();
  return 0;
}

// Returns 0 even for empty bytes; GetEncPwd then reports kNoStorage.
int ResponseDataStore::SetEncPwd(std::string_view bytes) {
  encPwd_.assign(bytes);
  return 0;
}

int ResponseDataStore::GetEncPwd(std::string& out) {
  if (encPwd_.empty()) return rc::kNoStorage;
  out.assign(encPwd_.view());
  encPwd_.clear();
  return 0;
}

void ResponseDataStore::Clear() {
  respData_.clear();
  respDataSecret_ = false;
  encRspData_.clear();
  encPwd_.clear();
}

}  // namespace zk
