/*
 * Lists readers and connects or disconnects cards by calling the reader layer, and logs the
 * layer's result. The listing functions differ in what they hand back: a name table, a fresh text
 * or an appended text. Both connect functions share one helper and check the name length before
 * they touch the layer. The disconnect functions report 0 whatever the layer returned, so the log
 * is the only place where a failure shows.
 */
#include "card/card_connection.h"

#include "base/return_codes.h"
#include "base/text.h"
#include "card/fisc_commands.h"

namespace zk::card {
namespace {

// Gives %x the unsigned type it expects; -1 is logged as 0xffffffff.
uint32_t Hex(int32_t rc) { return static_cast<uint32_t>(rc); }

std::string NameForLog(const std::u16string* reader) { return reader ? Utf16ToUtf8(*reader) : std::string(); }

void AppendList(const ReaderNameTable& names, int count, std::u16string& text) {
  for (int i = 0; i < count && static_cast<size_t>(i) < names.size(); ++i) {
    const std::u16string& name = names[static_cast<size_t>(i)];
    // The limit covers what the text already held and the ";" to come. At 1000 units a name of 23
    // still fits, as 1000 + 23 + 1 is 1024; one of 24 ends the list, so no name is cut.
    if (text.size() + name.size() + 1 > kReaderListTextUnits) break;
    text += name;
    text += u';';
  }
}

using ConnectFn = int32_t (PcscLayer::*)(std::u16string_view, std::vector<uint8_t>&, int&);

int32_t Connect(PcscLayer& layer, ConnectFn connect, std::u16string_view reader, int& slot, std::string& atrHex) {
  std::vector<uint8_t> atr;
  int32_t rc = (layer.*connect)(reader, atr, slot);
  if (rc == 0) atrHex = HexUpper(atr);
  return rc;
}

bool NameLengthOk(std::u16string_view reader) {
  return reader.size() >= kMinConnectNameLength && reader.size() <= kMaxConnectNameLength;
}

}  // namespace

int32_t subListReaders(PcscLayer& layer, CDataProcess& log, ReaderNameTable& names, int& count) {
  // Keeps a first name from an earlier call from being taken for a result when the listing fails.
  names[0].clear();
  int32_t rc = layer.Pcsc_ListReaders(names, count);
  log.Logf("  [subListReaders,rc=%d]", rc);
  // Merges all failures into one code; the layer's own code is only in the log. Before "::" the
  // name rc means the namespace, not the local variable.
  return rc == 0 ? 0 : rc::kFailed;
}

int32_t subListReadersOnlyString(PcscLayer& layer, CDataProcess& log, std::u16string& text) {
  text.clear();
  ReaderNameTable names;
  int count = 0;
  int32_t rc = layer.Pcsc_ListReaders(names, count);
  log.Logf("  [subListReadersOnlyString,rc=%d]", rc);
  if (rc == 0) AppendList(names, count, text);
  return rc;
}

// Unlike the variant above, does not clear the text, so earlier content stays and uses up part of
// the limit. The count is the layer's and can exceed the names that fitted.
int32_t subListReadersOnlyChar(PcscLayer& layer, CDataProcess& log, std::u16string& text, int& count) {
  ReaderNameTable names;
  count = 0;
  int32_t rc = layer.Pcsc_ListReaders(names, count);
  log.Logf("  [subListReadersOnlyChar,rc=%d]", rc);
  if (rc == 0)
    AppendList(names, count, text);
  else
    count = 0;
  return rc;
}

int32_t subConnectCard(PcscLayer& layer, CDataProcess& log, std::u16string_view reader, int& slot,
                       std::string& atrHex) {
  // Cleared before the name check, so a refused name does not leave the slot or ATR of an earlier
  // connection behind.
  slot = -1;
  atrHex.clear();
  if (!NameLengthOk(reader)) return rc::kBadReaderName;
  int32_t rc = Connect(layer, &PcscLayer::Pcsc_Connect, reader, slot, atrHex);
  log.Logf("  [subConnectCard, readerName=%s,rc=0x%x]", Utf16ToUtf8(reader).c_str(), Hex(rc));
  return rc;
}

int32_t subConnectCardOnly(PcscLayer& layer, CDataProcess& log, std::u16string_view reader, int& slot,
                           std::string& atrHex) {
  slot = -1;
  atrHex.clear();
  if (!NameLengthOk(reader)) return rc::kBadReaderName;
  int32_t rc = Connect(layer, &PcscLayer::Pcsc_ConnectOnly, reader, slot, atrHex);
  log.Logf("subConnectCardOnly, readerName=%s,rc=0x%x", Utf16ToUtf8(reader).c_str(), Hex(rc));
  return rc;
}

// The reader may be null: it is passed on as it is and logged as an empty name.
int32_t subDisconnectReader(PcscLayer& layer, CDataProcess& log, const std::u16string* reader) {
  int32_t rc = layer.Pcsc_Disconnect(reader);
  log.Logf("  [subDisconnectReader, ReaderName=%s, rc=0x%x]", NameForLog(reader).c_str(), Hex(rc));
  return 0;
}

int32_t subDisconnectCardNoInit(PcscLayer& layer, CDataProcess& log, const std::u16string* reader) {
  return subDisconnectCardNoInit(layer, log, reader, CardDisposition::Reset);
}

int32_t subDisconnectCardNoInit(PcscLayer& layer, CDataProcess& log, const std::u16string* reader,
                                CardDisposition disposition) {
  int32_t rc = layer.Pcsc_Disconnect(reader, disposition);
  log.Logf("  [subDisconnectCardNoInit, readerName=%s,rc=0x%x]", NameForLog(reader).c_str(), Hex(rc));
  return 0;
}

}  // namespace zk::card
