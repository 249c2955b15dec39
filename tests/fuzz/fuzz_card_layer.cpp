// The PC/SC layer and the card operations above it fed fuzzed service
// results and card answers of every length: a run of operations chosen by
// the input, as the page's commands would call them.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/diagnostic_log.h"
#include "card/card_connection.h"
#include "card/card_files.h"
#include "card/card_serial.h"
#include "card/pcsc_layer.h"
#include "card/pin_operations.h"
#include "fuzzed_pcsc.h"

namespace card = zk::card;

// Plays one input as a session against a single layer, so handles and slots left by one step shape
// the next. The provider takes integers from the end of the input and byte strings from its front,
// so reordering the Consume calls changes what saved inputs mean.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  zk::fuzz::FuzzedPcsc api(input);
  card::PcscLayer layer(api, [](int) {});
  zk::CDataProcess log;
  int slot = 0;

  // Once the input is used up, each draw returns its minimum and later steps would only repeat
  // case 0, so the loop ends there.
  for (int step = 0; step < 24 && input.remaining_bytes() > 0; ++step) {
    // Cycles through "Reader 0" to "Reader 3" (step 5 gives "Reader 1"), the names
    // FuzzedPcsc::ListReaders mostly reports, so connects can find a listed reader.
    const std::u16string reader = u"Reader " + std::u16string(1, static_cast<char16_t>(u'0' + step % 4));
    switch (input.ConsumeIntegralInRange<int>(0, 13)) {
      case 0: {
        card::ReaderNameTable names;
        int count = 0;
        layer.Pcsc_ListReaders(names, count);
        if (count < 0 || static_cast<size_t>(count) > card::kSlotCount) __builtin_trap();
        break;
      }
      case 1:
      case 2: {
        std::vector<uint8_t> atr;
        int connected = -1;
        int32_t rc = input.ConsumeBool() ? layer.Pcsc_Connect(reader, atr, connected)
                                         : layer.Pcsc_ConnectOnly(reader, atr, connected);
        if (atr.size() > card::kMaxAtrBytes) __builtin_trap();
        // Only a success must name a slot in range; a failure may leave -1.
        if (rc == 0 && (connected < 0 || static_cast<size_t>(connected) >= card::kSlotCount)) __builtin_trap();
        // A connect that yields no slot keeps the earlier one, so later steps also run on slot 0
        // before any connect.
        if (connected >= 0) slot = connected;
        break;
      }
      case 3: {
        // Drawn into locals one statement at a time, because the evaluation order of function
        // arguments is unspecified and would make a saved input differ between compilers. 260
        // bytes goes past the 255 a one-byte length can state.
        std::vector<uint8_t> command = input.ConsumeBytes<uint8_t>(input.ConsumeIntegralInRange<size_t>(0, 260));
        uint32_t length = input.ConsumeIntegral<uint8_t>();
        bool withCell = input.ConsumeBool();
        // Independent of slot, so transmits also reach -1 and slots that were never connected.
        int target = input.ConsumeIntegralInRange<int>(-1, 16);
        uint8_t ins = input.ConsumeIntegral<uint8_t>();
        card::ResponseApdu answer =
            layer.Pcsc_Transmit(target, {.cla = 0x00,
                                         .ins = ins,
                                         .data = command,
                                         .le = withCell ? std::optional<uint32_t>(length) : std::nullopt,
                                         .resendOnWrongLength = input.ConsumeBool()});
        if (answer.data.size() > card::kTransmitDataBytes) __builtin_trap();
        break;
      }
      case 4: {
        card::ResponseApdu records = layer.Pcsc_ReadRecords(slot, input.ConsumeIntegral<uint8_t>(), 0);
        if (records.data.size() > card::kReadRecordsReceiveBytes) __builtin_trap();
        break;
      }
      case 5: {
        std::string serial;
        card::subReadCardSN(layer, log, slot, serial);
        break;
      }
      case 6: {
        card::AccountArray accounts;
        int32_t count = 0;
        std::u16string scratch;
        card::subListEF1001Accounts(layer, log, slot, accounts, count, scratch);
        if (count < 0 || static_cast<size_t>(count) > card::kAccountRecords) __builtin_trap();
        // Starts from the accounts and count the EF1001 listing left, not from empty ones.
        card::subListEF1002Accounts(layer, log, slot, accounts, count, scratch);
        break;
      }
      case 7: {
        std::u16string text;
        card::subListEF1001AccountString(layer, log, slot, text);
        card::subListEF1002AccountString(layer, log, slot, text);
        break;
      }
      case 8: {
        card::Ef0001Texts texts;
        card::subQuiryEF0001(layer, log, slot, texts);
        break;
      }
      case 9: {
        std::string issuer, remark;
        card::subGetIssuerBank(layer, log, slot, issuer);
        card::subGetICCRemark(layer, log, slot, remark);
        break;
      }
      case 10: {
        std::u16string pin = u"123456";
        // Half the draws pass no PIN at all, the null case.
        card::subVerifyPIN(layer, log, slot, input.ConsumeBool() ? &pin : nullptr);
        break;
      }
      case 11: {
        std::u16string text;
        int homeFlag = 0;
        // Takes the reader by name, so it doesn't depend on slot.
        card::subListEF1001AccountProc(layer, log, "99800000", &reader, text, homeFlag);
        break;
      }
      case 12: {
        const std::u16string none = u"undefined";
        layer.Pcsc_Disconnect(input.ConsumeBool() ? &reader : &none);
        break;
      }
      case 13:
        // slot keeps its number here, so later steps use it after the context was released.
        layer.Pcsc_ReleaseContext();
        break;
    }
  }
  return 0;
}
