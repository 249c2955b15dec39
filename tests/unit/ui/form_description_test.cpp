// The form description reader: tag and row matching rules that pages rely
// on, list splitting, number conversion and the size limits.
#include "ui/form_description.h"

#include <gtest/gtest.h>

namespace zk::ui {
namespace {

FormDescription Read(const std::u16string& text) {
  FormDescription form;
  EXPECT_EQ(ReadFormDescription(&text, form), 0);
  return form;
}

TEST(FormDescription, SingleValueTags) {
  struct Case {
    std::u16string text;
    std::optional<std::u16string> title;
    std::optional<int32_t> timeOut;
    int32_t x;
  };
  const Case cases[] = {
      {u"<Title>Hello</Title>", u"Hello", std::nullopt, 4},
      {u"<title>lower</TITLE>", u"lower", std::nullopt, 4},                // any letter case
      {u"<Title>Cut</Titlexyz>", u"Cut", std::nullopt, 4},                 // "</Title" then letters
      {u"<Title >Blank</Title>", std::nullopt, std::nullopt, 4},           // a blank before ">"
      {u"<Title>Open", std::nullopt, std::nullopt, 4},                     // never closed
      {u"<Title>\r\n  Two  \t\r\n</Title>", u"  Two  ", std::nullopt, 4},  // controls trimmed, blanks kept
      {u"<TimeOut>\r\n90\r\n</TimeOut>", std::nullopt, 90, 4},
      {u"<TimeOut>  -5x</TimeOut>", std::nullopt, -5, 4},
      {u"<XOffset>12</XOffset>", std::nullopt, std::nullopt, 12},  // stored; limited when placed
      {u"<XOffset>-1</XOffset>", std::nullopt, std::nullopt, 4},   // a sign is not a digit
      {u"<XOffset>1a</XOffset>", std::nullopt, std::nullopt, 4},
      {u"<XOffset></XOffset>", std::nullopt, std::nullopt, 0},  // empty passes the digit test
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    FormDescription form = Read(c.text);
    EXPECT_EQ(form.title, c.title);
    EXPECT_EQ(form.timeOut, c.timeOut);
    EXPECT_EQ(form.xOffset, c.x);
    EXPECT_EQ(form.yOffset, 4);
  }
  FormDescription form = Read(u"<Capital>" + std::u16string(200, u'c') + u"</Capital>");
  EXPECT_EQ(form.caption->size(), kMaxTagValueUnits);  // cut, not refused
}

TEST(FormDescription, MissingOrEmptyDescription) {
  FormDescription form;
  EXPECT_EQ(ReadFormDescription(nullptr, form), -1);
  std::u16string empty;
  EXPECT_EQ(ReadFormDescription(&empty, form), -3);
}

TEST(FormDescription, RowCountIsCaseSensitiveButRowsAreFoundInAnyCase) {
  std::u16string text = u"<WebNode Name=\"a\" Type=\"1\"/><webnode Name=\"b\"/><WebNode Name=\"c\" Type=\"3\"/>";
  EXPECT_EQ(CountWebNodes(text), 2);
  FormDescription form = Read(text);
  ASSERT_EQ(form.rows.size(), 2u);
  EXPECT_EQ(form.rows[0].label, u"a");
  EXPECT_EQ(form.rows[1].label, u"b");  // the second occurrence in any case
  std::u16string eleven;
  for (int i = 0; i < 11; ++i) eleven += u"<WebNode Type=\"1\"/>";
  EXPECT_EQ(CountWebNodes(eleven), 11);
  EXPECT_EQ(Read(eleven).rows.size(), kMaxFormRows);
}

TEST(FormDescription, RowAttributes) {
  FormDescription form = Read(
      u"<WebNode Name=\"Line1%%Line2\" Type=\"4x\" Len=\"6\" minL=\"4\" ReadOnly=\"1\" Default=\"12345678\"/>"
      u"<WebNode Name=\"Ciphered\" Type=\"1\" Ciph=\"0\"/>"  // the name holds "Ciph": read from there
      u"<WebNode Type=\"\" Default=\"2\">\r\n  A;B</WebNode>"
      u"<WebNode Type=\"0\" Default=\"1\"/>");
  ASSERT_EQ(form.rows.size(), 4u);
  const FormRow& pin = form.rows[0];
  EXPECT_EQ(pin.label, u"Line1\r\nLine2");
  EXPECT_EQ(pin.type, u'4');
  EXPECT_EQ(pin.maxLen, 6);
  EXPECT_EQ(pin.minLen, 4);
  EXPECT_EQ(pin.readOnly, 1);
  EXPECT_EQ(pin.defaultText, u"123456");  // cut to Len when not enciphered
  EXPECT_TRUE(pin.listDisabled);
  EXPECT_EQ(form.rows[1].ciph, u' ');  // the value after "Ciph" inside the name: " Type="
  EXPECT_TRUE(form.rows[1].enciphered());
  const FormRow& list = form.rows[2];
  EXPECT_EQ(list.type, u'0');  // empty type reads as "0"
  EXPECT_EQ(list.defaultIndex, 2);
  EXPECT_EQ(list.listText, u"A;B");            // blanks and line breaks skipped
  EXPECT_TRUE(form.rows[3].listText.empty());  // self-closing: no content
}

TEST(FormDescription, ListItems) {
  struct Case {
    std::u16string list;
    std::vector<std::u16string> items;
  };
  const Case cases[] = {
      {u"A;B", {u"A", u"B"}},   {u"A;;B", {u"A", u";B"}}, {u"A;B;", {u"A", u"B"}},
      {u"A;B;;", {u"A", u"B"}}, {u";A", {u"", u"A"}},     {u"One", {u"One"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list.begin(), c.list.end()));
    EXPECT_EQ(ListItems(EndWithDoubleSeparator(c.list)), c.items);
  }
  EXPECT_EQ(EndWithDoubleSeparator(u"A;"), u"A;;");
  EXPECT_EQ(ListItems(std::u16string(70, u'x') + u";;")[0].size(), kComboItemUnits);
  EXPECT_EQ(GetListItem(u"R1;R2", 1), u"R2");
  EXPECT_EQ(GetListItem(u"R1;R2;", 2), u"");
}

TEST(FormDescription, NumbersAndLimits) {
  EXPECT_EQ(FormInt(u"  +42abc"), 42);
  EXPECT_EQ(FormInt(u"x1"), 0);
  EXPECT_EQ(FormInt(u"99999999999"), INT32_MAX);
  EXPECT_EQ(FormInt(u"-99999999999"), INT32_MIN);
  FormDescription form = Read(u"<WebNode Type=\"0\">" + std::u16string(9000, u'a') + u"</WebNode>");
  EXPECT_LE(form.rows[0].listText.size(), kMaxListUnits);
}

}  // namespace
}  // namespace zk::ui
