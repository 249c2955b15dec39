// The response-data store: respData (readable again and again), encRspData
// and encPwd (each readable once). Every value is wiped when it is
// replaced, consumed or released.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/secure_text.h"

namespace zk {

class ResponseDataStore {
 public:
  // secret: the data are deciphered data, which the log never shows.
  int SetRespData(std::string_view bytes, bool secret = false);
  // 0 with the bytes, or 12302 when nothing is stored.
  int GetRespData(std::string& out) const;
  bool RespDataIsSecret() const { return respDataSecret_; }

  int SetEncRspData(std::string_view bytes);
  int GetEncRspData(std::string& out);  // consumed

  // Enciphered passwords: the field holds 32 bytes on the original
  // platform; longer ones (PINs of 8 characters or more) are kept whole.
  int SetEncPwd(std::string_view bytes);
  int GetEncPwd(std::string& out);  // consumed

  // Wipes all three (before a command that gives new ones).
  void Clear();

 private:
  SecureText respData_;
  bool respDataSecret_ = false;
  SecureText encRspData_;
  SecureText encPwd_;
};

}  // namespace zk
