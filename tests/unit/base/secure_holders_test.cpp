// The holders for secrets: nothing stays inline, moves leave nothing behind,
// and storage is wiped when replaced or released.
#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "base/secure_bytes.h"
#include "base/secure_memory.h"
#include "base/secure_text.h"

namespace zk {
namespace {

template <typename T>
bool Contains(const void* data, size_t size, const T* needle, size_t count) {
  std::string_view hay(static_cast<const char*>(data), size);
  return hay.find(std::string_view(reinterpret_cast<const char*>(needle), count * sizeof(T))) != std::string_view::npos;
}

// The object representation of a holder, kept after its destructor ran.
template <typename Holder>
struct Arena {
  alignas(Holder) unsigned char bytes[sizeof(Holder)];
  Holder* make() { return new (bytes) Holder(); }
};

TEST(SecureText, ShortTextsNeverLiveInsideTheObject) {
  // Short enough for any string's inline buffer.
  const std::string_view pin8 = "739146";
  const std::u16string_view pin16 = u"739146";
  Arena<SecureText> a8;
  SecureText* t8 = a8.make();
  t8->assign(pin8);
  Arena<SecureU16Text> a16;
  SecureU16Text* t16 = a16.make();
  t16->append(pin16);
  EXPECT_EQ(t8->view(), pin8);
  EXPECT_EQ(t16->view(), pin16);
  EXPECT_FALSE(Contains(a8.bytes, sizeof a8.bytes, pin8.data(), pin8.size()));
  EXPECT_FALSE(Contains(a16.bytes, sizeof a16.bytes, pin16.data(), pin16.size()));
  t8->~SecureText();
  t16->~SecureU16Text();
}

TEST(SecureText, MovesHandTheBlockOverAndLeaveNothingBehind) {
  const std::string_view secret = "58207319";
  for (bool assignment : {false, true}) {
    SCOPED_TRACE(assignment);
    Arena<SecureText> from;
    SecureText* source = from.make();
    source->assign(secret);
    const char* block = source->data();
    SecureText assigned("previous");
    if (assignment) assigned = std::move(*source);
    SecureText constructed = assignment ? SecureText() : SecureText(std::move(*source));
    const SecureText& target = assignment ? assigned : constructed;
    EXPECT_EQ(target.view(), secret);
    EXPECT_EQ(target.data(), block);  // the same block, no copy
    EXPECT_TRUE(source->empty());
    EXPECT_FALSE(Contains(from.bytes, sizeof from.bytes, secret.data(), secret.size()));
    source->~SecureText();
  }
}

TEST(SecureText, EditsKeepTheTextAndWipeWhatTheyDrop) {
  SecureU16Text text(u"0123456789");
  text.append(u"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789");  // grows into a new block
  text.push_back(u'!');
  EXPECT_EQ(text.view(), u"0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!");
  EXPECT_EQ(text.find(u"XYZ"), 33u);
  EXPECT_EQ(text.substr(10, 3).view(), u"ABC");
  const char16_t* block = text.data();
  text.resize(4);
  EXPECT_EQ(text.view(), u"0123");
  // The cut-off characters are gone from the block the text still owns.
  EXPECT_FALSE(Contains(block, 47, u"ABC", 3));
  text.assign(text.view().substr(1, 2));  // from itself
  EXPECT_EQ(text.view(), u"12");
  SecureU16Text copy(text);
  EXPECT_EQ(copy, text);
  EXPECT_NE(copy.data(), text.data());
  text.clear();
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(copy.view(), u"12");
}

TEST(SecureHolders, ReleasedBlocksAreWipedInTheSecureHeap) {
  ASSERT_TRUE(InitSecureHeap() || CRYPTO_secure_malloc_initialized());
  const std::string_view secret = "ZynSecret-4711-0815-ZynSecret";
  const char* block = nullptr;
  {
    SecureText text(secret);
    block = text.data();
    ASSERT_TRUE(CRYPTO_secure_allocated(block));
  }
  // The secure heap keeps its pages mapped: the released block can be read.
  EXPECT_FALSE(Contains(block, secret.size(), secret.data(), secret.size()));
  const uint8_t* bytesBlock = nullptr;
  {
    SecureBytes bytes(secret.begin(), secret.end());
    bytesBlock = bytes.data();
    ASSERT_TRUE(CRYPTO_secure_allocated(bytesBlock));
    bytes.insert(bytes.end(), 200, 0x5A);  // reallocates: the first block is released
  }
  EXPECT_FALSE(Contains(bytesBlock, secret.size(), secret.data(), secret.size()));
}

TEST(SecureHolders, FixedBlocksAndForeignBuffersAreWiped) {
  Arena<SecureArray<8>> arena;
  SecureArray<8>* block = arena.make();
  block->fill(0xA5);
  block->~SecureArray();
  EXPECT_TRUE(std::all_of(std::begin(arena.bytes), std::end(arena.bytes), [](unsigned char b) { return b == 0; }));

  std::string body = "transfer 7391 to 4620 with a text longer than any inline buffer";
  const char* data = body.data();
  size_t capacity = body.capacity();
  { WipeOnExit wipe(body); }
  EXPECT_TRUE(body.empty());
  ASSERT_EQ(body.data(), data);  // clear() keeps the block, which is wiped
  EXPECT_TRUE(std::all_of(data, data + capacity, [](char c) { return c == 0; }));
}

TEST(SecureHolders, WipedTextMovesAndGrowsWithoutLeavingCopies) {
  Arena<WipedText> from;
  WipedText* source = from.make();
  source->Append("739146");  // short: would sit in the inline buffer of a plain string
  WipedText moved(std::move(*source));
  EXPECT_EQ(moved.text(), "739146");
  EXPECT_TRUE(source->text().empty());
  EXPECT_FALSE(Contains(from.bytes, sizeof from.bytes, "739146", 6));
  source->~WipedText();

  std::string expected;
  for (int i = 0; i < 200; ++i) {
    std::string part = "part" + std::to_string(i) + ";";
    moved.Append(part);
    expected += part;
  }
  EXPECT_EQ(moved.text(), "739146" + expected);
}

}  // namespace
}  // namespace zk
