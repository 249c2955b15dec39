// Text holders for secrets: 8-bit (PINs, narrowed texts, answers that carry
// deciphered data) and UTF-16 (decoded request arguments, deciphered texts).
//
// A std::basic_string keeps short texts inside the object itself, and moving
// such a string copies those characters and leaves them behind in the
// moved-from object. These holders therefore never keep characters inline:
// the first character stored brings a heap block of the secure allocator,
// and moves hand that block over. Destruction, clear() and every
// replacement wipe the whole block (and the inline buffer) first.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "base/secure_allocator.h"

namespace zk {

template <typename CharT>
class SecureBasicText {
 public:
  using String = std::basic_string<CharT, std::char_traits<CharT>, SecureAllocator<CharT>>;
  using View = std::basic_string_view<CharT>;
  using size_type = std::size_t;
  static constexpr size_type npos = View::npos;

  SecureBasicText() = default;
  explicit SecureBasicText(View text) { append(text); }
  SecureBasicText(size_type count, CharT c) { resize(count, c); }
  SecureBasicText(const SecureBasicText& other) { append(other.view()); }
  SecureBasicText(SecureBasicText&& other) noexcept { Take(other); }
  SecureBasicText& operator=(const SecureBasicText& other) {
    if (this != &other) assign(other.view());
    return *this;
  }
  SecureBasicText& operator=(SecureBasicText&& other) noexcept {
    if (this != &other) {
      clear();
      Take(other);
    }
    return *this;
  }
  ~SecureBasicText() { clear(); }

  // Replaces the content; the old content is wiped first. The text may
  // point into this holder.
  void assign(View text) {
    SecureBasicText fresh(text);
    *this = std::move(fresh);
  }
  void append(View text) {
    Reserve(s_.size() + text.size());
    s_.append(text.data(), text.size());
  }
  void push_back(CharT c) {
    Reserve(s_.size() + 1);
    s_.push_back(c);
  }
  SecureBasicText& operator+=(View text) {
    append(text);
    return *this;
  }
  void resize(size_type count, CharT c = CharT()) {
    if (count < s_.size()) SecureWipe(s_.data() + count, (s_.size() - count) * sizeof(CharT));
    Reserve(count);
    s_.resize(count, c);
  }
  // Grows the heap block to at least `count` characters ahead of appends.
  void reserve(size_type count) { Reserve(count); }
  // Wipes the whole storage and empties the text.
  void clear() noexcept {
    SecureWipe(s_.data(), (s_.capacity() + 1) * sizeof(CharT));
    s_.clear();
  }

  const CharT* data() const { return s_.data(); }
  CharT* data() { return s_.data(); }
  const CharT* c_str() const { return s_.c_str(); }
  size_type size() const { return s_.size(); }
  size_type length() const { return s_.size(); }
  bool empty() const { return s_.empty(); }
  View view() const { return View(s_.data(), s_.size()); }
  operator View() const { return view(); }
  CharT& operator[](size_type i) { return s_[i]; }
  const CharT& operator[](size_type i) const { return s_[i]; }
  auto begin() const { return s_.begin(); }
  auto end() const { return s_.end(); }
  size_type find(View what, size_type from = 0) const { return view().find(what, from); }
  size_type find(CharT what, size_type from = 0) const { return view().find(what, from); }
  SecureBasicText substr(size_type from, size_type count = npos) const {
    return SecureBasicText(view().substr(from, count));
  }

  friend bool operator==(const SecureBasicText& a, const SecureBasicText& b) { return a.view() == b.view(); }
  friend bool operator==(const SecureBasicText& a, View b) { return a.view() == b; }

 private:
  // Larger than any inline buffer, so every stored character is on the heap.
  static constexpr size_type kMinimumBlock = std::max<size_type>(32 / sizeof(CharT), 16);

  void Reserve(size_type count) {
    size_type wanted = std::max(count, kMinimumBlock);
    if (s_.capacity() < wanted) s_.reserve(std::max(wanted, 2 * s_.capacity()));
  }
  // Takes the other's block; the other is left empty, inline buffer unused.
  void Take(SecureBasicText& other) noexcept { s_.swap(other.s_); }

  String s_;
};

using SecureText = SecureBasicText<char>;         // 8-bit and UTF-8 texts
using SecureU16Text = SecureBasicText<char16_t>;  // UTF-16 texts

// For a buffer whose type an interface fixes (std::string bodies, request
// texts): wipes its whole storage when the scope ends, however it ends.
template <typename Container>
class WipeOnExit {
 public:
  explicit WipeOnExit(Container& buffer) : buffer_(buffer) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { Wipe(buffer_); }

  static void Wipe(Container& buffer) noexcept {
    SecureWipe(buffer.data(), buffer.capacity() * sizeof(*buffer.data()));
    buffer.clear();
  }

 private:
  Container& buffer_;
};

// An owned std::string for texts that interfaces take as std::string& (the
// request and answer texts of the HTTP exchange): wiped when dropped or
// replaced, and a move leaves nothing behind in the source.
class WipedText {
 public:
  WipedText() = default;
  explicit WipedText(std::string text) : text_(std::move(text)) {}
  WipedText(WipedText&& other) noexcept { Take(other); }
  WipedText& operator=(WipedText&& other) noexcept {
    if (this != &other) {
      Wipe();
      Take(other);
    }
    return *this;
  }
  WipedText(const WipedText&) = delete;
  WipedText& operator=(const WipedText&) = delete;
  ~WipedText() { Wipe(); }

  std::string& text() { return text_; }
  const std::string& text() const { return text_; }

  // Appends; a growing text moves to a larger block and the old block is
  // wiped first (a plain append would free it as it is).
  void Append(std::string_view more) {
    if (text_.size() + more.size() > text_.capacity()) {
      std::string grown;
      grown.reserve(std::max({text_.size() + more.size(), 2 * text_.capacity(), kMinimumHeapText}));
      grown.append(text_);
      Wipe();
      text_.swap(grown);
    }
    text_.append(more);
  }

  void Wipe() noexcept {
    SecureWipe(text_.data(), text_.capacity());
    text_.clear();
  }

 private:
  // A short text lives inside the string object itself, where a move would
  // leave a copy: copy it and wipe the source instead.
  void Take(WipedText& other) noexcept {
    if (other.text_.capacity() < kMinimumHeapText) {
      text_.assign(other.text_);  // fits the inline buffer: no allocation
      other.Wipe();
    } else {
      text_ = std::move(other.text_);
      other.Wipe();
    }
  }
  static constexpr std::size_t kMinimumHeapText = 32;

  std::string text_;
};

// Wipes a std::string / std::u16string / std::vector in place and empties it.
template <typename Container>
void WipeContainer(Container& buffer) noexcept {
  WipeOnExit<Container>::Wipe(buffer);
}

}  // namespace zk
