// The response-data store: respData (readable again and again), encRspData
// and encPwd (each readable once).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zk {

class ResponseDataStore {
 public:
  ~ResponseDataStore();

  int SetRespData(std::string_view bytes);
  // 0 with the bytes, or 12302 when nothing is stored.
  int GetRespData(std::string& out) const;

  int SetEncRspData(std::string_view bytes);
  int GetEncRspData(std::string& out);  // consumed

  // Enciphered passwords: the field holds 32 bytes on the original
  // platform; longer ones (PINs of 8 characters or more) are kept whole.
  int SetEncPwd(std::string_view bytes);
  int GetEncPwd(std::string& out);  // consumed

 private:
  std::string respData_;
  std::string encRspData_;
  std::string encPwd_;
};

}  // namespace zk
